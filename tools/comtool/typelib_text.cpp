// A type library printed in the notation of its source.
#include "tools/comtool/typelib_text.h"

#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/com_client.h"

namespace vantry::tools {
namespace {

// Turns a failed status into a ComError that names the part being read, such as "cannot read a
// member". Success codes other than S_OK pass, because FAILED is true for negative values only.
void Check(HRESULT status, const char* what) {
  if (FAILED(status)) throw ComError(status, "typelib", std::string("cannot read ") + what);
}

// Puts the separator before a part once there is text: "in" and "out" with ", " give "in, out". No
// parts give the empty string, which callers test or avoid.
std::string Join(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : separator) + part;
  return out;
}

// The prefix, eight digits and the terminator take 11 bytes, so the buffer is large enough for
// every 32-bit value.
std::string Hex(std::uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", value);
  return buffer;
}

// The identifier without braces, as the source writes it.
std::string Uuid(const GUID& guid) {
  // The braced form is 38 characters plus a terminator, which fits in 40. StringFromGUID2 would
  // write nothing useful into a shorter buffer.
  OLECHAR text[40];
  StringFromGUID2(guid, text, 40);
  const std::u16string braced(text);
  std::string out;
  // Skips the first and last character, the braces. The rest is hexadecimal digits and hyphens, so
  // narrowing each character to char loses nothing.
  for (char16_t c : braced.substr(1, braced.size() - 2)) out += static_cast<char>(c);
  return out;
}

std::string Version(WORD major, WORD minor) {
  return "version(" + std::to_string(major) + "." + std::to_string(minor) + ")";
}

struct Documentation {
  std::string name;
  std::string help;
};

// Fetches the name and help string of member `id`, or of the type itself when `id` is
// MEMBERID_NIL. The help context and help file are requested but not kept.
Documentation TypeDocumentation(ITypeInfo& info, MEMBERID id) {
  Bstr name, help, help_file;
  DWORD context = 0;
  Check(info.GetDocumentation(id, name.Put(), help.Put(), &context, help_file.Put()), "a name");
  return {name.str(), help.str()};
}

// A HREFTYPE has meaning only for the type information it was read from, so `info` must be the
// object whose description held `ref`.
std::string ReferencedName(ITypeInfo& info, HREFTYPE ref) {
  ComPtr<ITypeInfo> referenced;
  Check(info.GetRefTypeInfo(ref, referenced.Put()), "a referenced type");
  return TypeDocumentation(*referenced.get(), MEMBERID_NIL).name;
}

// Follows pointers and arrays down to the element type and builds the name on the way back: VT_PTR
// to VT_PTR to a type IFoo gives "IFoo**". `lptdesc` and `hreftype` share storage, so `vt` must be
// tested before either is read.
std::string TypeName(ITypeInfo& info, const TYPEDESC& type) {
  switch (type.vt) {
    case VT_PTR:
      return TypeName(info, *type.lptdesc) + "*";
    case VT_SAFEARRAY:
      return "SAFEARRAY(" + TypeName(info, *type.lptdesc) + ")";
    case VT_USERDEFINED:
      return ReferencedName(info, type.hreftype);
    case VT_BSTR:
      return "BSTR";
    case VT_BOOL:
      return "VARIANT_BOOL";
    case VT_I4:
      return "long";
    case VT_INT:
      return "int";
    case VT_I2:
      return "short";
    case VT_UI1:
      return "unsigned char";
    case VT_R8:
      return "double";
    case VT_R4:
      return "float";
    case VT_ERROR:
      return "SCODE";
    case VT_VARIANT:
      return "VARIANT";
    // These two types are interface pointers already, so their names carry the star; VT_PTR to
    // VT_UNKNOWN gives "IUnknown**".
    case VT_UNKNOWN:
      return "IUnknown*";
    case VT_DISPATCH:
      return "IDispatch*";
    case VT_VOID:
      return "void";
    case VT_HRESULT:
      return "HRESULT";
    // Types without a word here are shown by number, so VT_DATE prints as "VT_7".
    default:
      return "VT_" + std::to_string(type.vt);
  }
}

// Strings are quoted and booleans printed as their stored number, so VARIANT_TRUE gives "-1".
// Other types go through a conversion to BSTR, and a value that cannot be converted shows as "?"
// instead of ending the listing.
std::string DefaultText(const VARIANT& value) {
  if (value.vt == VT_BSTR) return QuotedText(ToUtf8(value.bstrVal));
  if (value.vt == VT_BOOL) return std::to_string(value.boolVal);
  Variant text;
  if (FAILED(VariantChangeType(text.get(), &value, 0, VT_BSTR))) return "?";
  return ToUtf8(text.get()->bstrVal);
}

std::string ParameterAttributes(const PARAMDESC& param) {
  std::vector<std::string> attrs;
  const USHORT flags = param.wParamFlags;
  if (flags & PARAMFLAG_FIN) attrs.push_back("in");
  if (flags & PARAMFLAG_FOUT) attrs.push_back("out");
  if (flags & PARAMFLAG_FLCID) attrs.push_back("lcid");
  if (flags & PARAMFLAG_FRETVAL) attrs.push_back("retval");
  if (flags & PARAMFLAG_FOPT) attrs.push_back("optional");
  // `pparamdescex` is meaningful only when the flag is set, so the flag is tested first.
  if ((flags & PARAMFLAG_FHASDEFAULT) && param.pparamdescex != nullptr) {
    attrs.push_back("defaultvalue(" + DefaultText(param.pparamdescex->varDefaultValue) + ")");
  }
  // The trailing space belongs to the attribute text, so a parameter without attributes starts
  // directly with its type.
  return attrs.empty() ? "" : "[" + Join(attrs, ", ") + "] ";
}

std::string FunctionText(ITypeInfo& info, const FUNCDESC& func) {
  // GetNames returns the member's own name first and then the parameters' names, hence one entry
  // more than `cParams`.
  std::vector<BSTR> names(static_cast<size_t>(func.cParams) + 1, nullptr);
  UINT count = 0;
  Check(info.GetNames(func.memid, names.data(), static_cast<UINT>(names.size()), &count),
        "member names");
  std::vector<std::string> texts;
  // Only the first `count` entries were filled. Each BSTR belongs to the caller and is freed once
  // copied.
  for (UINT i = 0; i < count; ++i) {
    texts.push_back(ToUtf8(names[i]));
    SysFreeString(names[i]);
  }
  const Documentation doc = TypeDocumentation(info, func.memid);

  // Member ids are signed; the cast shows a negative one by its bits, so -4 prints as 0xFFFFFFFC.
  std::vector<std::string> attrs = {"id(" + Hex(static_cast<std::uint32_t>(func.memid)) + ")"};
  if (func.invkind == INVOKE_PROPERTYGET) attrs.push_back("propget");
  if (func.invkind == INVOKE_PROPERTYPUT) attrs.push_back("propput");
  if (func.invkind == INVOKE_PROPERTYPUTREF) attrs.push_back("propputref");
  if (func.wFuncFlags & FUNCFLAG_FHIDDEN) attrs.push_back("hidden");
  if (func.wFuncFlags & FUNCFLAG_FRESTRICTED) attrs.push_back("restricted");
  if (!doc.help.empty()) attrs.push_back("helpstring(" + QuotedText(doc.help) + ")");

  // Counted from the parameters' own flags, so the number agrees with the "optional" attributes
  // printed below.
  int optional = 0;
  for (SHORT i = 0; i < func.cParams; ++i) {
    if (func.lprgelemdescParam[i].paramdesc.wParamFlags & PARAMFLAG_FOPT) ++optional;
  }
  // `oVft` is an offset in bytes, so dividing by the pointer size gives the slot: 56 / 8 is slot 7
  // with 8-byte pointers, the first after IDispatch's seven.
  std::string out =
      "    // dispatch id " + Hex(static_cast<std::uint32_t>(func.memid)) + ", vtable slot " +
      std::to_string(func.oVft / static_cast<SHORT>(sizeof(void*))) + ", " +
      std::to_string(func.cParams) + " parameters (" + std::to_string(optional) + " optional)\n";
  out += "    [" + Join(attrs, ", ") + "] " + TypeName(info, func.elemdescFunc.tdesc) + " " +
         (texts.empty() ? "?" : texts[0]) + "(";
  for (SHORT i = 0; i < func.cParams; ++i) {
    const ELEMDESC& param = func.lprgelemdescParam[i];
    // Entry 0 is the member's name, so parameter i has its name at i + 1. When GetNames gave fewer
    // names, the parameter is called by its position, counted from 1: "arg1".
    const size_t name_index = static_cast<size_t>(i) + 1;
    const std::string name =
        name_index < texts.size() ? texts[name_index] : "arg" + std::to_string(i + 1);
    out += "\n        " + ParameterAttributes(param.paramdesc) + TypeName(info, param.tdesc) + " " +
           name + (i + 1 < func.cParams ? "," : "");
  }
  return out + ");\n";
}

// The words come out in table order, not bit order, and a flag that is not in the table is left
// out.
std::vector<std::string> TypeFlagWords(WORD flags) {
  const struct {
    WORD flag;
    const char* word;
  } kWords[] = {
      {TYPEFLAG_FAPPOBJECT, "appobject"},
      {TYPEFLAG_FCANCREATE, "creatable"},
      {TYPEFLAG_FHIDDEN, "hidden"},
      {TYPEFLAG_FDUAL, "dual"},
      {TYPEFLAG_FNONEXTENSIBLE, "nonextensible"},
      {TYPEFLAG_FOLEAUTOMATION, "oleautomation"},
      {TYPEFLAG_FRESTRICTED, "restricted"},
      {TYPEFLAG_FAGGREGATABLE, "aggregatable"},
      {TYPEFLAG_FDISPATCHABLE, "dispatchable"},
  };
  std::vector<std::string> words;
  for (const auto& w : kWords) {
    if (flags & w.flag) words.push_back(w.word);
  }
  return words;
}

// The source's attribute list: the flags the source can state ("creatable" is its default and
// "dispatchable" follows from the base, so both stay in the comment line only).
std::vector<std::string> SourceAttributes(const TYPEATTR& attr, const Documentation& doc) {
  std::vector<std::string> attrs = {"uuid(" + Uuid(attr.guid) + ")",
                                    Version(attr.wMajorVerNum, attr.wMinorVerNum)};
  if (!doc.help.empty()) attrs.push_back("helpstring(" + QuotedText(doc.help) + ")");
  for (const std::string& word : TypeFlagWords(attr.wTypeFlags)) {
    if (word != "creatable" && word != "dispatchable") attrs.push_back(word);
  }
  // "noncreatable" is the one attribute derived from a flag that is absent. It is limited to
  // classes, since an interface without the flag is nothing unusual.
  if (attr.typekind == TKIND_COCLASS && !(attr.wTypeFlags & TYPEFLAG_FCANCREATE)) {
    attrs.push_back("noncreatable");
  }
  return attrs;
}

std::string KindText(TYPEKIND kind, WORD flags) {
  switch (kind) {
    case TKIND_DISPATCH:
      return (flags & TYPEFLAG_FDUAL) ? "dual interface" : "dispatch interface";
    case TKIND_INTERFACE:
      return "interface";
    case TKIND_COCLASS:
      return "class";
    default:
      return "type kind " + std::to_string(kind);
  }
}

// The vtable half of a dual interface, or null for any other type.
ComPtr<ITypeInfo> VtableHalf(ITypeInfo& info, const TYPEATTR& attr) {
  ComPtr<ITypeInfo> half;
  // The null result tells TypeText to print the listed type itself.
  if (attr.typekind != TKIND_DISPATCH || !(attr.wTypeFlags & TYPEFLAG_FDUAL)) return half;
  HREFTYPE ref = 0;
  // Index -1 is the special index by which the dispatch half of a dual interface refers to its
  // vtable half; ordinary indexes start at 0.
  Check(info.GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), "a dual interface's vtable half");
  Check(info.GetRefTypeInfo(ref, half.Put()), "a dual interface's vtable half");
  return half;
}

