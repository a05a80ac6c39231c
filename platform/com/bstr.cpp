// BSTR allocation, the shared task allocator and the UTF-8 conversions, exported and internal.
// Part of platform/com. A BSTR is one malloc block: a 32-bit byte length, the code units, a NUL.
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "platform/com/boundary.h"
#include "platform/runtime/text.h"
#include "vantry/com_api.h"
#include "vantry/com_hosting.h"

namespace vantry::com {

namespace {

constexpr size_t kPrefix = sizeof(std::uint32_t);

// A BSTR of `bytes` bytes, copied from `data` or zeroed; null when out of memory or too long.
// A BSTR of `bytes` bytes, terminated, whose content the caller writes; null when out of memory
// or too long.
BSTR AllocateUnfilled(size_t bytes) noexcept {
  if (bytes > std::numeric_limits<std::uint32_t>::max() - kPrefix - sizeof(OLECHAR)) {
    return nullptr;
  }
  // Room for an odd byte count's last unit and the terminating NUL.
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + 2 * sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  const auto length = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &length, kPrefix);
  std::memset(block + kPrefix + bytes, 0, 2 * sizeof(OLECHAR));
  return reinterpret_cast<BSTR>(block + kPrefix);
}

BSTR AllocateBytes(const void* data, size_t bytes) noexcept {
  BSTR result = AllocateUnfilled(bytes);
  if (result == nullptr) return nullptr;
  if (data != nullptr) {
    std::memcpy(result, data, bytes);
  } else {
    std::memset(result, 0, bytes);
  }
  return result;
}

std::uint32_t ByteLength(BSTR text) {
  std::uint32_t length = 0;
  if (text != nullptr) {
    std::memcpy(&length, reinterpret_cast<const unsigned char*>(text) - kPrefix, kPrefix);
  }
  return length;
}

}  // namespace

BSTR NewBstr(std::u16string_view text) {
  BSTR result = AllocateBytes(text.data(), text.size() * sizeof(OLECHAR));
  if (result == nullptr) throw std::bad_alloc();
  return result;
}

BSTR NewBstrFromUtf8(std::string_view text) {
  if (runtime::FindIllFormedUtf8(text) != std::string_view::npos) Fail(E_INVALIDARG);
  return NewBstr(runtime::Utf8ToUtf16(text));
}

std::u16string_view BstrView(BSTR text) {
  if (text == nullptr) return {};
  return {text, ByteLength(text) / sizeof(OLECHAR)};
}

namespace {

std::string StrictUtf8(std::u16string_view text) {
  if (runtime::FindIllFormedUtf16(text) != std::u16string_view::npos) Fail(E_INVALIDARG);
  return runtime::Utf16ToUtf8(text);
}

// Fails with E_INVALIDARG, and error information from `function` saying what is wrong, when
// `fault` holds a fault.
void RefuseFault(const std::optional<std::string>& fault, const char16_t* function,
                 const char* encoding) {
  if (!fault) return;
  const std::u16string description =
      runtime::Utf8ToUtf16(std::string("The text is not valid ") + encoding + ": " + *fault);
  ComSetErrorInfo(IID_NULL, function, description.c_str(), nullptr, 0);
  Fail(E_INVALIDARG);
}

// Refuses a BSTR whose byte length is odd: its last byte is half a unit.
void RefuseHalfUnit(BSTR text, std::u16string_view wide, const char16_t* function) {
  const std::uint32_t bytes = ByteLength(text);
  if (bytes % sizeof(OLECHAR) != 0) {
    RefuseFault(runtime::CountedUtf16Fault(wide, bytes), function, "UTF-16");
  }
}

// `status`, with the thread's error information cleared when it is a failure other than refused
// text: what an earlier call left there must not be taken for this one's.
HRESULT OwnErrorInfo(HRESULT status) {
  if (FAILED(status) && status != E_INVALIDARG) SetErrorInfo(0, nullptr);
  return status;
}

}  // namespace

std::string BstrToUtf8(BSTR text) {
  if (ByteLength(text) % sizeof(OLECHAR) != 0) Fail(E_INVALIDARG);  // half a unit is no text
  return StrictUtf8(BstrView(text));
}

std::u16string_view WideView(LPCOLESTR text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

std::string WideToUtf8(LPCOLESTR text) { return StrictUtf8(WideView(text)); }

UniqueBstr& UniqueBstr::operator=(UniqueBstr&& other) noexcept {
  if (this != &other) {
    SysFreeString(text_);
    text_ = std::exchange(other.text_, nullptr);
  }
  return *this;
}

UniqueBstr::~UniqueBstr() { SysFreeString(text_); }

BSTR* UniqueBstr::out() {
  SysFreeString(std::exchange(text_, nullptr));
  return &text_;
}

}  // namespace vantry::com

