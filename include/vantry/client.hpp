// C++ conveniences for clients of components such as Vantry's cVantry: ComPtr (a counted interface
// reference), Bstr (an owned BSTR made from and read as UTF-8 std::string), ComError (a failed call
// with the component's error information) and CreateInstance<T>(prog_id). Installed header over
// libcomrt on Linux, over ole32 and oleaut32 on Windows (what differs is in
// vantry/client_platform.hpp); header-only, so a client links the runtime alone. Values are not
// shared between threads; error information is the calling thread's, as the runtime keeps it.
#ifndef VANTRY_CLIENT_HPP
#define VANTRY_CLIENT_HPP

#include <cstddef>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "vantry/client_platform.hpp"
#include "vantry/com_api.h"
#include "vantry/com_interfaces.h"
#include "vantry/vantry.h"

namespace vantry {

// The identifier of interface T, for CreateInstance<T> and ComPtr::As<T>. Specialise it for an
// interface of your own: `template <> inline const IID& kInterfaceId<IMine> = IID_IMine;`.
// A reference to a fixed identifier, named as a constant.
// NOLINTBEGIN(readability-identifier-naming)
template <class T>
inline const IID& kInterfaceId = T::kIid;  // a compile error names the missing specialisation
template <>
inline const IID& kInterfaceId<IUnknown> = IID_IUnknown;
template <>
inline const IID& kInterfaceId<IDispatch> = IID_IDispatch;
template <>
inline const IID& kInterfaceId<IErrorInfo> = IID_IErrorInfo;
template <>
inline const IID& kInterfaceId<_cVantry> = IID__cVantry;
template <>
inline const IID& kInterfaceId<_cVantry2> = IID__cVantry2;
// NOLINTEND(readability-identifier-naming)

// A status in words, for messages: "Class not registered" for REGDB_E_CLASSNOTREG, and so on;
// "" for a status this table does not know.
inline const char* StatusMeaning(HRESULT status) noexcept {
  switch (status) {
    case E_NOTIMPL:
      return "Not implemented";
    case E_NOINTERFACE:
      return "No such interface supported";
    case E_POINTER:
      return "Invalid pointer";
    case E_ABORT:
      return "Operation aborted";
    case E_FAIL:
      return "Unspecified error";
    case E_UNEXPECTED:
      return "Catastrophic failure";
    case E_ACCESSDENIED:
      return "Access denied";
    case E_OUTOFMEMORY:
      return "Out of memory";
    case E_INVALIDARG:
      return "One or more arguments are invalid";
    case CLASS_E_NOAGGREGATION:
      return "Class does not support aggregation";
    case CLASS_E_CLASSNOTAVAILABLE:
      return "Class is not available from this module";
    case REGDB_E_READREGDB:
      return "Cannot read the component registry";
    case REGDB_E_WRITEREGDB:
      return "Cannot write the component registry";
    case REGDB_E_CLASSNOTREG:
      return "Class not registered";
    case CO_E_CLASSSTRING:
      return "Invalid class string (no class registered by that name)";
    case CO_E_DLLNOTFOUND:
      return "The module of the class cannot be loaded";
    case CO_E_ERRORINDLL:
      return "The module of the class is damaged";
    case DISP_E_MEMBERNOTFOUND:
      return "Member not found";
    case DISP_E_TYPEMISMATCH:
      return "Type mismatch";
    case DISP_E_UNKNOWNNAME:
      return "Unknown name";
    case DISP_E_EXCEPTION:
      return "Exception occurred";
    case DISP_E_BADPARAMCOUNT:
      return "Invalid number of parameters";
    case DISP_E_PARAMNOTOPTIONAL:
      return "Parameter not optional";
    case TYPE_E_CANTLOADLIBRARY:
      return "Cannot load the type library";
    case TYPE_E_INVDATAREAD:
      return "The type library is damaged";
    case TYPE_E_UNSUPFORMAT:
      return "The type library has an unknown format";
    default:
      return "";
  }
}

// A failed call: its status and the Source and Description the component gave (either may be
// empty). what() is one line: "0x800A0035 Vantry: File not found (x.xml)"; with no description,
// the status's meaning stands in for it ("0x80004002 No such interface supported").
class ComError : public std::runtime_error {
 public:
  ComError(HRESULT status, std::string source, std::string description)
      : std::runtime_error(Line(status, source, description)),
        status_(status),
        source_(std::move(source)),
        description_(std::move(description)) {}

