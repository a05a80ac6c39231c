/* UTF-8 text to and from BSTR for clients on Windows: the Linux runtime's ComUtf8ToBstr,
 * ComUtf8FromBstr, ComUtf8FromBstrInto, ComBstrFromUtf8 and ComBstrToUtf8 with the same contracts
 * (vantry/com_api.h there), over MultiByteToWideChar and WideCharToMultiByte with their
 * invalid-input checks on. Text that is not well-formed is refused with E_INVALIDARG and error
 * information, never repaired. Header-only (static inline), for C and C++; results are freed as on
 * Linux. */
#ifndef VANTRY_COM_TEXT_H
#define VANTRY_COM_TEXT_H

#include <limits.h>
#include <stddef.h>

#include "vantry/com_types.h"

#ifdef __cplusplus
#define VANTRY_TEXT_CALL(object, method, ...) ((object)->method(__VA_ARGS__))
#define VANTRY_TEXT_RELEASE(object) ((object)->Release())
#define VANTRY_TEXT_IID(iid) (iid)
#else
#define VANTRY_TEXT_CALL(object, method, ...) ((object)->lpVtbl->method((object), __VA_ARGS__))
#define VANTRY_TEXT_RELEASE(object) ((object)->lpVtbl->Release(object))
#define VANTRY_TEXT_IID(iid) (&(iid))
#endif

/* Sets the calling thread's error information to `source` and `description`; returns
 * E_INVALIDARG. */
static inline HRESULT VantryTextRefused(const wchar_t* source, const wchar_t* description) {
  ICreateErrorInfo* create = NULL;
  IErrorInfo* info = NULL;
  SetErrorInfo(0, NULL);
  if (FAILED(CreateErrorInfo(&create))) return E_INVALIDARG;
  VANTRY_TEXT_CALL(create, SetSource, (LPOLESTR)source);
  VANTRY_TEXT_CALL(create, SetDescription, (LPOLESTR)description);
  if (SUCCEEDED(VANTRY_TEXT_CALL(create, QueryInterface, VANTRY_TEXT_IID(IID_IErrorInfo),
                                 (void**)&info))) {
    SetErrorInfo(0, info);
    VANTRY_TEXT_RELEASE(info);
  }
  VANTRY_TEXT_RELEASE(create);
  return E_INVALIDARG;
}

/* A new BSTR from `length` bytes of UTF-8 in *result (null for the empty text). S_OK;
 * E_INVALIDARG for ill-formed UTF-8, with error information (Source "ComUtf8ToBstr");
 * E_POINTER; E_OUTOFMEMORY. *result is null on failure. */
static inline HRESULT ComUtf8ToBstr(const char* text, size_t length, BSTR* result) {
  int wide = 0;
  if (result == NULL) return E_POINTER;
  *result = NULL;
  if (length == 0) return S_OK;
  if (text == NULL) return E_POINTER;
  if (length > INT_MAX) return E_OUTOFMEMORY;
  wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, (int)length, NULL, 0);
  if (wide == 0) {
    return GetLastError() == ERROR_NO_UNICODE_TRANSLATION
               ? VantryTextRefused(L"ComUtf8ToBstr", L"The text is not valid UTF-8")
               : E_OUTOFMEMORY;
  }
  *result = SysAllocStringLen(NULL, (UINT)wide);
  if (*result == NULL) return E_OUTOFMEMORY;
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, (int)length, *result, wide);
  return S_OK;
}

/* The length in bytes of `text` as UTF-8 in *narrow. S_OK; E_INVALIDARG, with error
 * information (Source `source`), for an odd number of bytes (half a unit) or an unpaired
 * surrogate; E_OUTOFMEMORY. */
static inline HRESULT VantryUtf8Length(BSTR text, int* narrow, const wchar_t* source) {
  const UINT wide = SysStringLen(text);
  *narrow = 0;
  if (SysStringByteLen(text) % sizeof(OLECHAR) != 0) {
    return VantryTextRefused(source, L"The text is not valid UTF-16: an odd number of bytes");
  }
  if (wide > INT_MAX) return E_OUTOFMEMORY;
  if (wide == 0) return S_OK;
  *narrow =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, (int)wide, NULL, 0, NULL, NULL);
  if (*narrow > 0) return S_OK;
  return GetLastError() == ERROR_NO_UNICODE_TRANSLATION
             ? VantryTextRefused(source, L"The text is not valid UTF-16: an unpaired surrogate")
             : E_OUTOFMEMORY;
}

/* `text` as UTF-8 in *result, NUL-terminated and freed with CoTaskMemFree (a null BSTR gives
 * ""), and its length in bytes, embedded NULs included, in *length unless `length` is null.
 * S_OK; E_INVALIDARG for an unpaired surrogate or half a unit, with error information (Source
 * "ComUtf8FromBstr"); E_POINTER; E_OUTOFMEMORY. */
static inline HRESULT ComUtf8FromBstr(BSTR text, char** result, size_t* length) {
  int narrow = 0;
  HRESULT status = S_OK;
  if (result == NULL) return E_POINTER;
  *result = NULL;
  status = VantryUtf8Length(text, &narrow, L"ComUtf8FromBstr");
  if (FAILED(status)) return status;
  *result = (char*)CoTaskMemAlloc((size_t)narrow + 1);
  if (*result == NULL) return E_OUTOFMEMORY;
  if (narrow > 0) {
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, (int)SysStringLen(text), *result,
                        narrow, NULL, NULL);
  }
  (*result)[narrow] = '\0';
  if (length != NULL) *length = (size_t)narrow;
  return S_OK;
}

/* `text` as UTF-8 into the caller's `buffer` of `capacity` bytes (not NUL-terminated), its
 * length in bytes in *length. S_OK when it fits; S_FALSE when it needs more than `capacity`
 * bytes, with *length the size needed; E_INVALIDARG as ComUtf8FromBstr (Source
 * "ComUtf8FromBstrInto"); E_POINTER. */
static inline HRESULT ComUtf8FromBstrInto(BSTR text, char* buffer, size_t capacity,
                                          size_t* length) {
  int narrow = 0;
  HRESULT status = S_OK;
  if (length == NULL || (buffer == NULL && capacity > 0)) return E_POINTER;
  status = VantryUtf8Length(text, &narrow, L"ComUtf8FromBstrInto");
  if (FAILED(status)) return status;
  *length = (size_t)narrow;
  if ((size_t)narrow > capacity) return S_FALSE;
  if (narrow > 0) {
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, (int)SysStringLen(text), buffer,
                        narrow, NULL, NULL);
  }
  return S_OK;
}

/* The same as a value: ComUtf8ToBstr's BSTR, or null on failure (or for an empty text). */
static inline BSTR ComBstrFromUtf8(const char* text, size_t length) {
  BSTR result = NULL;
  ComUtf8ToBstr(text, length, &result);
  return result;
}

/* The same as a value: ComUtf8FromBstr's text, or null on failure. */
static inline char* ComBstrToUtf8(BSTR text) {
  char* result = NULL;
  ComUtf8FromBstr(text, &result, NULL);
  return result;
}

#undef VANTRY_TEXT_CALL
#undef VANTRY_TEXT_RELEASE
#undef VANTRY_TEXT_IID

#endif /* VANTRY_COM_TEXT_H */