// A dual interface is printed as declared, which is its vtable half: its dispatch half lists
// IUnknown's and IDispatch's members too, as dispatch members.
std::string TypeText(ITypeInfo& listed) {
  TYPEATTR* listed_attr = nullptr;
  Check(listed.GetTypeAttr(&listed_attr), "a type's attributes");
  // The kind is kept from the listed type, because the vtable half calls itself a plain interface
  // and the heading would lose the word "dual".
  const TYPEKIND kind = listed_attr->typekind;
  const ComPtr<ITypeInfo> half = VtableHalf(listed, *listed_attr);
  // Attributes must go back to the object that gave them, so this happens before `info` may stand
  // for the other half.
  listed.ReleaseTypeAttr(listed_attr);
  // `info` is only a reference; `half` holds the vtable half alive until the function returns.
  ITypeInfo& info = half ? *half.get() : listed;
  TYPEATTR* attr = nullptr;
  Check(info.GetTypeAttr(&attr), "a type's attributes");
  const Documentation doc = TypeDocumentation(info, MEMBERID_NIL);
  const std::vector<std::string> flags = TypeFlagWords(attr->wTypeFlags);
  std::string out = "  // " + KindText(kind, attr->wTypeFlags) + " " + doc.name +
                    "; flags: " + (flags.empty() ? "none" : Join(flags, " "));
  // The table size is in bytes, so 96 with 8-byte pointers is 12 slots. A class has no vtable of
  // its own, so the count is omitted.
  if (attr->typekind != TKIND_COCLASS) {
    out += "; " + std::to_string(attr->cbSizeVft / sizeof(void*)) + " vtable slots";
  }
  out += "\n  [" + Join(SourceAttributes(*attr, doc), ", ") + "]\n";

  if (attr->typekind == TKIND_COCLASS) {
    out += "  coclass " + doc.name + " {\n";
    // For a class, the implemented types are its interfaces, each with flags that tell the default
    // one and the event sources apart.
    for (UINT i = 0; i < attr->cImplTypes; ++i) {
      HREFTYPE ref = 0;
      INT impl_flags = 0;
      Check(info.GetRefTypeOfImplType(i, &ref), "an implemented interface");
      Check(info.GetImplTypeFlags(i, &impl_flags), "an implemented interface's flags");
      std::vector<std::string> impl_attrs;
      if (impl_flags & IMPLTYPEFLAG_FDEFAULT) impl_attrs.push_back("default");
      if (impl_flags & IMPLTYPEFLAG_FSOURCE) impl_attrs.push_back("source");
      if (impl_flags & IMPLTYPEFLAG_FRESTRICTED) impl_attrs.push_back("restricted");
      out += "    " + (impl_attrs.empty() ? "" : "[" + Join(impl_attrs, ", ") + "] ") +
             "interface " + ReferencedName(info, ref) + ";\n";
    }
  } else {
    std::string base;
    // For an interface, implemented type 0 is its base. A root interface such as IUnknown has none
    // and is printed without the colon.
    if (attr->cImplTypes > 0) {
      HREFTYPE ref = 0;
      Check(info.GetRefTypeOfImplType(0, &ref), "the base interface");
      base = " : " + ReferencedName(info, ref);
    }
    out += "  interface " + doc.name + base + " {\n";
    for (UINT i = 0; i < attr->cFuncs; ++i) {
      FUNCDESC* func = nullptr;
      Check(info.GetFuncDesc(i, &func), "a member");
      // FunctionText reads the description in place, so it is released only after the text is
      // made.
      out += FunctionText(info, *func);
      info.ReleaseFuncDesc(func);
    }
  }
  // `attr` supplies the counts and kind used above, so it is released last.
  info.ReleaseTypeAttr(attr);
  return out + "  };\n";
}

}  // namespace