  HRESULT status() const noexcept { return status_; }
  const std::string& source() const noexcept { return source_; }
  const std::string& description() const noexcept { return description_; }

 private:
  static std::string Line(HRESULT status, const std::string& source,
                          const std::string& description) {
    char hex[11];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(status));
    std::string line = hex;
    if (!source.empty()) line += " " + source + ":";
    const std::string text = description.empty() ? StatusMeaning(status) : description;
    if (!text.empty()) line += " " + text;
    return line;
  }

  HRESULT status_;
  std::string source_;
  std::string description_;
};

// The error for a call that just failed with `status`: the calling thread's error information
// (taken, so it is cleared) when there is any, else the status alone.
inline ComError ErrorFromStatus(HRESULT status);

// Text is refused, never repaired: converting text that is not well-formed UTF-8 or UTF-16
// throws ComError E_INVALIDARG, whose description says where the text goes wrong.

// `text` as UTF-8, embedded NULs included (a null BSTR gives ""). Throws ComError.
inline std::string ToUtf8(BSTR text) {
  // Sized for ASCII, which fits at once; other text is sized again to what it needs.
  std::string result(SysStringLen(text), '\0');
  std::size_t length = 0;
  HRESULT status = ComUtf8FromBstrInto(text, result.data(), result.size(), &length);
  if (status == S_FALSE) {
    result.resize(length);
    status = ComUtf8FromBstrInto(text, result.data(), result.size(), &length);
  }
  if (status != S_OK) throw ErrorFromStatus(FAILED(status) ? status : E_UNEXPECTED);
  result.resize(length);
  return result;
}

// An owned BSTR, freed when it goes. The default is the null BSTR, which components read as the
// empty text.
class Bstr {
 public:
  Bstr() = default;
  // A new BSTR from UTF-8. Throws ComError (E_INVALIDARG for ill-formed UTF-8, E_OUTOFMEMORY).
  explicit Bstr(std::string_view utf8) {
    const HRESULT status = ComUtf8ToBstr(utf8.data(), utf8.size(), &text_);
    if (FAILED(status)) throw ErrorFromStatus(status);
  }
  Bstr(const Bstr& other) : text_(Copy(other.text_)) {}
  Bstr(Bstr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
  Bstr& operator=(Bstr other) noexcept {
    std::swap(text_, other.text_);
    return *this;
  }
  ~Bstr() { SysFreeString(text_); }

  // Takes ownership of `text`.
  static Bstr Attach(BSTR text) noexcept {
    Bstr owned;
    owned.text_ = text;
    return owned;
  }
  // Gives up ownership: the caller frees the result with SysFreeString.
  BSTR Detach() noexcept { return std::exchange(text_, nullptr); }

  // For an [in] parameter: the callee copies what it keeps.
  BSTR get() const noexcept { return text_; }
  // For an [out] parameter: frees the text held and gives the slot the callee fills.
  BSTR* Put() noexcept {
    SysFreeString(std::exchange(text_, nullptr));
    return &text_;
  }

  // The text as UTF-8. Throws ComError.
  std::string str() const { return ToUtf8(text_); }
  // Length in UTF-16 code units.
  UINT size() const noexcept { return SysStringLen(text_); }

 private:
  static BSTR Copy(BSTR text) {
    if (text == nullptr) return nullptr;
    BSTR copy = SysAllocStringLen(text, SysStringLen(text));
    if (copy == nullptr) throw std::bad_alloc();
    return copy;
  }

  BSTR text_ = nullptr;
};

inline ComError ErrorFromStatus(HRESULT status) {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return ComError(status, {}, {});
  Bstr source;
  Bstr description;
  info->GetSource(source.Put());
  info->GetDescription(description.Put());
  info->Release();
  // A text that cannot be read must not hide the failure being reported.
  const auto readable = [](const Bstr& text) -> std::string {
    try {
      return text.str();
    } catch (const ComError&) {
      return "(a text that is not valid UTF-16)";
    }
  };
  return ComError(status, readable(source), readable(description));
}

// Throws ErrorFromStatus(status) when `status` is a failure; returns it (S_OK, S_FALSE) otherwise.
// Call it right after the call that gave `status`, so the error information is that call's.
inline HRESULT ThrowIfFailed(HRESULT status) {
  if (FAILED(status)) throw ErrorFromStatus(status);
  return status;
}

// A counted reference to interface T: copies add a reference, the last one to go releases it.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor): like a raw pointer
  // Shares `p`: adds a reference of its own.
  explicit ComPtr(T* p) noexcept : ptr_(p) {
    if (ptr_ != nullptr) ptr_->AddRef();
  }
  ComPtr(const ComPtr& other) noexcept : ComPtr(other.ptr_) {}
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~ComPtr() { Reset(); }

