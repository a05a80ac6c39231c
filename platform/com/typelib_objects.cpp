// ITypeLib and ITypeInfo over a typelib::Library, and the built-in descriptions of IUnknown and
// IDispatch that interfaces derive from. Part of platform/com. Descriptions handed out are
// allocated per call and kept by the type info until the matching Release*Desc; a library hands
// out one type info per type, which keeps the members the dispatch describes once.
#include "platform/com/typelib_objects.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/com/boundary.h"
#include "platform/com/bstr.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/guid_text.h"
#include "platform/com/member_table.h"
#include "platform/runtime/text.h"
#include "vantry/com_api.h"

namespace vantry::com::typelib {

namespace {

// The library that holds the built-in base interfaces: IUnknown at 0, IDispatch at 1.
std::shared_ptr<const Library> BuiltIns() {
  static const std::shared_ptr<const Library> built_ins = [] {
    auto lib = std::make_shared<Library>();
    lib->name = "stdole";
    lib->help = "OLE Automation";
    lib->guid = {0x00020430, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    lib->major = 2;
    TypeEntry unknown;
    unknown.name = "IUnknown";
    unknown.guid = IID_IUnknown;
    unknown.vtable_slots = 3;
    TypeEntry dispatch;
    dispatch.name = "IDispatch";
    dispatch.guid = IID_IDispatch;
    dispatch.base = kBaseIUnknown;
    dispatch.vtable_slots = 7;
    lib->types = {unknown, dispatch};
    return lib;
  }();
  return built_ins;
}

bool SameName(std::u16string_view a, std::string_view b) {
  return runtime::LowerCase(runtime::Utf16ToUtf8(a)) == runtime::LowerCase(b);
}

// The TYPEDESC of `type`; what it points to is written to `inner` (room for two: a reference to
// a safe array points to the array's description, which points to its element's).
TYPEDESC Describe(const Type& type, TYPEDESC* inner) {
  TYPEDESC base{};
  if ((type.base & VT_ARRAY) != 0) {
    inner[1].vt = static_cast<VARTYPE>(type.base & ~VT_ARRAY);
    base.vt = VT_SAFEARRAY;
    base.lptdesc = &inner[1];
  } else {
    base.vt = type.base;
  }
  if (!type.by_ref) return base;
  inner[0] = base;
  TYPEDESC desc{};
  desc.lptdesc = &inner[0];
  desc.vt = VT_PTR;
  return desc;
}

void FillDefault(const DefaultValue& value, VARIANT& v) {
  VariantInit(&v);
  switch (value.vt) {
    case VT_BSTR:
      v.bstrVal = NewBstrFromUtf8(value.text);
      break;
    case VT_R8:
      v.dblVal = value.real;
      break;
    case VT_R4:
      v.fltVal = static_cast<float>(value.real);
      break;
    case VT_BOOL:
      v.boolVal = value.integer != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    default:
      // The remaining kinds are integers; the widest member carries any of them, and the
      // little-endian layout puts each narrower member at its low bytes.
      v.llVal = value.integer;
      break;
  }
  v.vt = value.vt;
}

// A FUNCDESC and everything it points to.
struct FuncDescBlock {
  FUNCDESC desc{};
  std::unique_ptr<ELEMDESC[]> params;
  std::unique_ptr<TYPEDESC[]> pointees;  // two per parameter, then two for the result
  std::unique_ptr<PARAMDESCEX[]> defaults;
  size_t default_count = 0;

  FuncDescBlock() = default;
  FuncDescBlock(const FuncDescBlock&) = delete;
  FuncDescBlock& operator=(const FuncDescBlock&) = delete;
  ~FuncDescBlock() {
    for (size_t i = 0; i < default_count; ++i) VariantClear(&defaults[i].varDefaultValue);
  }
};

std::unique_ptr<FuncDescBlock> BuildFuncDesc(const Function& f) {
  auto block = std::make_unique<FuncDescBlock>();
  const size_t count = f.params.size();
  block->params = std::make_unique<ELEMDESC[]>(count);
  block->pointees = std::make_unique<TYPEDESC[]>(2 * (count + 1));
  block->defaults = std::make_unique<PARAMDESCEX[]>(count);
  SHORT optional = 0;
  for (size_t i = 0; i < count; ++i) {
    const Param& p = f.params[i];
    ELEMDESC& e = block->params[i];
    e.tdesc = Describe(p.type, &block->pointees[2 * i]);
    e.paramdesc.wParamFlags = p.flags;
    if (p.default_value) {
      PARAMDESCEX& ex = block->defaults[block->default_count];
      ex.cBytes = sizeof(PARAMDESCEX);
      FillDefault(*p.default_value, ex.varDefaultValue);
      ++block->default_count;
      e.paramdesc.pparamdescex = &ex;
    } else if ((p.flags & PARAMFLAG_FOPT) != 0) {
      ++optional;
    }
  }
  FUNCDESC& d = block->desc;
  d.memid = f.id;
  d.lprgelemdescParam = count > 0 ? block->params.get() : nullptr;
  d.funckind = FUNC_PUREVIRTUAL;
  d.invkind = static_cast<INVOKEKIND>(f.invoke_kind);
  d.callconv = CC_STDCALL;
  d.cParams = static_cast<SHORT>(count);
  d.cParamsOpt = optional;
  d.oVft = static_cast<SHORT>(f.slot * sizeof(void*));
  d.elemdescFunc.tdesc = Describe(f.result, &block->pointees[2 * count]);
  d.wFuncFlags = f.flags;
  return block;
}

// The documentation of a library, type or member into the out parameters the caller gave (each
// may be null); empty help texts are null BSTRs, the help context is always 0.
HRESULT GiveDocumentation(const std::string& name, const std::string& help,
                          const std::string& help_file, BSTR* name_out, BSTR* help_out,
                          DWORD* context_out, BSTR* help_file_out) {
  return Guard([&] {
    UniqueBstr texts[3];
    *texts[0].out() = NewBstrFromUtf8(name);
    if (!help.empty()) *texts[1].out() = NewBstrFromUtf8(help);
    if (!help_file.empty()) *texts[2].out() = NewBstrFromUtf8(help_file);
    if (name_out != nullptr) *name_out = texts[0].release();
    if (help_out != nullptr) *help_out = texts[1].release();
    if (help_file_out != nullptr) *help_file_out = texts[2].release();
    if (context_out != nullptr) *context_out = 0;
    return S_OK;
  });
}

class TypeLib;

// The reference to the vtable half of the dual interface at index i is kVtableHalf + i.
constexpr HREFTYPE kVtableHalf = 0x40000000;

bool IsDualDispatch(const TypeEntry& t) {
  return t.kind == TKIND_DISPATCH && (t.flags & TYPEFLAG_FDUAL) != 0;
}

// A dual interface is described twice, as the platform's readers do: as the dispatch interface
// (TKIND_DISPATCH, what the library lists) and as its vtable half (TKIND_INTERFACE, reached by
// GetRefTypeOfImplType(-1)), with the same members, slots and flags.
class TypeInfo final : public ComObject<TypeInfo, ITypeInfo, IMemberTableOwner> {
 public:
  TypeInfo(std::shared_ptr<const Library> lib, size_t index, bool vtable_half = false)
      : lib_(std::move(lib)), index_(index), vtable_half_(vtable_half) {}

  HRESULT GetTypeAttr(TYPEATTR** attr) override {
    if (attr == nullptr) return E_INVALIDARG;
    return Guard([&] {
      const TypeEntry& t = Entry();
      auto* a = new TYPEATTR{};
      a->guid = t.guid;
      a->lcid = lib_->lcid;
      a->memidConstructor = MEMBERID_NIL;
      a->memidDestructor = MEMBERID_NIL;
      a->cbSizeInstance = sizeof(void*);
      a->typekind = vtable_half_ ? TKIND_INTERFACE : t.kind;
      a->cFuncs = static_cast<WORD>(t.functions.size());
      a->cImplTypes = static_cast<WORD>(ImplCount());
      a->cbSizeVft = static_cast<WORD>(t.vtable_slots * sizeof(void*));
      a->cbAlignment = alignof(void*);
      a->wTypeFlags = t.flags;
      a->wMajorVerNum = t.major;
      a->wMinorVerNum = t.minor;
      *attr = a;
      return S_OK;
    });
  }
  HRESULT GetTypeComp(ITypeComp** comp) override {
    if (comp != nullptr) *comp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetFuncDesc(UINT index, FUNCDESC** desc) override {
    if (desc == nullptr) return E_INVALIDARG;
    *desc = nullptr;
    const TypeEntry& t = Entry();
    if (index >= t.functions.size()) return TYPE_E_ELEMENTNOTFOUND;
    return Guard([&] {
      std::unique_ptr<FuncDescBlock> block = BuildFuncDesc(t.functions[index]);
      FUNCDESC* handed_out = &block->desc;
      std::lock_guard lock(mutex_);
      func_descs_.emplace(handed_out, std::move(block));
      *desc = handed_out;
      return S_OK;
    });
  }
  HRESULT GetVarDesc(UINT, VARDESC** desc) override {
    if (desc != nullptr) *desc = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetNames(MEMBERID memid, BSTR* names, UINT max_names, UINT* count) override {
    if (names == nullptr || count == nullptr) return E_INVALIDARG;
    *count = 0;
    const Function* f = FindFunction(memid);
    if (f == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    return Guard([&] {
      std::vector<UniqueBstr> found;
      if (max_names > 0) found.emplace_back(NewBstrFromUtf8(f->name));
      for (const Param& p : f->params) {
        if (found.size() >= max_names) break;
        found.emplace_back(NewBstrFromUtf8(p.name));
      }
      for (size_t i = 0; i < found.size(); ++i) names[i] = found[i].release();
      *count = static_cast<UINT>(found.size());
      return S_OK;
    });
  }
  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override {
    if (ref == nullptr) return E_INVALIDARG;
    const TypeEntry& t = Entry();
    if (index == static_cast<UINT>(-1) && !vtable_half_ && IsDualDispatch(t)) {
      *ref = kVtableHalf + static_cast<HREFTYPE>(index_);
      return S_OK;
    }
    if (index >= ImplCount()) return TYPE_E_ELEMENTNOTFOUND;
    *ref = t.kind == TKIND_COCLASS ? t.implemented[index].type : t.base;
    return S_OK;
  }
  HRESULT GetImplTypeFlags(UINT index, INT* flags) override {
    if (flags == nullptr) return E_INVALIDARG;
    if (index >= ImplCount()) return TYPE_E_ELEMENTNOTFOUND;
    const TypeEntry& t = Entry();
    *flags = t.kind == TKIND_COCLASS ? t.implemented[index].flags : 0;
    return S_OK;
  }
  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    return DispGetIDsOfNames(this, names, count, ids);
  }
  HRESULT Invoke(PVOID instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep_info, UINT* arg_err) override {
    return DispInvoke(instance, this, memid, flags, params, result, excep_info, arg_err);
  }
  HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc_string, DWORD* help_context,
                           BSTR* help_file) override {
    const TypeEntry& t = Entry();
    const std::string* member_name = &t.name;
    const std::string* help = &t.help;
    if (memid != MEMBERID_NIL) {
      const Function* f = FindFunction(memid);
      if (f == nullptr) return TYPE_E_ELEMENTNOTFOUND;
      member_name = &f->name;
      help = &f->help;
    }
    return GiveDocumentation(*member_name, *help, lib_->help_file, name, doc_string, help_context,
                             help_file);
  }
  HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return E_NOTIMPL; }
  HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** type_info) override {
    if (type_info == nullptr) return E_INVALIDARG;
    *type_info = nullptr;
    return Guard([&] {
      if (ref == kBaseIUnknown || ref == kBaseIDispatch) {
        *type_info = new TypeInfo(BuiltIns(), ref - kBaseIUnknown);
      } else if (ref < lib_->types.size()) {
        *type_info = new TypeInfo(lib_, ref);
      } else if (ref >= kVtableHalf && ref - kVtableHalf < lib_->types.size() &&
                 IsDualDispatch(lib_->types[ref - kVtableHalf])) {
        *type_info = new TypeInfo(lib_, ref - kVtableHalf, true);
      } else {
        return TYPE_E_ELEMENTNOTFOUND;
      }
      return S_OK;
    });
  }
  HRESULT AddressOfMember(MEMBERID, INVOKEKIND, PVOID* address) override {
    if (address != nullptr) *address = nullptr;
    return E_NOTIMPL;
  }
  HRESULT CreateInstance(IUnknown*, REFIID, PVOID* object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetMops(MEMBERID, BSTR* mops) override {
    if (mops != nullptr) *mops = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) override;
  void ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }
  void ReleaseFuncDesc(FUNCDESC* desc) override {
    std::unique_ptr<FuncDescBlock> block;
    std::lock_guard lock(mutex_);
    auto it = func_descs_.find(desc);
    if (it == func_descs_.end()) return;
    block = std::move(it->second);
    func_descs_.erase(it);
  }
  void ReleaseVarDesc(VARDESC*) override {}

  const MemberTable& Members() override { return members_.Get(this); }

 private:
  friend class ComObject<TypeInfo, ITypeInfo, IMemberTableOwner>;
  ~TypeInfo() = default;

  const TypeEntry& Entry() const { return lib_->types[index_]; }
  size_t ImplCount() const {
    const TypeEntry& t = Entry();
    if (t.kind == TKIND_COCLASS) return t.implemented.size();
    return t.base == kBaseNone ? 0 : 1;
  }
  const Function* FindFunction(MEMBERID memid) const {
    for (const Function& f : Entry().functions) {
      if (f.id == memid) return &f;
    }
    return nullptr;
  }

  std::shared_ptr<const Library> lib_;
  size_t index_;
  bool vtable_half_;  // the TKIND_INTERFACE view of a dual interface
  std::mutex mutex_;
  std::map<FUNCDESC*, std::unique_ptr<FuncDescBlock>> func_descs_;
  MemberTableSlot members_;
};

class TypeLib final : public ComObject<TypeLib, ITypeLib> {
 public:
  explicit TypeLib(std::shared_ptr<const Library> lib) : lib_(std::move(lib)) {
    type_infos_.reserve(lib_->types.size());
    for (size_t i = 0; i < lib_->types.size(); ++i) {
      Ref<ITypeInfo> info(new TypeInfo(lib_, i));
      type_infos_.push_back(std::move(info));
    }
  }

