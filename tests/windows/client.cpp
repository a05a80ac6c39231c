// A Windows client of Vantry built with mingw against the header widl writes from Vantry.idl, as
// an early- and late-binding C++ program uses the component:
//   vantry_windows_client check FOLDER   vtable calls, IDispatch::Invoke by dispatch id with named
//                                        and omitted arguments, error information, the
//                                        registered type library (LoadRegTypeLib) and a C client
//                                        of vantry/vantry.h (client_c.c); settings files
//                                        go to FOLDER (a Windows path). Prints one line per failed
//                                        check and "RESULT: N failure(s)"; exit code N.
//   vantry_windows_client serving        prints the InternalName and OriginalFilename of the
//                                        module that serves a new cVantry instance.
//   vantry_windows_client mta FILE       from a multithreaded apartment (the Apartment class then
//                                        lives in a host apartment and is reached through its
//                                        registered interfaces), saves a setting to FILE and
//                                        reads it back through both interfaces; prints
//                                        "MTA: ok" and exits 0, or names the failed call.
//   vantry_windows_client short PATH     prints the 8.3 form of PATH (GetShortPathNameW).
#include <cstdio>
#include <string>

#include "tests/windows/client_c.h"
#include "vantry/com.h"
#include "vantry/vantry.h"

namespace {

// Check adds one per failed check and main adds what CheckCClient returns; in check mode the total
// becomes the exit code.
int g_failures = 0;

// Records a failure and carries on, so one run reports every broken check it reaches. It never
// stops the caller, which must itself test a pointer before using it after a failed check.
void Check(bool ok, const char* what) {
  if (ok) return;
  ++g_failures;
  std::printf("FAILED: %s\n", what);
}

// A BSTR owned until the end of the scope.
class Text {
 public:
  // SysAllocString copies the characters up to the terminating null, so the source may go away
  // afterwards. A null source gives a null BSTR.
  explicit Text(const wchar_t* text) : text_(SysAllocString(text)) {}
  Text() = default;
  // A copy would hold the same BSTR, and both destructors would free it.
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text() { SysFreeString(text_); }
  BSTR get() const { return text_; }
  // Gives a callee the address to store a new BSTR in. The old text is freed and nulled first, so
  // one Text can serve several calls without a leak, and a callee that stores nothing leaves an
  // empty text rather than a stale one.
  BSTR* out() {
    SysFreeString(text_);
    text_ = nullptr;
    return &text_;
  }
  // Takes the length from the BSTR itself, not from a terminating null, so embedded nulls would be
  // kept. A null BSTR, which COM treats as the empty text, reads as empty.
  std::wstring str() const {
    return text_ == nullptr ? L"" : std::wstring(text_, SysStringLen(text_));
  }

