// LoadString on Windows: the string table that windres compiled into the module holding this
// code, found through that module's handle (every module links its own copy of this library).
#include <windows.h>
#undef LoadString  // the header's ANSI/Unicode macro, not our function

#include <cstdint>
#include <string>

#include "platform/resources/resources.h"
#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"

namespace vantry::resources {
namespace {

// The module (DLL or program) whose code this is, not the process's executable.
HMODULE OwnModule() {
  static const HMODULE module = [] {
    HMODULE handle = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&OwnModule), &handle);
    return handle;
  }();
  return module;
}

[[noreturn]] void RaiseNotFound(std::uint32_t id) {
  throw runtime::RaisedError(runtime::kResourceNotFound, std::string(runtime::kDefaultSource),
                             "Resource with identifier '" + std::to_string(id) + "' not found");
}

std::string Utf8(const wchar_t* text, int length) {
  if (length == 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) throw std::bad_alloc();
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
  return result;
}

}  // namespace

// A string table resource holds the texts of 16 ids (block id/16 + 1), each as a 16-bit length
// and that many UTF-16 units; an id without text has length 0 and counts as missing.
std::string LoadString(std::uint32_t id, std::uint16_t language) {
  if (id > 0xFFFF) RaiseNotFound(id);
  const HMODULE module = OwnModule();
  const HRSRC found = FindResourceExW(module, MAKEINTRESOURCEW(6) /* RT_STRING */,
                                      MAKEINTRESOURCEW(id / 16 + 1), language);
  const HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
  const auto* units =
      loaded != nullptr ? static_cast<const wchar_t*>(LockResource(loaded)) : nullptr;
  if (units == nullptr) RaiseNotFound(id);
  const wchar_t* end = units + SizeofResource(module, found) / sizeof(wchar_t);
  for (std::uint32_t index = 0; index < id % 16; ++index) {
    if (units >= end) RaiseNotFound(id);
    units += 1 + static_cast<std::uint16_t>(*units);
  }
  if (units >= end) RaiseNotFound(id);
  const auto length = static_cast<std::uint16_t>(*units);
  if (length == 0 || units + 1 + length > end) RaiseNotFound(id);
  return Utf8(units + 1, length);
}

bool StringIdsBeyond16Bits() { return false; }

}  // namespace vantry::resources
