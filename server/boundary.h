// The one exception filter of the component boundary: every interface method and every exported
// entry point of the server runs its body through Guarded, so no exception leaves the module and
// each failure reaches the client as a status with error information. Part of server/; the error
// information is the calling thread's (component runtime).
#pragma once

#include <cstdint>

#include "vantry/com_types.h"

namespace vantry::server {

// The failure status a client sees for a raised error `number`: the number itself when it is
// already a failure code (negative), else the number under the control facility
// (0x800A0000 + number, so 53 gives 0x800A0035).
HRESULT StatusOfErrorNumber(std::int32_t number) noexcept;

// Call only inside a `catch`. The status for the exception being handled, after setting the
// thread's error information: a RaisedError gives StatusOfErrorNumber(Number) with its Source,
// Description, HelpFile and HelpContext recorded for interface `iid`; std::bad_alloc gives
// E_OUTOFMEMORY and anything else E_UNEXPECTED, both with the error information cleared so no
// stale text is mistaken for theirs.
HRESULT StatusOfCurrentException(const IID& iid) noexcept;

// Clears the thread's error information; for failures that carry none of their own.
void ClearErrorInfo() noexcept;

// Runs `body` (returning an HRESULT) for a member of interface `iid`: its status as it is, with
// the error information cleared when it fails without raising; an exception it lets escape
// becomes StatusOfCurrentException(iid).
template <typename Body>
HRESULT Guarded(const IID& iid, Body&& body) noexcept {
  try {
    const HRESULT status = body();
    if (FAILED(status)) ClearErrorInfo();
    return status;
  } catch (...) {
    return StatusOfCurrentException(iid);
  }
}

}  // namespace vantry::server
