// Long paths for the wide file routines: the "\\?\" form, made from the absolute path.
#include "platform/runtime/win32_path.h"

#include <windows.h>

#include "platform/runtime/text.h"

namespace vantry::runtime {

std::wstring SystemPath(std::string_view path) {
  const std::u16string wide = Utf8ToUtf16(path.substr(0, path.find('\0')));
  return SystemPath(std::wstring(wide.begin(), wide.end()));
}

std::wstring SystemPath(std::wstring path) {
  path.resize(std::char_traits<wchar_t>::length(path.c_str()));
  if (path.size() < MAX_PATH || path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) {
    return path;
  }
  // The "\\?\" form is taken as it is, without the usual clean-up: the full path gives it
  // backslashes only and no "." or ".." steps.
  const DWORD length = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) return path;
  std::wstring full(length, L'\0');
  const DWORD written = ::GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return path;
  full.resize(written);
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace vantry::runtime
