// The one filter every exported call and interface method of the runtime passes through: a
// failure inside is a ComError (a status), out of memory or anything else, and leaves as an
// HRESULT. Part of platform/com (internal); stateless.
#pragma once

#include <exception>
#include <new>

#include "vantry/com_types.h"

namespace vantry::com {

// A failure status travelling up to the boundary.
class ComError : public std::exception {
 public:
  explicit ComError(HRESULT status) : status_(status) {}
  HRESULT status() const { return status_; }
  const char* what() const noexcept override { return "component runtime failure"; }

 private:
  HRESULT status_;
};

[[noreturn]] inline void Fail(HRESULT status) { throw ComError(status); }

// Passes a failing status on as a ComError; returns a successful one.
inline HRESULT Check(HRESULT hr) {
  if (FAILED(hr)) Fail(hr);
  return hr;
}

// Runs `body` (returning an HRESULT) and turns whatever escapes it into a status: a ComError into
// its status, std::bad_alloc into E_OUTOFMEMORY, anything else into E_UNEXPECTED.
template <class Body>
HRESULT Guard(Body&& body) noexcept {
  try {
    return body();
  } catch (const ComError& error) {
    return error.status();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace vantry::com