  // Takes over the reference `p` already holds (as a creating call hands it out).
  static ComPtr Attach(T* p) noexcept {
    ComPtr owned;
    owned.ptr_ = p;
    return owned;
  }
  // Gives up the reference: the caller releases the result.
  T* Detach() noexcept { return std::exchange(ptr_, nullptr); }

  T* get() const noexcept { return ptr_; }
  T* operator->() const noexcept { return ptr_; }
  T& operator*() const noexcept { return *ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  // For a call that hands out a new reference: releases the one held and gives the slot.
  T** Put() noexcept {
    Reset();
    return &ptr_;
  }
  void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }
  // When Release is inlined, GCC 12 cannot tell that an object freed by one owner's last Release
  // is never released again by another, and warns at every later Release of the same object.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
  void Reset() noexcept {
    if (ptr_ != nullptr) std::exchange(ptr_, nullptr)->Release();
  }
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif

  // The object's interface U (QueryInterface). Throws ComError (E_NOINTERFACE, ...); the held
  // reference must not be null.
  template <class U>
  ComPtr<U> As() const {
    ComPtr<U> other;
    ThrowIfFailed(ptr_->QueryInterface(kInterfaceId<U>, other.PutVoid()));
    return other;
  }

 private:
  T* ptr_ = nullptr;
};

// The error for a class lookup that just failed with `status` because nothing is registered: the
// runtime's words (on Linux the source names every registry file searched, the user's and the
// machine-wide one), and how to register `module`, the file that serves the class
// (RegistrationCommand: comtool on Linux, regsvr32 on Windows).
inline ComError NotRegisteredError(HRESULT status, const std::string& module) {
  const ComError found = ErrorFromStatus(status);
  const std::string words =
      found.description().empty() ? StatusMeaning(status) : found.description();
  return ComError(status, found.source(),
                  words + " (register the module with: " + RegistrationCommand(module) + ")");
}

// A new instance of the class registered as `prog_id` (e.g. "Vantry.cVantry"), asked for its
// interface T. Throws ComError: CO_E_CLASSSTRING for an unknown name, REGDB_E_CLASSNOTREG,
// CO_E_DLLNOTFOUND when the module cannot be loaded, or the status of the class's factory.
// When the class is not registered, the message says how to register it (Vantry.cVantry: the
// installed Vantry.so on Linux, Vantry.dll on Windows).
template <class T>
ComPtr<T> CreateInstance(std::string_view prog_id, DWORD context = CLSCTX_INPROC_SERVER) {
  const Bstr name(prog_id);
  CLSID clsid;
  SetErrorInfo(0, nullptr);  // what a failure reports must be this call's own
  const OLECHAR no_text[1] = {};
  const HRESULT status = CLSIDFromProgID(name.get() == nullptr ? no_text : name.get(), &clsid);
  if (status == CO_E_CLASSSTRING || status == REGDB_E_CLASSNOTREG) {
    throw NotRegisteredError(status, ServingModule(prog_id));
  }
  ThrowIfFailed(status);
  ComPtr<T> object;
  ThrowIfFailed(CoCreateInstance(clsid, nullptr, context, kInterfaceId<T>, object.PutVoid()));
  return object;
}

}  // namespace vantry

#endif  // VANTRY_CLIENT_HPP
