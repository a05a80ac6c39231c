// BSTR helpers for the runtime's own code: allocation that raises, views, UTF-8 conversion and an
// owning handle. Part of platform/com (internal); pure functions over caller-owned texts.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "vantry/com_types.h"

namespace vantry::com {

// Text that is not well-formed is refused, never repaired: the conversions below fail with
// ComError E_INVALIDARG for ill-formed UTF-8 or an unpaired surrogate, and throw std::bad_alloc.

// A new BSTR holding `text` (never null, even when empty); throws std::bad_alloc.
BSTR NewBstr(std::u16string_view text);
// A new BSTR from UTF-8.
BSTR NewBstrFromUtf8(std::string_view text);

// The text of `text` (null is empty); embedded NULs included.
std::u16string_view BstrView(BSTR text);
std::string BstrToUtf8(BSTR text);

// The NUL-terminated UTF-16 text `text` (null is empty) as a view or as UTF-8.
std::u16string_view WideView(LPCOLESTR text);
std::string WideToUtf8(LPCOLESTR text);

// Owns one BSTR and frees it on destruction.
class UniqueBstr {
 public:
  UniqueBstr() = default;
  explicit UniqueBstr(BSTR text) : text_(text) {}
  UniqueBstr(const UniqueBstr&) = delete;
  UniqueBstr& operator=(const UniqueBstr&) = delete;
  UniqueBstr(UniqueBstr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
  UniqueBstr& operator=(UniqueBstr&& other) noexcept;
  ~UniqueBstr();

  BSTR get() const { return text_; }
  BSTR* out();  // frees the current text and gives the slot to be filled
  BSTR release() { return std::exchange(text_, nullptr); }

 private:
  BSTR text_ = nullptr;
};

}  // namespace vantry::com
