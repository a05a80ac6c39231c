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

// A built-in member: restricted, as the automation library declares IUnknown's and IDispatch's.
Function BuiltInMember(const char* name, std::int32_t id, std::uint16_t slot, Type result,
                       std::vector<Param> params) {
  Function f;
  f.name = name;
  f.id = id;
  f.slot = slot;
  f.flags = FUNCFLAG_FRESTRICTED;
  f.result = result;
  f.params = std::move(params);
  return f;
}

// The library that holds the built-in base interfaces, IUnknown at 0 and IDispatch at 1, with
// their members as the automation library describes them (structures as VT_USERDEFINED, which
// this library does not describe further).
std::shared_ptr<const Library> BuiltIns() {
  static const std::shared_ptr<const Library> built_ins = [] {
    constexpr Type kHresult{VT_HRESULT};
    constexpr Type kStructIn{VT_USERDEFINED, true};
    constexpr Type kVoidOut{VT_VOID, true, true};
    auto in = [](const char* name, Type type) { return Param{name, type, PARAMFLAG_FIN, {}}; };
    auto out = [](const char* name, Type type) { return Param{name, type, PARAMFLAG_FOUT, {}}; };
    auto lib = std::make_shared<Library>();
    lib->name = "stdole";
    lib->help = "OLE Automation";
    lib->guid = {0x00020430, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    lib->major = 2;
    TypeEntry unknown;
    unknown.name = "IUnknown";
    unknown.guid = IID_IUnknown;
    unknown.vtable_slots = 3;
    unknown.functions = {BuiltInMember("QueryInterface", 0x60000000, 0, kHresult,
                                       {in("riid", kStructIn), out("ppvObj", kVoidOut)}),
                         BuiltInMember("AddRef", 0x60000001, 1, Type{VT_UI4}, {}),
                         BuiltInMember("Release", 0x60000002, 2, Type{VT_UI4}, {})};
    TypeEntry dispatch;
    dispatch.name = "IDispatch";
    dispatch.guid = IID_IDispatch;
    dispatch.base = kBaseIUnknown;
    dispatch.vtable_slots = 7;
    dispatch.functions = {
        BuiltInMember("GetTypeInfoCount", 0x60010000, 3, kHresult,
                      {out("pctinfo", Type{VT_UINT, true})}),
        BuiltInMember(
            "GetTypeInfo", 0x60010001, 4, kHresult,
            {in("itinfo", Type{VT_UINT}), in("lcid", Type{VT_UI4}), out("pptinfo", kVoidOut)}),
        BuiltInMember("GetIDsOfNames", 0x60010002, 5, kHresult,
                      {in("riid", kStructIn), in("rgszNames", Type{VT_I1, true, true}),
                       in("cNames", Type{VT_UINT}), in("lcid", Type{VT_UI4}),
                       out("rgdispid", Type{VT_I4, true})}),
        BuiltInMember(
            "Invoke", 0x60010003, 6, kHresult,
            {in("dispidMember", Type{VT_I4}), in("riid", kStructIn), in("lcid", Type{VT_UI4}),
             in("wFlags", Type{VT_UI2}), in("pdispparams", kStructIn),
             out("pvarResult", Type{VT_VARIANT, true}),
             out("pexcepinfo", Type{VT_USERDEFINED, true}), out("puArgErr", Type{VT_UINT, true})})};
    lib->types = {unknown, dispatch};
    return lib;
  }();
  return built_ins;
}

bool SameName(std::u16string_view a, std::string_view b) {
  return runtime::LowerCase(runtime::Utf16ToUtf8(a)) == runtime::LowerCase(b);
}

// Room for what one TYPEDESC points to: a safe array's element and up to two pointers.
constexpr size_t kPointees = 3;

// The TYPEDESC of `type`; what it points to is written to `inner` (kPointees of them).
TYPEDESC Describe(const Type& type, TYPEDESC* inner) {
  TYPEDESC desc{};
  if ((type.base & VT_ARRAY) != 0) {
    inner[0].vt = static_cast<VARTYPE>(type.base & ~VT_ARRAY);
    desc.vt = VT_SAFEARRAY;
    desc.lptdesc = &inner[0];
  } else {
    desc.vt = type.base;
    // No structure is described here: a reference no library resolves.
    if (type.base == VT_USERDEFINED) desc.hreftype = kBaseNone;
  }
  const int pointers = (type.by_ref ? 1 : 0) + (type.pointer_to_pointer ? 1 : 0);
  for (int i = 1; i <= pointers; ++i) {
    inner[i] = desc;
    desc = TYPEDESC{};
    desc.lptdesc = &inner[i];
    desc.vt = VT_PTR;
  }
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

bool HasRetval(const Function& f) {
  return !f.params.empty() && (f.params.back().flags & PARAMFLAG_FRETVAL) != 0;
}

// The parameters a description lists: a dispatch view leaves out the retval.
size_t ListedParams(const Function& f, bool dispatch_view) {
  return dispatch_view && HasRetval(f) ? f.params.size() - 1 : f.params.size();
}

// `f` as a vtable member (FUNC_PUREVIRTUAL, as declared) or, for the dispatch half of a dual
// interface, as a dispatch member: FUNC_DISPATCH, the retval's type as the result and an HRESULT
// without one as VT_VOID.
std::unique_ptr<FuncDescBlock> BuildFuncDesc(const Function& f, bool dispatch_view) {
  auto block = std::make_unique<FuncDescBlock>();
  const size_t count = ListedParams(f, dispatch_view);
  block->params = std::make_unique<ELEMDESC[]>(count);
  block->pointees = std::make_unique<TYPEDESC[]>(kPointees * (count + 1));
  block->defaults = std::make_unique<PARAMDESCEX[]>(count);
  SHORT optional = 0;
  for (size_t i = 0; i < count; ++i) {
    const Param& p = f.params[i];
    ELEMDESC& e = block->params[i];
    e.tdesc = Describe(p.type, &block->pointees[kPointees * i]);
    e.paramdesc.wParamFlags = p.flags;
    // Optional parameters with a default count among the optional ones too.
    if ((p.flags & PARAMFLAG_FOPT) != 0) ++optional;
    if (p.default_value) {
      PARAMDESCEX& ex = block->defaults[block->default_count];
      ex.cBytes = sizeof(PARAMDESCEX);
      FillDefault(*p.default_value, ex.varDefaultValue);
      ++block->default_count;
      e.paramdesc.pparamdescex = &ex;
    }
  }
  Type result = f.result;
  if (dispatch_view && HasRetval(f)) {
    result = f.params.back().type;
    result.by_ref = result.pointer_to_pointer;
    result.pointer_to_pointer = false;
  } else if (dispatch_view && result.base == VT_HRESULT) {
    result = Type{VT_VOID};
  }
  FUNCDESC& d = block->desc;
  d.memid = f.id;
  d.lprgelemdescParam = count > 0 ? block->params.get() : nullptr;
  d.funckind = dispatch_view ? FUNC_DISPATCH : FUNC_PUREVIRTUAL;
  d.invkind = static_cast<INVOKEKIND>(f.invoke_kind);
  d.callconv = CC_STDCALL;
  d.cParams = static_cast<SHORT>(count);
  d.cParamsOpt = optional;
  d.oVft = static_cast<SHORT>(f.slot * sizeof(void*));
  d.elemdescFunc.tdesc = Describe(result, &block->pointees[kPointees * count]);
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

// The members the dispatch half of a dual interface lists: IUnknown's and IDispatch's, then those
// of each dual base from the root down, then its own.
std::vector<const Function*> FlattenedMembers(const Library& lib, size_t index) {
  std::vector<size_t> chain = {index};
  for (std::uint32_t base = lib.types[index].base; base < lib.types.size();
       base = lib.types[base].base) {
    chain.push_back(base);
  }
  std::vector<const Function*> members;
  for (const TypeEntry& built_in : BuiltIns()->types) {
    for (const Function& f : built_in.functions) members.push_back(&f);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    for (const Function& f : lib.types[*it].functions) members.push_back(&f);
  }
  return members;
}

// A dual interface is described twice, as the platform's readers do. Its vtable half
// (TKIND_INTERFACE, reached by GetRefTypeOfImplType(-1)) is the interface as declared. The
// dispatch interface (TKIND_DISPATCH, what the library lists) derives from IDispatch and lists
// every member a dispatch caller sees, flattened (see FlattenedMembers), as dispatch members;
// its vtable size is IDispatch's and it is not marked oleautomation (the vtable half is).
class TypeInfo final : public ComObject<TypeInfo, ITypeInfo, IMemberTableOwner> {
 public:
  TypeInfo(std::shared_ptr<const Library> lib, size_t index, bool vtable_half = false)
      : lib_(std::move(lib)),
        index_(index),
        vtable_half_(vtable_half),
        dispatch_view_(!vtable_half && IsDualDispatch(lib_->types[index])) {
    if (dispatch_view_) {
      functions_ = FlattenedMembers(*lib_, index_);
    } else {
      for (const Function& f : Entry().functions) functions_.push_back(&f);
    }
  }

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
      a->cFuncs = static_cast<WORD>(functions_.size());
      a->cImplTypes = static_cast<WORD>(ImplCount());
      a->cbSizeVft = static_cast<WORD>((dispatch_view_ ? 7 : t.vtable_slots) * sizeof(void*));
      a->cbAlignment = alignof(void*);
      a->wTypeFlags =
          dispatch_view_ ? static_cast<WORD>(t.flags & ~TYPEFLAG_FOLEAUTOMATION) : t.flags;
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
    if (index >= functions_.size()) return TYPE_E_ELEMENTNOTFOUND;
    return Guard([&] {
      std::unique_ptr<FuncDescBlock> block = BuildFuncDesc(*functions_[index], dispatch_view_);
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
      for (size_t i = 0; i < ListedParams(*f, dispatch_view_) && found.size() < max_names; ++i) {
        found.emplace_back(NewBstrFromUtf8(f->params[i].name));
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
    if (t.kind == TKIND_COCLASS) {
      *ref = t.implemented[index].type;
    } else {
      *ref = dispatch_view_ ? kBaseIDispatch : t.base;
    }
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
    for (const Function* f : functions_) {
      if (f->id == memid) return f;
    }
    return nullptr;
  }

  std::shared_ptr<const Library> lib_;
  size_t index_;
  bool vtable_half_;    // the TKIND_INTERFACE view of a dual interface
  bool dispatch_view_;  // the TKIND_DISPATCH view of a dual interface
  // The members described, in order; they point into lib_ or the built-ins, which outlive them.
  std::vector<const Function*> functions_;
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