std::string TypeLibText(ITypeLib& lib) {
  TLIBATTR* attr = nullptr;
  Check(lib.GetLibAttr(&attr), "the library's attributes");
  Bstr name, help, help_file;
  DWORD context = 0;
  // Index -1 asks for the documentation of the library itself instead of one of its types.
  Check(lib.GetDocumentation(-1, name.Put(), help.Put(), &context, help_file.Put()),
        "the library's name");
  std::vector<std::string> attrs = {"uuid(" + Uuid(attr->guid) + ")",
                                    Version(attr->wMajorVerNum, attr->wMinorVerNum),
                                    "lcid(" + std::to_string(attr->lcid) + ")"};
  if (help.size() > 0) attrs.push_back("helpstring(" + QuotedText(help.str()) + ")");
  if (help_file.size() > 0) attrs.push_back("helpfile(" + QuotedText(help_file.str()) + ")");
  if (attr->wLibFlags & LIBFLAG_FRESTRICTED) attrs.push_back("restricted");
  if (attr->wLibFlags & LIBFLAG_FCONTROL) attrs.push_back("control");
  if (attr->wLibFlags & LIBFLAG_FHIDDEN) attrs.push_back("hidden");
  std::string out = "[" + Join(attrs, ", ") + "]\nlibrary " + name.str() + " {\n";
  // The heading was the last use of the attributes; the types below are read through their own
  // ITypeInfo.
  lib.ReleaseTLibAttr(attr);

  const UINT count = lib.GetTypeInfoCount();
  for (UINT i = 0; i < count; ++i) {
    ComPtr<ITypeInfo> info;
    Check(lib.GetTypeInfo(i, info.Put()), "a type");
    // A blank line separates types but does not precede the first. Each type's reference is
    // dropped at the end of its turn.
    out += (i == 0 ? "" : "\n") + TypeText(*info.get());
  }
  return out + "};\n";
}

}  // namespace vantry::tools