 private:
  BSTR text_ = nullptr;
};

// Returns an instance holding one reference that the caller must release, or null after recording
// the failure. Each caller tests for null before going on.
_cVantry* NewVantry() {
  _cVantry* object = nullptr;
  const HRESULT status = CoCreateInstance(CLSID_cVantry, nullptr, CLSCTX_INPROC_SERVER,
                                          IID__cVantry, reinterpret_cast<void**>(&object));
  Check(SUCCEEDED(status) && object != nullptr, "CoCreateInstance of cVantry");
  return SUCCEEDED(status) ? object : nullptr;
}

// Widens byte by byte, without a code page conversion. The step through unsigned char prevents
// sign extension: byte 0xE9 becomes U+00E9, where a signed char would give 0xFFE9.
std::wstring Wide(const char* text) {
  std::wstring wide;
  for (; *text != '\0'; ++text) wide += static_cast<wchar_t>(static_cast<unsigned char>(*text));
  return wide;
}

// Early binding: the three members by vtable slot, and the error information of a failed open.
void CheckVtableCalls(const std::wstring& folder) {
  _cVantry* object = NewVantry();
  if (object == nullptr) return;
  const Text file((folder + L"\\vtable.xml").c_str());
  VARIANT_BOOL open = VARIANT_FALSE;
  Check(object->OpenXMLFile(file.get(), VARIANT_TRUE, &open) == S_OK && open == VARIANT_TRUE,
        "OpenXMLFile by slot creates the file");
  // The value mixes an accented letter, a Chinese character, XML markup characters and a line
  // break, so the later comparison shows that encoding, escaping and line ends all survive the
  // round trip.
  const Text app(L"App"), section(L"Window"), key(L"Left"), value(L"120 \u00e9\u4e2d<&>\r\n");
  Check(object->SaveSetting(app.get(), section.get(), key.get(), value.get()) == S_OK,
        "SaveSetting by slot");
  Text read;
  const Text lower_key(L"left"), fallback(L"none");
  // The key was saved as "Left" and is asked for as "left". If the lookup missed, the fallback
  // "none" would come back and the comparison would fail. The && runs the call before read.str()
  // is evaluated.
  Check(object->GetSetting(app.get(), section.get(), lower_key.get(), fallback.get(), read.out()) ==
                S_OK &&
            read.str() == value.str(),
        "GetSetting by slot reads the value back in any letter case");
  // The second interface of the same object, by slot: existence and a listing as a safe array.
  _cVantry2* second = nullptr;
  Check(object->QueryInterface(IID__cVantry2, reinterpret_cast<void**>(&second)) == S_OK,
        "the object has _cVantry2");
  if (second != nullptr) {
    VARIANT_BOOL has = VARIANT_FALSE;
    Check(second->HasSetting(app.get(), section.get(), key.get(), &has) == S_OK &&
              has == VARIANT_TRUE,
          "HasSetting by slot");
    VARIANT all;
    VariantInit(&all);
    // The bounds start at -2, a value that matches neither expected bound, so only
    // SafeArrayGetUBound can make the comparison succeed.
    LONG rows = -2, columns = -2;
    // The type is tested before parray is touched, because the union holds an array pointer only
    // for an array type. The bounds are the highest indexes, not counts: counted from zero, 0
    // means one row, for the one setting saved, and 1 means two columns.
    Check(second->GetAllSettings(app.get(), section.get(), &all) == S_OK &&
              all.vt == (VT_ARRAY | VT_VARIANT) && SafeArrayGetDim(all.parray) == 2 &&
              SafeArrayGetUBound(all.parray, 1, &rows) == S_OK &&
              SafeArrayGetUBound(all.parray, 2, &columns) == S_OK && rows == 0 && columns == 1,
          "GetAllSettings by slot gives one row of two columns");
    // Destroys the array together with the variants and strings in it, which the caller owns.
    VariantClear(&all);
    second->Release();
  }
  object->Release();

  // A fresh instance on which no file has been opened. The call below passes the fallback "none"
  // and still expects the empty text, so a closed instance is seen to ignore the default. The
  // earlier value cannot leak into the result, since out() clears it.
  _cVantry* closed = NewVantry();
  if (closed == nullptr) return;
  Check(
      closed->GetSetting(app.get(), section.get(), key.get(), fallback.get(), read.out()) == S_OK &&
          read.str().empty(),
      "GetSetting on a Closed instance succeeds with the empty text");
  const Text missing((folder + L"\\missing.xml").c_str());
  const HRESULT status = closed->OpenXMLFile(missing.get(), VARIANT_FALSE, &open);
  // The low word 0x35 is 53 in decimal. The cast is needed because the literal does not fit a
  // signed 32-bit type and is therefore unsigned, while HRESULT is signed.
  Check(status == static_cast<HRESULT>(0x800A0035), "a missing file without create gives 53");
  ISupportErrorInfo* support = nullptr;
  Check(SUCCEEDED(
            closed->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support))) &&
            support->InterfaceSupportsErrorInfo(IID__cVantry) == S_OK,
        "ISupportErrorInfo for _cVantry");
  if (support != nullptr) support->Release();
  IErrorInfo* info = nullptr;
  // The error object belongs to the thread, and GetErrorInfo hands it over and clears it. It must
  // therefore be fetched once, on the same thread, before another failing call replaces it.
  Check(GetErrorInfo(0, &info) == S_OK && info != nullptr, "error information is set");
  if (info != nullptr) {
    Text source, description;
    info->GetSource(source.out());
    info->GetDescription(description.out());
    Check(!source.str().empty() && !description.str().empty(),
          "the error information has a Source and a Description");
    // GetErrorInfo passed its reference to the caller, so it is released here; the two strings
    // free themselves at the end of the block.
    info->Release();
  }
  closed->Release();
}

