// vantry_typelib_dump FILE.tlb: prints what a type library reader sees in FILE as plain text, one
// line per library, type, implemented interface, member and parameter, and for a dual interface
// its vtable half too. The same source is built against our runtime on Linux and against
// oleaut32 on Windows, so the two platforms' readings of the same IDL can be compared line by
// line (tests/windows/typelib-cross-check). Offsets are given in vtable slots, so 32- and 64-bit
// readings compare too. Exit code 0, or 1 when the file cannot be read.
#include <cstdio>
#include <string>

#include "vantry/com.h"

namespace {

// Takes ownership of text and frees it, so a caller passes in a BSTR it owns and must not use it
// afterwards. Null gives the empty string. Each unit from 0x80 up becomes one '?', which keeps the
// output plain ASCII.
std::string Narrow(BSTR text) {
  std::string result;
  for (UINT i = 0; text != nullptr && i < SysStringLen(text); ++i) {
    const auto unit = static_cast<unsigned>(text[i]);
    result += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  SysFreeString(text);
  return result;
}

std::string Hex(unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%lX", value);
  return text;
}

std::string GuidText(const GUID& guid) {
  char text[40];
  // The first two bytes of Data4 form the fourth group and the other six the last. That makes 38
  // characters with braces and dashes, so 40 leave room for the terminator.
  std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return text;
}

// Peels one VT_PTR level per call and adds its star on the way back: a pointer to a pointer to a
// BSTR (vt 8) gives "vt8**". A user-defined type shows just its vt number, without the name of the
// type it refers to.
std::string TypeText(const TYPEDESC& type) {
  if (type.vt == VT_PTR && type.lptdesc != nullptr) return TypeText(*type.lptdesc) + "*";
  return "vt" + std::to_string(type.vt);
}

// The result starts with a space because it is appended directly to the parameter's line, and is
// empty when there is no default. A boolean prints its raw value, so a true default reads "
// default vt11 -1".
std::string DefaultText(const PARAMDESC& param) {
  if ((param.wParamFlags & PARAMFLAG_FHASDEFAULT) == 0 || param.pparamdescex == nullptr) return "";
  const VARIANT& value = param.pparamdescex->varDefaultValue;
  std::string text = " default vt" + std::to_string(value.vt) + " ";
  switch (value.vt) {
    case VT_BOOL:
      return text + std::to_string(value.boolVal);
    case VT_I2:
      return text + std::to_string(value.iVal);
    case VT_I4:
      return text + std::to_string(value.lVal);
    // This string still belongs to the FUNCDESC, so it is read in place; Narrow would free it.
    case VT_BSTR: {
      std::string quoted = "\"";
      for (UINT i = 0; value.bstrVal != nullptr && i < SysStringLen(value.bstrVal); ++i) {
        quoted += static_cast<char>(value.bstrVal[i]);
      }
      return text + quoted + "\"";
    }
    default:
      return text + "?";
  }
}

// MEMBERID_NIL asks for the name of the type itself, any other id for that of a member. A failed
// lookup gives "?", which differs from an empty name.
std::string Name(ITypeInfo* info, MEMBERID id) {
  BSTR name = nullptr;
  if (FAILED(info->GetDocumentation(id, &name, nullptr, nullptr, nullptr))) return "?";
  return Narrow(name);
}

void PrintType(ITypeInfo* info, const std::string& indent);

// info has to be the type info that f came from, since the member id is looked up in it. Every
// BSTR that GetNames stores is freed once: by Narrow when it is printed, or by the loop at the
// end.
void PrintFunction(ITypeInfo* info, const FUNCDESC& f, const std::string& indent) {
  BSTR names[32] = {};
  UINT count = 0;
  info->GetNames(f.memid, names, 32, &count);
  // oVft is a byte offset: 56 in a 64-bit reading and 28 in a 32-bit one both print as slot 7.
  std::printf(
      "%sfunc %s %s invkind %d funckind %d callconv %d slot %d params %d optional %d "
      "flags %s result %s\n",
      indent.c_str(), Hex(static_cast<unsigned long>(f.memid)).c_str(),
      count > 0 ? Narrow(names[0]).c_str() : "?", f.invkind, f.funckind, f.callconv,
      static_cast<int>(f.oVft / static_cast<SHORT>(sizeof(void*))), f.cParams, f.cParamsOpt,
      Hex(f.wFuncFlags).c_str(), TypeText(f.elemdescFunc.tdesc).c_str());
  for (SHORT i = 0; i < f.cParams; ++i) {
    const ELEMDESC& p = f.lprgelemdescParam[i];
    // names[0] is the member itself, so parameter i has its name at i + 1. GetNames may return
    // fewer names than there are parameters; the rest print "-".
    const UINT at = static_cast<UINT>(i) + 1;
    std::printf("%s  param %s %s flags %s%s\n", indent.c_str(),
                at < count ? Narrow(names[at]).c_str() : "-", TypeText(p.tdesc).c_str(),
                Hex(p.paramdesc.wParamFlags).c_str(), DefaultText(p.paramdesc).c_str());
  }
  // Names past the last parameter were not printed, so Narrow has not freed them.
  for (UINT i = static_cast<UINT>(f.cParams) + 1; i < count; ++i) SysFreeString(names[i]);
}

void PrintType(ITypeInfo* info, const std::string& indent) {
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) {
    std::printf("%s(no type attributes)\n", indent.c_str());
    return;
  }
  std::printf("%stype %s kind %d flags %s version %d.%d funcs %d impltypes %d vft-slots %d %s\n",
              indent.c_str(), Name(info, MEMBERID_NIL).c_str(), attr->typekind,
              Hex(attr->wTypeFlags).c_str(), attr->wMajorVerNum, attr->wMinorVerNum, attr->cFuncs,
              attr->cImplTypes,
              static_cast<int>(attr->cbSizeVft / static_cast<WORD>(sizeof(void*))),
              GuidText(attr->guid).c_str());
  for (UINT i = 0; i < attr->cImplTypes; ++i) {
    HREFTYPE ref = 0;
    ITypeInfo* impl = nullptr;
    INT flags = 0;
    info->GetImplTypeFlags(i, &flags);
    // The reference handle has a meaning only for the type info that gave it, so the same info
    // resolves it. impl is a new reference, released once its name is printed.
    if (SUCCEEDED(info->GetRefTypeOfImplType(i, &ref)) &&
        SUCCEEDED(info->GetRefTypeInfo(ref, &impl))) {
      std::printf("%s  implements %s flags %d\n", indent.c_str(), Name(impl, MEMBERID_NIL).c_str(),
                  flags);
      impl->Release();
    } else {
      std::printf("%s  implements ? (unreadable)\n", indent.c_str());
    }
  }
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    FUNCDESC* f = nullptr;
    if (FAILED(info->GetFuncDesc(i, &f))) continue;
    PrintFunction(info, *f, indent + "  ");
    info->ReleaseFuncDesc(f);
  }
  // Worked out here because attr must not be read after ReleaseTypeAttr.
  const bool dual_dispatch =
      attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL) != 0;
  info->ReleaseTypeAttr(attr);
  if (!dual_dispatch) return;
  HREFTYPE ref = 0;
  ITypeInfo* half = nullptr;
  // Index -1 asks a dual interface for its other half. That half is a TKIND_INTERFACE, so the
  // recursive call below stops at the test above and does not come back here.
  const HRESULT status = info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref);
  if (FAILED(status) || FAILED(info->GetRefTypeInfo(ref, &half))) {
    std::printf("%s  vtable half: none (%s)\n", indent.c_str(),
                Hex(static_cast<unsigned long>(status)).c_str());
    return;
  }
  std::printf("%s  vtable half:\n", indent.c_str());
  PrintType(half, indent + "    ");
  half->Release();
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong argument count exits with 2, apart from the 1 of an unreadable library.
  if (argc != 2) {
    std::fprintf(stderr, "usage: vantry_typelib_dump FILE.tlb\n");
    return 2;
  }
  std::basic_string<OLECHAR> path;
  for (const char* c = argv[1]; *c != '\0'; ++c) path += static_cast<OLECHAR>(*c);
  ITypeLib* lib = nullptr;
  if (FAILED(LoadTypeLib(path.c_str(), &lib))) {
    std::fprintf(stderr, "vantry_typelib_dump: cannot read %s\n", argv[1]);
    return 1;
  }
  TLIBATTR* attr = nullptr;
  lib->GetLibAttr(&attr);
  BSTR name = nullptr;
  BSTR help = nullptr;
  // Index -1 means the library itself instead of one of its types. Narrow frees both strings as
  // the line is printed.
  lib->GetDocumentation(-1, &name, &help, nullptr, nullptr);
  std::printf("library %s version %d.%d lcid %lu flags %s help \"%s\" %s\n", Narrow(name).c_str(),
              attr->wMajorVerNum, attr->wMinorVerNum, static_cast<unsigned long>(attr->lcid),
              Hex(attr->wLibFlags).c_str(), Narrow(help).c_str(), GuidText(attr->guid).c_str());
  lib->ReleaseTLibAttr(attr);
  for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
    ITypeInfo* info = nullptr;
    if (FAILED(lib->GetTypeInfo(i, &info))) continue;
    PrintType(info, "");
    info->Release();
  }
  lib->Release();
  return 0;
}
