// LoadTypeLib, LoadRegTypeLib, RegisterTypeLib and UnRegisterTypeLib, and the registry keys of a
// type library. Part of platform/com. A file is read whole on each load; nothing is cached here.
#include "platform/com/typelib_api.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "platform/com/boundary.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/guid_text.h"
#include "platform/com/registry_store.h"
#include "platform/com/typelib_binary.h"
#include "platform/com/typelib_objects.h"
#include "platform/resources/resources.h"
#include "platform/runtime/raised_error.h"
#include "vantry/com_api.h"

namespace vantry::com {

namespace {

// The proxy class registered for automation interfaces, as the platform names it.
constexpr std::string_view kAutomationProxy = "{00020424-0000-0000-C000-000000000046}";

// Lower case without padding or prefix: 10 gives "a" and 0 gives "0". Registry lookups rely on
// this exact spelling for versions and language ids.
std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// "/lib/a.tlb" gives "/lib", "/a.tlb" gives "/" and a bare "a.tlb" gives ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Both parts are hexadecimal, so version 1.10 is written "1.a".
std::string VersionText(WORD major, WORD minor) { return Hex(major) + "." + Hex(minor); }

std::string TypeLibVersionKey(const GUID& libid, WORD major, WORD minor) {
  return "TypeLib\\" + GuidToString(libid) + "\\" + VersionText(major, minor);
}

// Tells the two accepted formats apart by the leading magic bytes: a compiled library is used as
// it stands, anything else is opened as a module and searched for the embedded resource. Both ways
// end in the same Decode call.
ITypeLib* LoadTypeLibFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) Fail(TYPE_E_CANTLOADLIBRARY);
  std::string head(typelib::kMagic.size(), '\0');
  file.read(head.data(), static_cast<std::streamsize>(head.size()));
  std::string bytes;
  // A file shorter than the magic leaves the stream in a failed state and takes the module path
  // too.
  if (file && head == typelib::kMagic) {
    // The magic has already been consumed from the stream, so it is put back in front of the rest.
    bytes = head + std::string(std::istreambuf_iterator<char>(file), {});
    if (file.bad()) Fail(TYPE_E_CANTLOADLIBRARY);
  } else {
    file.close();
    std::optional<std::string_view> resource;
    resources::ResourceSet set;
    try {
      set = resources::ResourceSet::FromFile(path);
    } catch (const runtime::RaisedError&) {
      // A file that is neither format is reported with the same status as one that cannot be
      // opened.
      Fail(TYPE_E_CANTLOADLIBRARY);
    }
    resource = set.Find(resources::kTypeLibType, 1, resources::kNeutral);
    if (!resource) Fail(TYPE_E_CANTLOADLIBRARY);
    // Copied, because `set` ends with this branch while the bytes are decoded after it.
    bytes.assign(*resource);
  }
  return typelib::NewTypeLib(std::make_shared<const typelib::Library>(typelib::Decode(bytes)));
}

std::string TypeLibPathKey(const TLIBATTR& attr) {
  return TypeLibVersionKey(attr.guid, attr.wMajorVerNum, attr.wMinorVerNum) + "\\" +
         Hex(attr.lcid) + "\\linux64";
}

// Changes only `data`; saving is left to the caller, which in RegisterTypeLib is UpdateRegistry.
// Failed calls on the library leave through Check.
void AddTypeLibKeys(ITypeLib* lib, const std::string& path, std::string help_dir,
                    RegistryData& data) {
  TLIBATTR* raw_attr = nullptr;
  Check(lib->GetLibAttr(&raw_attr));
  const HeldLibAttr attr(lib, raw_attr);
  UniqueBstr name;
  UniqueBstr help;
  Check(lib->GetDocumentation(-1, name.out(), help.out(), nullptr, nullptr));
  const std::string libid = GuidToString(attr->guid);
  const std::string version = VersionText(attr->wMajorVerNum, attr->wMinorVerNum);
  const std::string key = TypeLibVersionKey(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum);
  if (help_dir.empty()) help_dir = FolderOf(path);
  // The library's help string serves as its display text, with its name as the fallback when there
  // is none.
  data.SetValue(key, "", BstrToUtf8(help.get() != nullptr ? help.get() : name.get()));
  data.SetValue(TypeLibPathKey(*attr.get()), "", path);
  // The disk image flag is masked out and the rest is written in decimal: flags 0xA are stored as
  // "2".
  data.SetValue(key + "\\FLAGS", "", std::to_string(attr->wLibFlags & ~LIBFLAG_FHASDISKIMAGE));
  data.SetValue(key + "\\HELPDIR", "", help_dir);

  for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
    TYPEKIND kind;
    Check(lib->GetTypeInfoType(i, &kind));
    // Only interfaces and dispinterfaces get an Interface key; enums, records, coclasses and other
    // kinds are passed over.
    if (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH) continue;
    ITypeInfo* raw_info = nullptr;
    Check(lib->GetTypeInfo(i, &raw_info));
    const Ref<ITypeInfo> info(raw_info);
    TYPEATTR* raw_type_attr = nullptr;
    Check(info->GetTypeAttr(&raw_type_attr));
    const HeldTypeAttr type_attr(info.get(), raw_type_attr);
    UniqueBstr type_name;
    Check(info->GetDocumentation(MEMBERID_NIL, type_name.out(), nullptr, nullptr, nullptr));
    const std::string interface_key = "Interface\\" + GuidToString(type_attr->guid);
    // Drops what an earlier registration left under this interface, so no stale subkeys remain.
    // The library registered last therefore owns the key, which is why RemoveTypeLibKeys checks
    // the owner before deleting one.
    data.DeleteTree(interface_key);
    data.SetValue(interface_key, "", BstrToUtf8(type_name.get()));
    data.SetValue(interface_key + "\\ProxyStubClsid32", "", kAutomationProxy);
    data.SetValue(interface_key + "\\TypeLib", "", libid);
    data.SetValue(interface_key + "\\TypeLib", "Version", version);
  }
}

