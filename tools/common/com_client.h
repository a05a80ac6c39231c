// What the shell tools need to be clients of the component runtime: owning wrappers for interface
// references, BSTRs and VARIANTs, and a failed call as one readable line. Part of tools/common;
// uses only the runtime's installed headers. Single-threaded use, like the tools themselves.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "vantry/com.h"

namespace vantry::tools {

// A failed call: its status and what the component said about it (either text may be empty).
struct ComFailure : std::exception {
  ComFailure(HRESULT s, std::string src, std::string desc)
      : status(s), source(std::move(src)), description(std::move(desc)) {}
  const char* what() const noexcept override { return description.c_str(); }

  // "0x800A0035 Vantry: File not found": the status as eight hex digits, then source and
  // description when there are any.
  std::string Line() const;

  HRESULT status;
  std::string source;
  std::string description;
};

// The status as the tools print it: "0x%08X".
std::string StatusText(HRESULT status);

// The calling thread's error information for a call that failed with `status` (taken, so it is
// cleared), or the status alone when there is none.
ComFailure FailureFromErrorInfo(HRESULT status);

// What Invoke reported: with DISP_E_EXCEPTION the member's own status and texts from `info` (whose
// texts this frees), else `status` alone.
ComFailure FailureFromExcepInfo(HRESULT status, EXCEPINFO& info);

// `text` as UTF-8 (null gives ""). Raises std::bad_alloc.
std::string Utf8(BSTR text);

// UTF-16 of `text`, for calls that take an LPCOLESTR.
std::u16string Utf16(std::string_view text);

// The registry file in use (COM_REGISTRY or its default), for messages; a generic phrase when
// no place can be determined.
std::string RegistryPath();

// `text` in double quotes with \\, \", \n and \t escaped, the way type library sources and
// resource scripts write texts.
std::string QuotedText(std::string_view text);

// An owned interface reference, released when it goes.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { Reset(); }
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // Releases the reference held and gives the slot for a call that hands out a new one.
  T** Put() {
    Reset();
    return &ptr_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  void Reset() {
    if (ptr_ != nullptr) std::exchange(ptr_, nullptr)->Release();
  }

 private:
  T* ptr_ = nullptr;
};

// An owned VARIANT, cleared when it goes.
class Variant {
 public:
  Variant() { VariantInit(&value_); }
  ~Variant() { VariantClear(&value_); }
  Variant(Variant&& other) noexcept;
  Variant& operator=(Variant&&) = delete;
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;

  // A VT_BSTR / VT_BOOL variant. Text raises std::bad_alloc.
  static Variant Text(std::string_view text);
  static Variant Bool(bool value);

  VARIANT* get() { return &value_; }
  // The value converted to text as the automation rules convert it; raises ComFailure when it
  // cannot be.
  std::string AsText() const;

 private:
  VARIANT value_;
};

}  // namespace vantry::tools
