// Telling Wine from Windows.
#include "platform/fs/host_windows.h"

#include <windows.h>

namespace vantry::fs {

bool UnderWine() {
  static const bool wine = [] {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

}  // namespace vantry::fs
