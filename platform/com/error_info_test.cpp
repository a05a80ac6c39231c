// Error information: the object's fields, and one slot per thread that GetErrorInfo empties.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "vantry/com.h"

namespace {

// Checks that error information comes back as it was set, that reading it empties the slot, and
// that threads do not see each other's errors. Texts returned by the object belong to the test, so
// they go through a helper that copies the BSTR, frees it and turns null into an empty string.
// Each object obtained is released by the test.
std::u16string Take(BSTR text) {
  std::u16string result = text == nullptr ? u"" : std::u16string(text, SysStringLen(text));
  SysFreeString(text);
  return result;
}

TEST(ErrorInfo, FieldsSurviveTheRoundTrip) {
  ASSERT_EQ(ComSetErrorInfo(IID_IDispatch, u"Source", u"Description", u"help.chm", 42), S_OK);
  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  ASSERT_NE(info, nullptr);
  GUID guid{};
  info->GetGUID(&guid);
  EXPECT_TRUE(IsEqualGUID(guid, IID_IDispatch));
  BSTR text = nullptr;
  info->GetSource(&text);
  EXPECT_EQ(Take(text), u"Source");
  info->GetDescription(&text);
  EXPECT_EQ(Take(text), u"Description");
  info->GetHelpFile(&text);
  EXPECT_EQ(Take(text), u"help.chm");
  DWORD context = 0;
  info->GetHelpContext(&context);
  EXPECT_EQ(context, 42u);
  EXPECT_EQ(info->Release(), 0u) << "GetErrorInfo moved the only other reference to us";
  EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE) << "the slot is empty after GetErrorInfo";
  EXPECT_EQ(info, nullptr);
}

TEST(ErrorInfo, CreateErrorInfoGivesBothInterfaces) {
  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(u"made"));
  IErrorInfo* info = nullptr;
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
  // From here on, once create is released too, only the slot's reference keeps the object alive.
  info->Release();
  create->Release();
  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  BSTR text = nullptr;
  got->GetDescription(&text);
  EXPECT_EQ(Take(text), u"made");
  got->GetSource(&text);
  EXPECT_EQ(text, nullptr) << "an empty field is the null text";
  got->Release();
}

TEST(ErrorInfo, EachThreadHasItsOwn) {
  ASSERT_EQ(ComSetErrorInfo(IID_NULL, u"main", u"main thread", nullptr, 0), S_OK);
  std::u16string other_saw;
  std::thread other([&] {
    IErrorInfo* info = nullptr;
    // The main thread's error is set before this thread starts, so S_FALSE here proves that the
    // slots are separate.
    other_saw = GetErrorInfo(0, &info) == S_FALSE ? u"nothing" : u"something";
    // Left set on purpose: the thread's end must release it (the leak check sees it otherwise).
    ComSetErrorInfo(IID_NULL, u"other", u"other thread", nullptr, 0);
  });
  // Joining makes other_saw ready to read and ensures the other thread has ended before the main
  // slot is checked.
  other.join();
  EXPECT_EQ(other_saw, u"nothing");
  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  BSTR text = nullptr;
  info->GetSource(&text);
  EXPECT_EQ(Take(text), u"main");
  info->Release();
}

}  // namespace