// Late binding: IDispatch::Invoke by dispatch id, with omitted and named arguments.
void CheckDispatch(const std::wstring& folder) {
  _cVantry* object = NewVantry();
  if (object == nullptr) return;
  // _cVantry derives from IDispatch, so this is a plain upcast that takes no extra reference. Only
  // object is released at the end.
  IDispatch* dispatch = object;
  DISPID ids[2] = {};
  // The first name is the member and the ones after it are parameters of that member. ids[1] thus
  // receives the id of a_sDefault, which the named-argument call further down needs.
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"GetSetting"), const_cast<LPOLESTR>(L"a_sDefault")};
  Check(dispatch->GetIDsOfNames(IID_NULL, names, 2, 0, ids) == S_OK &&
            ids[0] == DISPID_VANTRY_GETSETTING,
        "GetIDsOfNames finds GetSetting by its dispatch id");

  // IUnknown's and IDispatch's own members, which the type library lists too, are not reachable
  // late-bound: an Invoke of Release would upset the object's count.
  LPOLESTR release[] = {const_cast<LPOLESTR>(L"Release")};
  // Starts at 0 so that DISPID_UNKNOWN, which is -1, can only have been written by the call.
  DISPID release_id = 0;
  Check(dispatch->GetIDsOfNames(IID_NULL, release, 1, 0, &release_id) == DISP_E_UNKNOWNNAME &&
            release_id == DISPID_UNKNOWN,
        "GetIDsOfNames does not find Release");
  DISPPARAMS no_args = {nullptr, nullptr, 0, 0};
  Check(dispatch->Invoke(0x60000002, IID_NULL, 0, DISPATCH_METHOD, &no_args, nullptr, nullptr,
                         nullptr) == DISP_E_MEMBERNOTFOUND,
        "Invoke of Release's dispatch id finds no member");

  // OpenXMLFile(path) with a_bCreate omitted: the default (true) creates the file.
  VARIANT args[4];
  // The variants in args only borrow strings owned by Text objects. They must not be passed to
  // VariantClear, which would free those strings a second time.
  for (VARIANT& arg : args) VariantInit(&arg);
  const Text file((folder + L"\\dispatch.xml").c_str());
  args[0].vt = VT_BSTR;
  args[0].bstrVal = file.get();
  // The fields are the arguments, the ids of the named ones, the total count and the named count.
  // One argument with no names leaves a_bCreate out altogether.
  DISPPARAMS params = {args, nullptr, 1, 0};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO excep = {};
  UINT arg_err = 0;
  Check(dispatch->Invoke(DISPID_VANTRY_OPENXMLFILE, IID_NULL, 0, DISPATCH_METHOD, &params, &result,
                         &excep, &arg_err) == S_OK &&
            result.vt == VT_BOOL && result.boolVal == VARIANT_TRUE,
        "Invoke OpenXMLFile with a_bCreate omitted creates the file");

  // SaveSetting by dispatch id; arguments go last to first.
  const Text value(L"by dispatch"), key(L"Key"), section(L"Sec"), app(L"App");
  // With the order reversed, args[0] holds the value and args[3] the application name, matching
  // SaveSetting(app, section, key, value).
  const Text* in_order[] = {&value, &key, &section, &app};
  for (int i = 0; i < 4; ++i) {
    args[i].vt = VT_BSTR;
    args[i].bstrVal = in_order[i]->get();
  }
  params = {args, nullptr, 4, 0};
  Check(dispatch->Invoke(DISPID_VANTRY_SAVESETTING, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr,
                         &excep, &arg_err) == S_OK,
        "Invoke SaveSetting");

  // GetSetting with the default omitted, then given by name.
  const Text missing(L"Missing"), fallback(L"fallback");
  // The variants still have the type VT_BSTR from the loop above. Only three are passed, which
  // makes the call GetSetting(app, section, "Missing"); args[3] is left over and is not counted.
  args[0].bstrVal = missing.get();
  args[1].bstrVal = section.get();
  args[2].bstrVal = app.get();
  params = {args, nullptr, 3, 0};
  Check(dispatch->Invoke(DISPID_VANTRY_GETSETTING, IID_NULL, 0, DISPATCH_METHOD, &params, &result,
                         &excep, &arg_err) == S_OK &&
            result.vt == VT_BSTR && SysStringLen(result.bstrVal) == 0,
        "Invoke GetSetting with a_sDefault omitted gives the empty text");
  // The returned BSTR belongs to the caller and must be freed before result is used for the next
  // call.
  VariantClear(&result);
  VARIANT named[4];
  for (VARIANT& arg : named) VariantInit(&arg);
  // Named arguments come first in the array, in the order of their ids, so named[0] pairs with
  // named_id. The positional ones follow, last to first: key, section, application.
  named[0].vt = VT_BSTR;
  named[0].bstrVal = fallback.get();
  named[1].vt = VT_BSTR;
  named[1].bstrVal = missing.get();
  named[2].vt = VT_BSTR;
  named[2].bstrVal = section.get();
  named[3].vt = VT_BSTR;
  named[3].bstrVal = app.get();
  DISPID named_id = ids[1];
  // The total of 4 includes the 1 named argument, leaving three positional ones.
  params = {named, &named_id, 4, 1};
  Check(dispatch->Invoke(DISPID_VANTRY_GETSETTING, IID_NULL, 0, DISPATCH_METHOD, &params, &result,
                         &excep, &arg_err) == S_OK &&
            result.vt == VT_BSTR && std::wstring(result.bstrVal) == L"fallback",
        "Invoke GetSetting with a_sDefault given by name");
  VariantClear(&result);
  // Replaces only the key, so the call becomes GetSetting(app, section, "Key") and must find the
  // text stored by the SaveSetting call above.
  args[0].bstrVal = key.get();
  params = {args, nullptr, 3, 0};
  Check(dispatch->Invoke(DISPID_VANTRY_GETSETTING, IID_NULL, 0, DISPATCH_METHOD, &params, &result,
                         &excep, &arg_err) == S_OK &&
            result.vt == VT_BSTR && std::wstring(result.bstrVal) == L"by dispatch",
        "Invoke GetSetting reads what SaveSetting wrote");
  VariantClear(&result);

  // A failing OpenXMLFile reaches the caller as DISP_E_EXCEPTION with the error's fields.
  _cVantry* other = NewVantry();
  if (other != nullptr) {
    const Text absent((folder + L"\\absent.xml").c_str());
    args[0].bstrVal = absent.get();
    args[1].vt = VT_BOOL;
    args[1].boolVal = VARIANT_FALSE;
    VARIANT* swapped = args;  // a_bCreate last, so it comes first
    // After the swap args[0] is the false flag and args[1] the path, which is OpenXMLFile(path,
    // false) in last-to-first order.
    std::swap(swapped[0], swapped[1]);
    params = {args, nullptr, 2, 0};
    // Cleared so that the fields checked and freed below can only come from this call.
    excep = {};
    const HRESULT status = other->Invoke(DISPID_VANTRY_OPENXMLFILE, IID_NULL, 0, DISPATCH_METHOD,
                                         &params, &result, &excep, &arg_err);
    Check(status == DISP_E_EXCEPTION && excep.scode == static_cast<SCODE>(0x800A0035) &&
              excep.bstrSource != nullptr && excep.bstrDescription != nullptr,
          "a failing Invoke gives DISP_E_EXCEPTION with scode 0x800A0035, Source, Description");
    // The caller owns the three strings of an EXCEPINFO. SysFreeString accepts null, so this also
    // holds when the call left some of them unset.
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    other->Release();
  }
  object->Release();
}