extern "C" {

PVOID CoTaskMemAlloc(size_t size) { return std::malloc(size == 0 ? 1 : size); }

void CoTaskMemFree(PVOID memory) { std::free(memory); }

BSTR SysAllocString(LPCOLESTR text) {
  if (text == nullptr) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(std::char_traits<char16_t>::length(text)));
}

BSTR SysAllocStringLen(LPCOLESTR text, UINT length) {
  return vantry::com::AllocateBytes(text, size_t{length} * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length) {
  return vantry::com::AllocateBytes(bytes, length);
}

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(reinterpret_cast<unsigned char*>(text) - vantry::com::kPrefix);
}

UINT SysStringLen(BSTR text) {
  return static_cast<UINT>(vantry::com::ByteLength(text) / sizeof(OLECHAR));
}

UINT SysStringByteLen(BSTR text) { return vantry::com::ByteLength(text); }

HRESULT ComUtf8ToBstr(const char* text, size_t length, BSTR* result) {
  using namespace vantry::com;
  return OwnErrorInfo(Guard([&] {
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    if (length == 0) return S_OK;
    if (text == nullptr) return E_POINTER;
    const std::string_view narrow(text, length);
    // Mostly ASCII: made in place, one allocation, copied and checked in one pass.
    BSTR wide = AllocateUnfilled(length * sizeof(OLECHAR));
    if (wide == nullptr) return E_OUTOFMEMORY;
    if (vantry::runtime::CopyIfAscii(narrow, wide)) {
      *result = wide;
      return S_OK;
    }
    SysFreeString(wide);
    RefuseFault(vantry::runtime::Utf8Fault(narrow), u"ComUtf8ToBstr", "UTF-8");
    *result = NewBstr(vantry::runtime::Utf8ToUtf16(narrow));
    return S_OK;
  }));
}

HRESULT ComUtf8FromBstr(BSTR text, char** result, size_t* length) {
  using namespace vantry::com;
  return OwnErrorInfo(Guard([&] {
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    const std::u16string_view wide = BstrView(text);
    // A byte beyond the last whole unit is half a character: refused, never dropped unsaid.
    RefuseHalfUnit(text, wide, u"ComUtf8FromBstr");
    // Mostly ASCII: copied unit for unit into the one allocation and checked in the same pass.
    auto* copy = static_cast<char*>(CoTaskMemAlloc(wide.size() + 1));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::size_t size = wide.size();
    if (!vantry::runtime::CopyIfAscii(wide, copy)) {
      CoTaskMemFree(copy);
      RefuseFault(vantry::runtime::Utf16Fault(wide), u"ComUtf8FromBstr", "UTF-16");
      const std::string converted = vantry::runtime::Utf16ToUtf8(wide);
      size = converted.size();
      copy = static_cast<char*>(CoTaskMemAlloc(size + 1));
      if (copy == nullptr) return E_OUTOFMEMORY;
      std::memcpy(copy, converted.data(), size);
    }
    copy[size] = '\0';
    *result = copy;
    if (length != nullptr) *length = size;
    return S_OK;
  }));
}

HRESULT ComUtf8FromBstrInto(BSTR text, char* buffer, size_t capacity, size_t* length) {
  using namespace vantry::com;
  return OwnErrorInfo(Guard([&] {
    if (length == nullptr || (buffer == nullptr && capacity > 0)) return E_POINTER;
    const std::u16string_view wide = BstrView(text);
    RefuseHalfUnit(text, wide, u"ComUtf8FromBstrInto");
    *length = wide.size();
    // Mostly ASCII: copied and checked in one pass into the caller's room.
    if (wide.size() <= capacity && vantry::runtime::CopyIfAscii(wide, buffer)) return S_OK;
    if (vantry::runtime::AsciiLength(wide) == wide.size()) return S_FALSE;
    RefuseFault(vantry::runtime::Utf16Fault(wide), u"ComUtf8FromBstrInto", "UTF-16");
    const std::string converted = vantry::runtime::Utf16ToUtf8(wide);
    *length = converted.size();
    if (converted.size() > capacity) return S_FALSE;
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): the caller's buffer gets no NUL
    std::memcpy(buffer, converted.data(), converted.size());
    return S_OK;
  }));
}

BSTR ComBstrFromUtf8(const char* text, size_t length) {
  BSTR result = nullptr;
  return SUCCEEDED(ComUtf8ToBstr(text, length, &result)) ? result : nullptr;
}

char* ComBstrToUtf8(BSTR text) {
  char* result = nullptr;
  return SUCCEEDED(ComUtf8FromBstr(text, &result, nullptr)) ? result : nullptr;
}

}  // extern "C"