  UINT GetTypeInfoCount() override { return static_cast<UINT>(lib_->types.size()); }
  HRESULT GetTypeInfo(UINT index, ITypeInfo** type_info) override {
    if (type_info == nullptr) return E_INVALIDARG;
    *type_info = nullptr;
    if (index >= lib_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
    type_infos_[index]->AddRef();
    *type_info = type_infos_[index].get();
    return S_OK;
  }
  HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override {
    if (kind == nullptr) return E_INVALIDARG;
    if (index >= lib_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *kind = lib_->types[index].kind;
    return S_OK;
  }
  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** type_info) override {
    if (type_info == nullptr) return E_INVALIDARG;
    *type_info = nullptr;
    for (size_t i = 0; i < lib_->types.size(); ++i) {
      if (SameGuid(lib_->types[i].guid, guid)) return GetTypeInfo(static_cast<UINT>(i), type_info);
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetLibAttr(TLIBATTR** attr) override {
    if (attr == nullptr) return E_INVALIDARG;
    return Guard([&] {
      *attr =
          new TLIBATTR{lib_->guid, lib_->lcid, SYS_LINUX64, lib_->major, lib_->minor, lib_->flags};
      return S_OK;
    });
  }
  HRESULT GetTypeComp(ITypeComp** comp) override {
    if (comp != nullptr) *comp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetDocumentation(INT index, BSTR* name, BSTR* doc_string, DWORD* help_context,
                           BSTR* help_file) override {
    if (index < -1 || index >= static_cast<INT>(lib_->types.size())) return TYPE_E_ELEMENTNOTFOUND;
    const TypeEntry* type = index < 0 ? nullptr : &lib_->types[static_cast<size_t>(index)];
    const std::string& item_name = type == nullptr ? lib_->name : type->name;
    const std::string& help = type == nullptr ? lib_->help : type->help;
    return GiveDocumentation(item_name, help, lib_->help_file, name, doc_string, help_context,
                             help_file);
  }
  HRESULT IsName(LPOLESTR name, ULONG, BOOL* found) override {
    if (name == nullptr || found == nullptr) return E_INVALIDARG;
    return Guard([&] {
      USHORT count = 1;
      *found = FindNames(WideView(name), nullptr, nullptr, &count) > 0 ? TRUE : FALSE;
      return S_OK;
    });
  }
  HRESULT FindName(LPOLESTR name, ULONG, ITypeInfo** type_infos, MEMBERID* ids,
                   USHORT* found) override {
    if (name == nullptr || type_infos == nullptr || ids == nullptr || found == nullptr) {
      return E_INVALIDARG;
    }
    return Guard([&] {
      *found = FindNames(WideView(name), type_infos, ids, found);
      return S_OK;
    });
  }
  void ReleaseTLibAttr(TLIBATTR* attr) override { delete attr; }

 private:
  friend class ComObject<TypeLib, ITypeLib>;
  ~TypeLib() = default;

  // Types and members named `name`, at most *capacity of them, filling the arrays when given.
  USHORT FindNames(std::u16string_view name, ITypeInfo** type_infos, MEMBERID* ids,
                   const USHORT* capacity) {
    USHORT count = 0;
    auto add = [&](size_t type, MEMBERID id) {
      if (count >= *capacity) return;
      if (type_infos != nullptr) GetTypeInfo(static_cast<UINT>(type), &type_infos[count]);
      if (ids != nullptr) ids[count] = id;
      ++count;
    };
    for (size_t i = 0; i < lib_->types.size(); ++i) {
      const TypeEntry& t = lib_->types[i];
      if (SameName(name, t.name)) add(i, MEMBERID_NIL);
      for (const Function& f : t.functions) {
        if (SameName(name, f.name)) add(i, f.id);
      }
    }
    return count;
  }

  std::shared_ptr<const Library> lib_;
  // One per type, handed out to every caller, so what a type info keeps (its member table) is
  // built once for all the objects it describes.
  std::vector<Ref<ITypeInfo>> type_infos_;
};

HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** lib, UINT* index) {
  if (lib == nullptr) return E_INVALIDARG;
  return Guard([&] {
    *lib = new TypeLib(lib_);
    if (index != nullptr) *index = static_cast<UINT>(index_);
    return S_OK;
  });
}

}  // namespace

ITypeLib* NewTypeLib(std::shared_ptr<const Library> library) {
  return new TypeLib(std::move(library));
}

}  // namespace vantry::com::typelib