// The registered type library, as oleaut32 reads it: dual, both halves, ids, flags, defaults.
void CheckTypeLibrary() {
  ITypeLib* lib = nullptr;
  // Asks for version 1.0 in the neutral locale through the registry, so the check depends on the
  // component being registered and not only on its file being present.
  Check(LoadRegTypeLib(LIBID_Vantry, 1, 0, 0, &lib) == S_OK && lib != nullptr,
        "LoadRegTypeLib finds the registered library");
  if (lib == nullptr) return;
  ITypeInfo* dispatch = nullptr;
  Check(lib->GetTypeInfoOfGuid(IID__cVantry, &dispatch) == S_OK, "the library describes _cVantry");
  if (dispatch != nullptr) {
    TYPEATTR* attr = nullptr;
    dispatch->GetTypeAttr(&attr);
    // For a dual interface the lookup by GUID yields the dispatch half, hence TKIND_DISPATCH. Each
    // flag is masked on its own, so further flags do not disturb the check.
    Check(attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL) != 0 &&
              (attr->wTypeFlags & TYPEFLAG_FHIDDEN) != 0 &&
              (attr->wTypeFlags & TYPEFLAG_FNONEXTENSIBLE) != 0 &&
              (attr->wTypeFlags & TYPEFLAG_FDISPATCHABLE) != 0,
          "_cVantry is a hidden, non-extensible, dual dispatch interface");
    // The attributes belong to the type info and must go back to it while it is still held; the
    // function descriptions below follow the same rule.
    dispatch->ReleaseTypeAttr(attr);
    HREFTYPE ref = 0;
    ITypeInfo* vtable = nullptr;
    // Index -1 is the special value that asks a dual interface for its other half. The handle in
    // ref is valid only after the first call succeeds, which the && ensures.
    Check(dispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref) == S_OK &&
              dispatch->GetRefTypeInfo(ref, &vtable) == S_OK,
          "the dual interface has a vtable half");
    if (vtable != nullptr) {
      vtable->GetTypeAttr(&attr);
      // cFuncs counts the interface's own members, while cbSizeVft is the size in bytes of the
      // whole table: 3 slots of IUnknown, 4 of IDispatch and 3 of its own make 10, or 80 bytes
      // with 8-byte pointers.
      Check(attr->typekind == TKIND_INTERFACE && attr->cFuncs == 3 &&
                attr->cbSizeVft == 10 * sizeof(void*) &&
                (attr->wTypeFlags & TYPEFLAG_FOLEAUTOMATION) != 0,
            "the vtable half: three members after the seven slots, automation-compatible");
      vtable->ReleaseTypeAttr(attr);
      // The expected members, in the order in which GetFuncDesc numbers them. The parameter count
      // includes the result: GetSetting has four inputs and one result, so 5. The optional index
      // counts from zero, so 3 is its fourth parameter.
      const struct {
        MEMBERID id;
        SHORT slot, params;
        int optional_at;  // index of the optional parameter, or -1
        VARTYPE default_type;
      } members[] = {{DISPID_VANTRY_OPENXMLFILE, 7, 3, 1, VT_BOOL},
                     {DISPID_VANTRY_GETSETTING, 8, 5, 3, VT_BSTR},
                     {DISPID_VANTRY_SAVESETTING, 9, 4, -1, VT_EMPTY}};
      for (UINT i = 0; i < 3; ++i) {
        FUNCDESC* f = nullptr;
        vtable->GetFuncDesc(i, &f);
        const auto& m = members[i];
        // oVft is a byte offset, not a slot number: slot 8 lies at 64 with 8-byte pointers and at
        // 32 with 4-byte ones.
        Check(f->memid == m.id && f->oVft == m.slot * static_cast<SHORT>(sizeof(void*)) &&
                  f->cParams == m.params && f->invkind == INVOKE_FUNC,
              "member id, slot and parameter count");
        if (m.optional_at >= 0) {
          const PARAMDESC& p = f->lprgelemdescParam[m.optional_at].paramdesc;
          const VARIANT& d = p.pparamdescex->varDefaultValue;
          // Both bits must be set, as an optional parameter need not carry a default. The type is
          // compared before the value, because it decides which member of the union may be read.
          Check((p.wParamFlags & (PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT)) ==
                        (PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT) &&
                    d.vt == m.default_type &&
                    (d.vt == VT_BOOL ? d.boolVal == VARIANT_TRUE : SysStringLen(d.bstrVal) == 0),
                "optional parameter with its default (true, the empty text)");
        }
        const PARAMDESC& last = f->lprgelemdescParam[m.params - 1].paramdesc;
        // SaveSetting returns nothing beyond its HRESULT, so it is exempt from having a retval
        // parameter.
        Check((last.wParamFlags & PARAMFLAG_FRETVAL) != 0 || m.id == DISPID_VANTRY_SAVESETTING,
              "the result is the retval parameter");
        vtable->ReleaseFuncDesc(f);
      }
      vtable->Release();
    }
    dispatch->Release();
  }
  lib->Release();
}

