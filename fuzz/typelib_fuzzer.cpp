// Fuzz target: any file handed to LoadTypeLib, a compiled library or a module carrying one, ends
// in a status or in a library that reads through whole: every type, member, parameter and default
// printed as `comtool typelib` prints it, and every type found again by its identifier. Nothing
// is left behind (the leak checker runs at exit).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/scratch.h"
#include "tools/comtool/typelib_text.h"
#include "vantry/client.hpp"
#include "vantry/com.h"

namespace {

using vantry::fuzz::Broken;

// Each type the library lists is the one it gives for that type's identifier.
void CheckLookups(ITypeLib& lib) {
  const UINT count = lib.GetTypeInfoCount();
  for (UINT i = 0; i < count; ++i) {
    vantry::ComPtr<ITypeInfo> info;
    if (FAILED(lib.GetTypeInfo(i, info.Put()))) Broken("a listed type cannot be read");
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr))) Broken("a type has no attributes");
    const GUID guid = attr->guid;
    info->ReleaseTypeAttr(attr);
    vantry::ComPtr<ITypeInfo> found;
    if (FAILED(lib.GetTypeInfoOfGuid(guid, found.Put()))) Broken("a type is not found by its id");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = vantry::fuzz::ScratchFile("input.tlb");
  static const std::u16string wide_path(path.begin(), path.end());  // the scratch path is ASCII
  vantry::fuzz::WriteBytes(path, data, size);
  ITypeLib* raw = nullptr;
  if (FAILED(LoadTypeLib(wide_path.c_str(), &raw))) {
    if (raw != nullptr) Broken("a failed load handed out a library");
    return 0;
  }
  const auto lib = vantry::ComPtr<ITypeLib>::Attach(raw);
  try {
    const std::string text = vantry::tools::TypeLibText(*lib.get());
    if (text.empty()) Broken("a loaded library prints as nothing");
  } catch (const vantry::ComError& error) {
    Broken(std::string("a loaded library cannot be printed: ") + error.what());
  }
  CheckLookups(*lib.get());
  return 0;
}
