// Owned VARIANTs, errors from EXCEPINFO and shared texts for the shell tools.
#include "tools/common/com_client.h"

#include <filesystem>

namespace vantry::tools {

ComError ErrorFromExcepInfo(HRESULT status, EXCEPINFO& info) {
  if (status != DISP_E_EXCEPTION) return ComError(status, {}, {});
  if (info.pfnDeferredFillIn != nullptr) info.pfnDeferredFillIn(&info);
  const HRESULT member_status = info.scode != 0 ? info.scode : status;
  const Bstr source = Bstr::Attach(info.bstrSource);
  const Bstr description = Bstr::Attach(info.bstrDescription);
  const Bstr help_file = Bstr::Attach(info.bstrHelpFile);  // not reported, but freed all the same
  info = {};
  return ComError(member_status, source.str(), description.str());
}

std::string RegistryPath() {
  char* user = nullptr;
  if (FAILED(ComRegGetScopePath(COM_REG_USER, &user))) return "the component registry";
  std::string result(user);
  CoTaskMemFree(user);
  char* system = nullptr;
  if (SUCCEEDED(ComRegGetScopePath(COM_REG_SYSTEM, &system)) && result != system) {
    result += " or " + std::string(system);
  }
  CoTaskMemFree(system);
  return result;
}

std::string ModuleFile() {
  std::error_code failed;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
  // The installed layout first, then the build this program came from.
  const std::filesystem::path candidates[] = {program.parent_path() / VANTRY_TOOL_TO_MODULE,
                                              VANTRY_BUILT_MODULE};
  for (const std::filesystem::path& candidate : candidates) {
    const std::filesystem::path real = std::filesystem::canonical(candidate, failed);
    if (!failed) return real.string();
  }
  return "Vantry.so";
}

std::string QuotedText(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

Variant::Variant(Variant&& other) noexcept : value_(other.value_) { VariantInit(&other.value_); }

Variant Variant::Text(std::string_view text) {
  Variant v;
  v.value_.vt = VT_BSTR;
  v.value_.bstrVal = Bstr(text).Detach();
  return v;
}

Variant Variant::Bool(bool value) {
  Variant v;
  v.value_.vt = VT_BOOL;
  v.value_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

std::string Variant::AsText() const {
  Variant text;
  const HRESULT status = VariantChangeType(text.get(), &value_, 0, VT_BSTR);
  if (FAILED(status)) throw ComError(status, {}, "the result is not a text");
  return ToUtf8(text.get()->bstrVal);
}

}  // namespace vantry::tools