// DllCanUnloadNow of the module that serves cVantry, found through an instance's vtable.
using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
// The first pointer-sized field of a COM object points to its vtable, and that address lies inside
// the module that implements it. The handle is taken without raising the module's reference count,
// as an extra count would keep the module loaded and defeat the unload check in CheckUnloading.
CanUnloadNow ServingModulesCanUnloadNow(IUnknown* object, HMODULE* module) {
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      *reinterpret_cast<LPCWSTR*>(object), module);
  return reinterpret_cast<CanUnloadNow>(
      reinterpret_cast<void*>(GetProcAddress(*module, "DllCanUnloadNow")));
}

// The module stays while instances, factories or locks live, and goes when they are gone.
void CheckUnloading() {
  // DllCanUnloadNow speaks for the whole module, so the final checks hold only if every earlier
  // check has released its instances. A reference leaked elsewhere would show up here.
  _cVantry* object = NewVantry();
  if (object == nullptr) return;
  HMODULE module = nullptr;
  const CanUnloadNow can_unload = ServingModulesCanUnloadNow(object, &module);
  Check(can_unload != nullptr, "the serving module exports DllCanUnloadNow");
  if (can_unload == nullptr) return;
  Check(can_unload() == S_FALSE, "DllCanUnloadNow is S_FALSE while an instance lives");
  IClassFactory* factory = nullptr;
  // The factory is fetched while the instance still lives; after the instance is released, the
  // factory is the remaining reference.
  Check(CoGetClassObject(CLSID_cVantry, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                         reinterpret_cast<void**>(&factory)) == S_OK,
        "CoGetClassObject gives the class factory");
  object->Release();
  if (factory == nullptr) return;
  IUnknown* aggregated = nullptr;
  // Any non-null outer object counts as a request for aggregation, and the factory itself merely
  // serves as one. The call is expected to fail, so there is no object to release.
  Check(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_IUnknown,
                                reinterpret_cast<void**>(&aggregated)) == CLASS_E_NOAGGREGATION,
        "the factory refuses aggregation");
  Check(factory->LockServer(TRUE) == S_OK, "LockServer(TRUE)");
  // With instance and factory both released, only the lock can account for the S_FALSE expected
  // next.
  factory->Release();
  Check(can_unload() == S_FALSE, "DllCanUnloadNow is S_FALSE while the server is locked");
  // A new factory's LockServer(FALSE) undoes the old lock; one more finds none to undo.
  CoGetClassObject(CLSID_cVantry, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                   reinterpret_cast<void**>(&factory));
  // The lock was set through a factory that has since been released, so this succeeds only if the
  // lock count is kept for the server and not for each factory.
  Check(factory->LockServer(FALSE) == S_OK, "LockServer(FALSE)");
  Check(factory->LockServer(FALSE) == E_UNEXPECTED, "an unlock without a lock is refused");
  factory->Release();
  Check(can_unload() == S_OK, "DllCanUnloadNow is S_OK once everything is released");
  // A delay of 0 asks for unloading at once instead of after the usual waiting time. From here on
  // can_unload and module may refer to unmapped memory and must not be used.
  CoFreeUnusedLibrariesEx(0, 0);
  HMODULE still = nullptr;
  // GetModuleHandleExW finds only modules that are already loaded and never loads one, so its
  // failure is the expected outcome.
  Check(!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, L"Vantry.dll", &still),
        "CoFreeUnusedLibrariesEx unloads the module");
}

