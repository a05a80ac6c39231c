// Per-thread error information: the error information object and SetErrorInfo, GetErrorInfo,
// CreateErrorInfo and ComSetErrorInfo. Part of platform/com. Each thread's slot is its own
// (thread_local); an object may travel between threads, its fields are fixed once handed out.
#include <new>
#include <string>

#include "platform/com/boundary.h"
#include "platform/com/bstr.h"
#include "platform/com/com_object.h"
#include "vantry/com_api.h"
#include "vantry/com_hosting.h"

namespace vantry::com {

namespace {

// Keeps one error object per thread and passes it between the code that fails and the code that
// asks. An object is filled through its setters, either by a client after CreateErrorInfo or in
// one go by ComSetErrorInfo, and then put into the calling thread's slot. The slot holds a counted
// reference, which GetErrorInfo hands to the caller, leaving the slot empty. A second GetErrorInfo
// therefore finds nothing until another error is set.
class ErrorInfo final : public ComObject<ErrorInfo, IErrorInfo, ICreateErrorInfo> {
 public:
  HRESULT GetGUID(GUID* guid) override {
    if (guid == nullptr) return E_INVALIDARG;
    *guid = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* text) override { return Give(source_, text); }
  HRESULT GetDescription(BSTR* text) override { return Give(description_, text); }
  HRESULT GetHelpFile(BSTR* text) override { return Give(help_file_, text); }
  HRESULT GetHelpContext(DWORD* context) override {
    if (context == nullptr) return E_INVALIDARG;
    *context = help_context_;
    return S_OK;
  }

  HRESULT SetGUID(REFGUID guid) override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR text) override { return Take(source_, text); }
  HRESULT SetDescription(LPOLESTR text) override { return Take(description_, text); }
  HRESULT SetHelpFile(LPOLESTR text) override { return Take(help_file_, text); }
  HRESULT SetHelpContext(DWORD context) override {
    help_context_ = context;
    return S_OK;
  }

 private:
  // An empty field is returned as a null BSTR with S_OK. Otherwise the caller gets a new string
  // that it must free.
  static HRESULT Give(const std::u16string& field, BSTR* text) {
    if (text == nullptr) return E_INVALIDARG;
    *text = nullptr;
    return Guard([&] {
      if (!field.empty()) *text = NewBstr(field);
      return S_OK;
    });
  }
  static HRESULT Take(std::u16string& field, LPOLESTR text) {
    return Guard([&] {
      field.assign(WideView(text));
      return S_OK;
    });
  }

  GUID guid_{};
  std::u16string source_;
  std::u16string description_;
  std::u16string help_file_;
  DWORD help_context_ = 0;
};

// The calling thread's error information; released when the thread ends.
class ThreadSlot {
 public:
  ThreadSlot() = default;
  // A copy would release the same reference a second time.
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;
  ~ThreadSlot() { Replace(nullptr); }

  void Replace(IErrorInfo* info) {
    // The new object is referenced before the old one is released, so setting the object already
    // in the slot cannot destroy it.
    if (info != nullptr) info->AddRef();
    IErrorInfo* old = info_;
    info_ = info;
    if (old != nullptr) old->Release();
  }
  // Moves the slot's reference to the caller without changing the count, so the caller must
  // release it.
  IErrorInfo* Take() {
    IErrorInfo* info = info_;
    info_ = nullptr;
    return info;
  }

 private:
  IErrorInfo* info_ = nullptr;
};

thread_local ThreadSlot t_error_info;

}  // namespace

}  // namespace vantry::com

extern "C" {

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) {
  if (reserved != 0) return E_INVALIDARG;
  vantry::com::t_error_info.Replace(info);
  return S_OK;
}

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  *info = nullptr;
  // The output is already null here, so a refused call leaves no stale pointer behind.
  if (reserved != 0) return E_INVALIDARG;
  *info = vantry::com::t_error_info.Take();
  return *info != nullptr ? S_OK : S_FALSE;
}

HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  *info = new (std::nothrow) vantry::com::ErrorInfo();
  return *info != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT ComSetErrorInfo(REFGUID iid, LPCOLESTR source, LPCOLESTR description, LPCOLESTR help_file,
                        DWORD help_context) {
  vantry::com::ErrorInfo* info = new (std::nothrow) vantry::com::ErrorInfo();
  if (info == nullptr) {
    // Clears the slot so that an earlier error is not taken for this one.
    SetErrorInfo(0, nullptr);
    return E_OUTOFMEMORY;
  }
  info->SetGUID(iid);
  // The setter's signature wants a non-const pointer, but the text is only copied from.
  HRESULT hr = info->SetSource(const_cast<LPOLESTR>(source));
  if (SUCCEEDED(hr)) hr = info->SetDescription(const_cast<LPOLESTR>(description));
  if (SUCCEEDED(hr)) hr = info->SetHelpFile(const_cast<LPOLESTR>(help_file));
  info->SetHelpContext(help_context);
  // An object whose texts could not all be stored is not published; the slot is emptied instead.
  SetErrorInfo(0, SUCCEEDED(hr) ? static_cast<IErrorInfo*>(info) : nullptr);
  // Drops the creating reference. If the object was published, the slot's own reference keeps it
  // alive.
  info->Release();
  return hr;
}

}  // extern "C"
