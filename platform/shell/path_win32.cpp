// PathFileExistsA of shlwapi.dll, bound by name on first use. The caller's UTF-8 text goes to
// it in the system code page only where that code page holds the name exactly: a best-fit
// conversion would make "Ωmega" ask after "Omega", and "not found" for a file that is there
// leads an open-or-create to create over it. Other names go to the wide routine, and paths of
// MAX_PATH characters or more to the system's attribute query in their "\\?\" form.
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "platform/runtime/text.h"
#include "platform/runtime/win32_path.h"
#include "platform/shell/path.h"

namespace vantry::shell {
namespace {

constexpr std::string_view kSource = "PathFileExistsA";
constexpr std::int32_t kEntryPointNotFound = 453;  // the runtime's "Can't find DLL entry point"

using NarrowRoutine = BOOL(WINAPI*)(LPCSTR);
using WideRoutine = BOOL(WINAPI*)(LPCWSTR);

struct Routines {
  NarrowRoutine narrow = nullptr;
  WideRoutine wide = nullptr;
};

// The routine `name` of `library` as a `Pointer`, or null.
template <typename Pointer>
Pointer Routine(HMODULE library, const char* name) {
  // Through the generic function type, which converts to any other without a warning.
  return reinterpret_cast<Pointer>(reinterpret_cast<void (*)()>(::GetProcAddress(library, name)));
}

// Binds both routines once per process; a failure raises on every call, so a library that
// cannot be loaded fails each existence test and nothing else.
const Routines& Bound() {
  static const Routines routines = [] {
    Routines bound;
    HMODULE library = ::LoadLibraryExW(L"shlwapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) library = ::LoadLibraryW(L"shlwapi.dll");
    if (library != nullptr) {
      bound.narrow = Routine<NarrowRoutine>(library, "PathFileExistsA");
      bound.wide = Routine<WideRoutine>(library, "PathFileExistsW");
    }
    return bound;
  }();
  if (routines.narrow == nullptr || routines.wide == nullptr) {
    const bool loaded = ::GetModuleHandleW(L"shlwapi.dll") != nullptr;
    throw runtime::RaisedError(loaded ? kEntryPointNotFound : runtime::kFileNotFound,
                               std::string(kSource),
                               loaded ? "Can't find DLL entry point PathFileExistsA in shlwapi.dll"
                                      : "File not found: shlwapi.dll");
  }
  return routines;
}

// `text` in the system code page, or false when some character has no exact form there.
bool ToCodePage(const std::u16string& text, std::string* out) {
  const auto* wide = reinterpret_cast<const wchar_t*>(text.c_str());
  BOOL defaulted = FALSE;
  const int bytes = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, nullptr, 0,
                                          nullptr, &defaulted);
  if (bytes <= 0 || defaulted) return false;
  out->resize(static_cast<std::size_t>(bytes));
  if (::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, out->data(), bytes, nullptr,
                            &defaulted) != bytes ||
      defaulted) {
    return false;
  }
  out->pop_back();  // the NUL the conversion wrote
  // Code pages with no best-fit table map some characters without telling: only a round trip
  // proves the name exact.
  const int units =
      ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, out->c_str(), -1, nullptr, 0);
  std::u16string again(static_cast<std::size_t>(units > 0 ? units : 1), u'\0');
  if (units <= 0 ||
      ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, out->c_str(), -1,
                            reinterpret_cast<wchar_t*>(again.data()), units) != units) {
    return false;
  }
  again.pop_back();
  return again == text;
}

}  // namespace

int PathFileExistsA(const char* path) {
  const Routines& routines = Bound();
  if (path == nullptr || *path == '\0') return 0;
  const std::u16string wide = runtime::Utf8ToUtf16(path);
  // The shell's routines see no further than MAX_PATH characters; the system's own attribute
  // query reaches a longer path in its "\\?\" form.
  if (wide.size() >= MAX_PATH) {
    return ::GetFileAttributesW(runtime::SystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  std::string narrow;
  if (ToCodePage(wide, &narrow)) return routines.narrow(narrow.c_str()) ? 1 : 0;
  return routines.wide(reinterpret_cast<const wchar_t*>(wide.c_str())) ? 1 : 0;
}

}  // namespace vantry::shell