// Reads one named string from the version resource of a file. It gives "?" when there is no
// resource, when reading it fails, or when the 040904B0 string table lacks the name.
std::wstring VersionString(const std::wstring& file, const wchar_t* name) {
  DWORD unused = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &unused);
  std::string block(size, '\0');
  if (size == 0 || !GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return L"?";
  wchar_t* value = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length)) {
    return L"?";
  }
  // value points into block, so the text is copied before block goes away. The length counts the
  // terminating null, which is dropped: a length of 11 yields 10 characters. The test for 0 keeps
  // the subtraction from wrapping around.
  return std::wstring(value, length > 0 ? length - 1 : 0);
}

int PrintServingModule() {
  _cVantry* object = NewVantry();
  if (object == nullptr) return 1;
  // The module that holds the object's code is the one whose vtable it carries.
  HMODULE module = nullptr;
  // The reference count stays unchanged, so it is the live object that keeps the module loaded; it
  // is released only after the version strings have been read.
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      *reinterpret_cast<LPCWSTR*>(object), &module);
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(module, path, MAX_PATH);
  std::printf("InternalName=%ls OriginalFilename=%ls\n",
              VersionString(path, L"InternalName").c_str(),
              VersionString(path, L"OriginalFilename").c_str());
  object->Release();
  return 0;
}