bool RemoveTypeLibKeys(const GUID& libid, WORD major, WORD minor, RegistryData& data) {
  const std::string libid_text = GuidToString(libid);
  const std::string version = VersionText(major, minor);
  // The version key decides the result: when it is absent, nothing else is touched.
  if (!data.DeleteTree(TypeLibVersionKey(libid, major, minor))) return false;
  // The library's own key goes only with its last version, so other registered versions stay
  // intact.
  if (data.SubKeys("TypeLib\\" + libid_text).empty()) data.DeleteTree("TypeLib\\" + libid_text);
  for (const std::string& iid : data.SubKeys("Interface")) {
    const std::string key = "Interface\\" + iid;
    const std::optional<std::string> owner = data.GetValue(key + "\\TypeLib", "");
    const std::optional<std::string> owner_version = data.GetValue(key + "\\TypeLib", "Version");
    const std::optional<GUID> owner_id = owner ? ParseGuid(*owner) : std::nullopt;
    // The owner is compared as a parsed GUID, so its spelling in the registry doesn't matter, but
    // the version must match the text AddTypeLibKeys wrote. An interface without a readable owner,
    // or since claimed by another library or version, is kept.
    if (owner_id && SameGuid(*owner_id, libid) && owner_version == version) data.DeleteTree(key);
  }
  return true;
}

}  // namespace vantry::com

extern "C" {

HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib** lib) {
  using namespace vantry::com;
  // The output is set to null before any other check, so a caller that passed a valid pointer
  // never sees a stale one after a failure.
  if (lib == nullptr) return E_POINTER;
  *lib = nullptr;
  if (path == nullptr) return E_INVALIDARG;
  return Guard([&] {
    *lib = LoadTypeLibFile(WideToUtf8(path));
    return S_OK;
  });
}

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib) {
  using namespace vantry::com;
  if (lib == nullptr) return E_POINTER;
  *lib = nullptr;
  return Guard([&] {
    const RegistryData data = ReadRegistry();
    // As the platform does: the same major version with the highest minor at least `minor`,
    // since a later minor version only adds to what the earlier one described.
    const std::string libkey = "TypeLib\\" + GuidToString(libid);
    std::optional<WORD> best;
    for (const std::string& version : data.SubKeys(libkey)) {
      unsigned found_major = 0, found_minor = 0;
      char end = 0;
      // The extra %c catches trailing characters: "1.2x" yields three conversions and is refused.
      // Formatting the numbers again and comparing also refuses spellings that sscanf accepts but
      // registration doesn't write, such as "01.2" or "1.A". The 0xFFFF limit comes before the
      // cast, so a large minor can't be cut down to a matching one.
      if (std::sscanf(version.c_str(), "%x.%x%c", &found_major, &found_minor, &end) != 2 ||
          found_major != major || found_minor < minor || found_minor > 0xFFFF ||
          VersionText(major, static_cast<WORD>(found_minor)) != version) {
        continue;
      }
      const std::string key = libkey + "\\" + version;
      // A version counts only if it names a file for the requested language or for the neutral
      // language 0; otherwise a lower minor that has one can still win.
      if (!data.GetValue(key + "\\" + Hex(lcid) + "\\linux64", "") &&
          !data.GetValue(key + "\\0\\linux64", "")) {
        continue;
      }
      // Compared as numbers, not text: a request for 1.2 with 1.1, 1.3 and 1.a registered picks
      // 1.a, minor 10.
      if (!best || found_minor > *best) best = static_cast<WORD>(found_minor);
    }
    if (!best) return TYPE_E_LIBNOTREGISTERED;
    const std::string key = TypeLibVersionKey(libid, major, *best);
    std::optional<std::string> path = data.GetValue(key + "\\" + Hex(lcid) + "\\linux64", "");
    // One of the two lookups must succeed, since the loop accepted this version from the same
    // `data` by the same test.
    if (!path) path = data.GetValue(key + "\\0\\linux64", "");
    *lib = LoadTypeLibFile(*path);
    return S_OK;
  });
}

HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR path, LPCOLESTR help_dir) {
  using namespace vantry::com;
  if (lib == nullptr || path == nullptr) return E_INVALIDARG;
  return Guard([&] {
    try {
      UpdateRegistry([&](RegistryData& data) {
        AddTypeLibKeys(lib, WideToUtf8(path), WideToUtf8(help_dir), data);
      });
    } catch (const ComError& error) {
      // Failures to describe the library pass as they are; the registry's own become ours.
      const HRESULT status = error.status();
      if (status == REGDB_E_WRITEREGDB || status == REGDB_E_READREGDB) {
        return TYPE_E_REGISTRYACCESS;
      }
      // Goes on to the enclosing Guard with its status unchanged.
      throw;
    }
    return S_OK;
  });
}

// The language and system arguments are ignored: the whole version key is deleted, with every
// language under it.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID, SYSKIND) {
  using namespace vantry::com;
  return Guard([&] {
    // Set inside the update callback and read after it, to tell a missing version from a completed
    // removal.
    bool removed = false;
    UpdateRegistry(
        [&](RegistryData& data) { removed = RemoveTypeLibKeys(libid, major, minor, data); });
    return removed ? S_OK : TYPE_E_LIBNOTREGISTERED;
  });
}

}  // extern "C"
