// Self-registration of an in-process server on Windows: where its keys go and what they are.
// Part of platform/com's Windows backend (hosting_windows.cpp calls it).
//
// The keys go machine-wide (HKLM\Software\Classes, what HKCR shows every user) when the calling
// process runs elevated, as an installer for all users does, and otherwise per user
// (HKCU\Software\Classes, which HKCR shows that user ahead of the machine's): a plain user can
// still register, as per-user installers do. The type library goes the same way (RegisterTypeLib
// or RegisterTypeLibForUser). A 32-bit module in 64-bit Windows writes the 32-bit view
// (WOW6432Node), as its 32-bit clients read it.
#pragma once

#include <string>

#include "vantry/com_hosting.h"

namespace vantry::com::windows {

// Writes, for each class of `module`, CLSID\{clsid} = name with \InprocServer32 = `path` and
// ThreadingModel, \ProgID, \TypeLib and \Version (of `library`), and ProgID = name with \CLSID,
// replacing whatever another file registered under the same names; then registers `library`
// (may be null) for `path`. On a failure removes what it wrote: SELFREG_E_CLASS for the keys,
// SELFREG_E_TYPELIB for the library.
HRESULT Register(const ComModule& module, const std::wstring& path, ITypeLib* library);

// Removes those keys and the library's registration, whichever file they name; S_OK also when
// they were not there.
HRESULT Unregister(const ComModule& module, ITypeLib* library);

}  // namespace vantry::com::windows