// Expects COM to be initialized as multithreaded by main already. It reports through its own
// output line and return value instead of Check, so g_failures plays no part.
int UseFromMultithreadedApartment(const std::wstring& path) {
  _cVantry* object = nullptr;
  HRESULT status = CoCreateInstance(CLSID_cVantry, nullptr, CLSCTX_INPROC_SERVER, IID__cVantry,
                                    reinterpret_cast<void**>(&object));
  if (FAILED(status)) {
    std::printf("MTA: CoCreateInstance gives 0x%08lx\n", static_cast<unsigned long>(status));
    return 1;
  }
  const Text file(path.c_str()), app(L"App"), section(L"Mta"), key(L"Key"), value(L"v");
  VARIANT_BOOL open = VARIANT_FALSE;
  _cVantry2* second = nullptr;
  VARIANT_BOOL has = VARIANT_FALSE;
  Text read;
  // Stays null while every step succeeds. The else-if chain stops at the first failing step, so
  // later calls never run on a broken state and the output names that step.
  const char* failed = nullptr;
  if (object->OpenXMLFile(file.get(), VARIANT_TRUE, &open) != S_OK || open != VARIANT_TRUE) {
    failed = "OpenXMLFile";
  } else if (object->SaveSetting(app.get(), section.get(), key.get(), value.get()) != S_OK) {
    failed = "SaveSetting";
  } else if (object->GetSetting(app.get(), section.get(), key.get(), nullptr, read.out()) != S_OK ||
             read.str() != L"v") {
    failed = "GetSetting";
  } else if ((status = object->QueryInterface(IID__cVantry2, reinterpret_cast<void**>(&second))) !=
                 S_OK ||
             second->HasSetting(app.get(), section.get(), key.get(), &has) != S_OK ||
             has != VARIANT_TRUE) {
    failed = "_cVantry2::HasSetting";
  }
  // second is set only if the chain got as far as QueryInterface, so it can still be null. Both
  // references are dropped here, before main leaves the apartment.
  if (second != nullptr) second->Release();
  object->Release();
  std::printf("MTA: %s%s\n", failed == nullptr ? "ok" : "failed at ",
              failed == nullptr ? "" : failed);
  return failed == nullptr ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Decided before COM starts, because the apartment type is chosen at initialization. The
  // argument count is tested first so that argv[1] is known to exist.
  const bool mta = argc == 3 && std::string(argv[1]) == "mta";
  // A failed initialization must not be balanced by CoUninitialize, hence the direct return.
  if (FAILED(CoInitializeEx(nullptr, mta ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED))) {
    return 99;
  }
  // Stays at 2 when no command matches and the usage text is printed.
  int status = 2;
  if (argc == 3 && std::string(argv[1]) == "check") {
    const std::wstring folder = Wide(argv[2]);
    CheckVtableCalls(folder);
    CheckDispatch(folder);
    CheckTypeLibrary();
    // Runs after the other checks of the component, as it needs a moment when no instance is
    // alive.
    CheckUnloading();
    g_failures += CheckCClient(folder.c_str());
    std::printf("RESULT: %d failure(s)\n", g_failures);
    status = g_failures;
  } else if (argc == 2 && std::string(argv[1]) == "serving") {
    status = PrintServingModule();
  } else if (argc == 3 && std::string(argv[1]) == "short") {
    wchar_t short_path[MAX_PATH] = {};
    const DWORD length = GetShortPathNameW(Wide(argv[2]).c_str(), short_path, MAX_PATH);
    // The function returns 0 on failure and, when the buffer is too small, the size it needs
    // including the null. A result that fits is therefore always below MAX_PATH, and its length
    // excludes the null.
    status = length == 0 || length >= MAX_PATH ? 1 : 0;
    if (status == 0) std::printf("%ls\n", short_path);
  } else if (mta) {
    status = UseFromMultithreadedApartment(Wide(argv[2]));
  } else {
    std::fprintf(stderr,
                 "usage: vantry_windows_client check FOLDER | serving | mta FILE | short PATH\n");
  }
  // Balances CoInitializeEx, and must follow the release of all interface pointers, because it can
  // unload the modules that serve them.
  CoUninitialize();
  return status;
}
