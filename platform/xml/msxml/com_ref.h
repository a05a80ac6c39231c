// Owned references to the platform's COM objects and texts, released when they go out of scope.
// Part of platform/xml/msxml (the document service over the platform's XML document object);
// not thread-safe, like the objects they hold.
#pragma once

#include <oleauto.h>
#include <unknwn.h>

#include <string>
#include <string_view>
#include <utility>

namespace vantry::xml::msxml {

// One counted reference to a COM interface, or none.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  // Takes over a reference the caller already holds.
  static ComRef Adopt(T* pointer) {
    ComRef ref;
    ref.pointer_ = pointer;
    return ref;
  }
  ComRef(const ComRef& other) : pointer_(other.pointer_) {
    if (pointer_ != nullptr) pointer_->AddRef();
  }
  ComRef(ComRef&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComRef& operator=(ComRef other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~ComRef() {
    if (pointer_ != nullptr) pointer_->Release();
  }

  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // Releases what is held and gives the slot for a call that hands out a new reference.
  T** Out() {
    *this = ComRef();
    return &pointer_;
  }

 private:
  T* pointer_ = nullptr;
};

// An owned BSTR.
class Bstr {
 public:
  Bstr() = default;
  // The UTF-8 `text` as a BSTR; raises for lack of memory.
  explicit Bstr(std::string_view text);
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { ::SysFreeString(text_); }

  BSTR get() const { return text_; }
  BSTR* Out() {
    ::SysFreeString(text_);
    text_ = nullptr;
    return &text_;
  }
  // The text as UTF-8 (a null BSTR is the empty text).
  std::string Utf8() const;

 private:
  BSTR text_ = nullptr;
};

}  // namespace vantry::xml::msxml
