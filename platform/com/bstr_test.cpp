// BSTR allocation and lengths, the null BSTR as the empty text, and the UTF-8 conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vantry/com_api.h"

namespace {

// The Description of the thread's error information, which is taken; "" when there is none.
std::string TakenDescription() {
  IErrorInfo* info = nullptr;
  // GetErrorInfo hands over the reference and empties the thread's slot, so a second call without
  // a new failure returns "".
  if (GetErrorInfo(0, &info) != S_OK) return "";
  BSTR description = nullptr;
  info->GetDescription(&description);
  info->Release();
  char* line = ComBstrToUtf8(description);
  // ComBstrToUtf8 gives null only on failure, and a std::string must not be built from null. A
  // null description still comes back as an allocated "".
  std::string text = line != nullptr ? line : "";
  CoTaskMemFree(line);
  SysFreeString(description);
  return text;
}

TEST(Bstr, LengthPrefixTerminatorAndEmbeddedNuls) {
  // The explicit count of 5 carries the text past its embedded NUL; SysAllocString would stop
  // there and give a length of 2.
  const char16_t text[] = u"ab\0cd";
  BSTR b = SysAllocStringLen(text, 5);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 5u);
  EXPECT_EQ(SysStringByteLen(b), 10u);
  std::uint32_t prefix = 0;
  // The BSTR points at its first unit, so the length lies in the 4 bytes before it: 5 units of 2
  // bytes make 10.
  std::memcpy(&prefix, reinterpret_cast<const char*>(b) - 4, 4);
  EXPECT_EQ(prefix, 10u) << "the 32-bit prefix holds the byte length";
  EXPECT_EQ(b[5], u'\0') << "a NUL follows the text";
  EXPECT_EQ(std::u16string(b, 5), std::u16string(text, 5));
  SysFreeString(b);
}

TEST(Bstr, NullIsTheEmptyText) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
  // Null from this call would mean failure, so the empty text comes back as an allocated lone NUL
  // that must be freed.
  char* utf8 = ComBstrToUtf8(nullptr);
  ASSERT_NE(utf8, nullptr);
  EXPECT_STREQ(utf8, "");
  CoTaskMemFree(utf8);
  // An allocated empty text is not null but has length 0.
  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
}

TEST(Bstr, ZeroedAllocationAndByteLengths) {
  BSTR zeroed = SysAllocStringLen(nullptr, 3);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(SysStringLen(zeroed), 3u);
  EXPECT_EQ(zeroed[0], 0);
  SysFreeString(zeroed);
  // Three bytes hold one whole unit (3 / 2 = 1); only the byte length shows the odd one left over.
  BSTR odd = SysAllocStringByteLen("abc", 3);
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(SysStringByteLen(odd), 3u);
  EXPECT_EQ(SysStringLen(odd), 1u);
  SysFreeString(odd);
}

TEST(Bstr, Utf8RoundTrip) {
  const std::string text = "caf\xC3\xA9 \xF0\x9F\x98\x80";  // a letter with accent, an emoji
  BSTR b = ComBstrFromUtf8(text.data(), text.size());
  ASSERT_NE(b, nullptr);
  // Four letters, a space and a surrogate pair: 4 + 1 + 2 = 7 units, from 10 bytes of UTF-8.
  EXPECT_EQ(SysStringLen(b), 7u) << "the emoji takes two UTF-16 units";
  char* back = ComBstrToUtf8(b);
  EXPECT_EQ(std::string(back), text);
  CoTaskMemFree(back);
  SysFreeString(b);
}

TEST(Bstr, IllFormedTextIsRefusedWithErrorInfoNotRepaired) {
  // In order: a byte UTF-8 never uses, a lead byte without its continuation, an encoded surrogate
  // (U+D800) and an overlong slash. The first literal is split because \xFF would otherwise take
  // the following c and d as hex digits.
  const std::string bad_utf8[] = {
      "ab\xFF"
      "cd",
      "\xC3", "\xED\xA0\x80", "\xC0\xAF"};
  for (const std::string& text : bad_utf8) {
    SCOPED_TRACE(text);
    // A non-null start value, never dereferenced, so the null check below proves that the failing
    // call cleared the result.
    BSTR result = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(ComUtf8ToBstr(text.data(), text.size(), &result), E_INVALIDARG);
    EXPECT_EQ(result, nullptr);
    // Taken before the next conversion, which fails too and sets error information of its own.
    const std::string line = TakenDescription();
    EXPECT_NE(line.find("not valid UTF-8: byte"), std::string::npos) << line;
    EXPECT_EQ(ComBstrFromUtf8(text.data(), text.size()), nullptr);
  }
  // A high surrogate with nothing after it, and a low surrogate with nothing before it.
  const std::u16string lone[] = {{u'a', char16_t{0xD800}}, {char16_t{0xDC00}}};
  for (const std::u16string& wide : lone) {
    BSTR text = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    char* result = nullptr;
    EXPECT_EQ(ComUtf8FromBstr(text, &result, nullptr), E_INVALIDARG);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(ComBstrToUtf8(text), nullptr);
    // The runtime's own calls refuse such names too, rather than use a repaired one.
    ITypeLib* lib = nullptr;
    EXPECT_EQ(LoadTypeLib(text, &lib), E_INVALIDARG);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(text, &clsid), E_INVALIDARG);
    SysFreeString(text);
  }
  // Half a unit at the end (SysAllocStringByteLen of an odd count) is refused, never dropped.
  BSTR odd = SysAllocStringByteLen("abc", 3);
  char* cut = nullptr;
  EXPECT_EQ(ComUtf8FromBstr(odd, &cut, nullptr), E_INVALIDARG);
  EXPECT_EQ(cut, nullptr);
  const std::string line = TakenDescription();
  EXPECT_NE(line.find("not valid UTF-16: an odd number of bytes (3)"), std::string::npos) << line;
  SysFreeString(odd);
  BSTR with_nul = SysAllocStringLen(u"a\0b", 3);
  char* narrow = nullptr;
  size_t length = 0;
  EXPECT_EQ(ComUtf8FromBstr(with_nul, &narrow, &length), S_OK);
  // The returned length is needed here: reading up to the first NUL would give only "a".
  EXPECT_EQ(std::string(narrow, length), std::string("a\0b", 3));
  CoTaskMemFree(narrow);
  SysFreeString(with_nul);
}

TEST(BstrUtf8, ConvertsIntoTheCallersBufferOrSaysWhatItNeeds) {
  struct Case {
    std::u16string wide;
    size_t capacity;
    HRESULT status;
    // Compared for S_OK and S_FALSE alike, where it is the size needed; the refused row's value is
    // not checked.
    size_t length;
    std::string utf8;  // when S_OK
  };
  const Case cases[] = {
      {u"key", 3, S_OK, 3, "key"},
      {u"key", 8, S_OK, 3, "key"},
      {u"key", 2, S_FALSE, 3, ""},
      {u"", 0, S_OK, 0, ""},
      {u"\u00E9t\u00E9", 3, S_FALSE, 5, ""},  // fits as units, not as UTF-8
      {u"\u00E9t\u00E9", 5, S_OK, 5, "\xC3\xA9t\xC3\xA9"},
      {std::u16string(1, char16_t{0xD800}), 8, E_INVALIDARG, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.wide.size() << " units into " << c.capacity);
    BSTR text = SysAllocStringLen(c.wide.data(), static_cast<UINT>(c.wide.size()));
    std::string buffer(c.capacity, '?');
    size_t length = 0;
    EXPECT_EQ(ComUtf8FromBstrInto(text, buffer.data(), buffer.size(), &length), c.status);
    if (c.status == S_OK) {
      // The buffer gets no terminating NUL, so the text is cut by length; with capacity 8, "key"
      // leaves five filler characters behind it.
      EXPECT_EQ(buffer.substr(0, length), c.utf8);
    }
    if (SUCCEEDED(c.status)) {
      EXPECT_EQ(length, c.length);
    }
    SysFreeString(text);
  }
  // Starts at 1 so that the 0 expected below must have been written by the call.
  size_t length = 1;
  // A null buffer is accepted only together with a capacity of 0.
  EXPECT_EQ(ComUtf8FromBstrInto(nullptr, nullptr, 0, &length), S_OK);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(ComUtf8FromBstrInto(nullptr, nullptr, 0, nullptr), E_POINTER);
}

}  // namespace
