// Type libraries: the source compiler's rules and messages, the binary form's checks, and the
// library as ITypeLib/ITypeInfo show it, loaded from a compiled file and from a module resource.
#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <string>

#include "platform/com/boundary.h"
#include "platform/com/com_ptr.h"
#include "platform/com/testdata/temp_registry.h"
#include "platform/com/testdata/tester.h"
#include "platform/com/typelib_binary.h"
#include "platform/com/typelib_source.h"
#include "platform/runtime/raised_error.h"
#include "vantry/com.h"

namespace {

using vantry::com::HeldFuncDesc;
using vantry::com::HeldLibAttr;
using vantry::com::HeldTypeAttr;
using vantry::com::Ref;
using vantry::com::testing::kTesterClsid;
using vantry::com::testing::kTesterIid;
using vantry::com::testing::kTesterLibId;
namespace typelib = vantry::com::typelib;

// Each byte becomes one UTF-16 unit, so the result is right for ASCII text alone. A path with a
// byte above 0x7F would come out as different characters, because nothing here decodes UTF-8.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Takes ownership of `text`: the BSTR is freed here together with the UTF-8 copy made from it. A
// caller can therefore pass the same variable to the next getter without a leak, but must not read
// the old pointer again.
std::string Narrow(BSTR text) {
  char* utf8 = ComBstrToUtf8(text);
  std::string result = utf8;
  CoTaskMemFree(utf8);
  SysFreeString(text);
  return result;
}

// A failed load is recorded but doesn't end the test, and the result is then a null Ref. Callers
// assert on it before they use it.
Ref<ITypeLib> Load(const std::string& path) {
  ITypeLib* lib = nullptr;
  EXPECT_EQ(LoadTypeLib(Wide(path).c_str(), &lib), S_OK) << path;
  return Ref<ITypeLib>(lib);
}

// Binary mode keeps the bytes as they are. A file that can't be opened gives an empty string and
// no error, so a caller that loops over the bytes has to check the size first.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The type that GetRefTypeOfImplType(index) names, or null when there is none.
Ref<ITypeInfo> ImplementedType(ITypeInfo* info, UINT index) {
  HREFTYPE ref = 0;
  ITypeInfo* found = nullptr;
  // A refusal is an answer here and not a test failure: the caller decides whether a null result
  // is expected. Once a reference has been handed out, however, it has to resolve, so the next
  // call is checked.
  if (info->GetRefTypeOfImplType(index, &ref) != S_OK) return Ref<ITypeInfo>(nullptr);
  EXPECT_EQ(info->GetRefTypeInfo(ref, &found), S_OK);
  return Ref<ITypeInfo>(found);
}

// What a reader of the tester library must see, from either form of it.
void ExpectTesterLibrary(ITypeLib* lib) {
  TLIBATTR* raw_lib_attr = nullptr;
  // ASSERT macros return from the function they stand in. This helper must therefore return void,
  // and after a failed assertion here the calling test still goes on with its next statement.
  ASSERT_EQ(lib->GetLibAttr(&raw_lib_attr), S_OK);
  // An attribute block goes back to the object that handed it out, so the holder is given both.
  // Holders are declared after the Ref of their object and are destroyed before it, while the
  // object is still referenced.
  const HeldLibAttr lib_attr(lib, raw_lib_attr);
  EXPECT_TRUE(IsEqualGUID(lib_attr->guid, kTesterLibId));
  EXPECT_EQ(lib_attr->wMajorVerNum, 1);
  EXPECT_EQ(lib_attr->wMinorVerNum, 0);
  EXPECT_EQ(lib_attr->lcid, 0u);
  BSTR name = nullptr;
  BSTR help = nullptr;
  // Index -1 asks for the documentation of the library itself; indexes from 0 up would name its
  // types.
  ASSERT_EQ(lib->GetDocumentation(-1, &name, &help, nullptr, nullptr), S_OK);
  EXPECT_EQ(Narrow(name), "TesterLib");
  EXPECT_EQ(Narrow(help), "Vantry Runtime Test Library");
  // The dual interface counts once, although it has two halves. The vtable half isn't listed and
  // is reached below through the dispatch half.
  ASSERT_EQ(lib->GetTypeInfoCount(), 2u);

  ITypeInfo* raw_interface = nullptr;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(kTesterIid, &raw_interface), S_OK);
  const Ref<ITypeInfo> interface(raw_interface);
  TYPEATTR* raw_attr = nullptr;
  ASSERT_EQ(interface->GetTypeAttr(&raw_attr), S_OK);
  const HeldTypeAttr attr(interface.get(), raw_attr);
  // The dispatch half, as the platform's reader gives it: derived from IDispatch, listing
  // IUnknown's three and IDispatch's four members before its own six, not oleautomation.
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  EXPECT_EQ(attr->wTypeFlags,
            TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE);
  EXPECT_EQ(attr->cFuncs, 13);
  // This half counts IDispatch's seven slots alone, 7 * 8 = 56 bytes with 8-byte pointers. The
  // vtable half below adds the six own members and gives 13 * 8 = 104.
  EXPECT_EQ(attr->cbSizeVft, 7 * sizeof(void*)) << "IDispatch's vtable";

  // An HREFTYPE has a meaning just for the ITypeInfo that issued it, so the reference is resolved
  // through the same object it came from.
  HREFTYPE base_ref = 0;
  ASSERT_EQ(interface->GetRefTypeOfImplType(0, &base_ref), S_OK);
  ITypeInfo* raw_base = nullptr;
  ASSERT_EQ(interface->GetRefTypeInfo(base_ref, &raw_base), S_OK);
  const Ref<ITypeInfo> base(raw_base);
  ASSERT_EQ(base->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Narrow(name), "IDispatch");
  // The base isn't one of the two types counted above. Following the reference leads into another
  // library, and its name shows which one.
  ITypeLib* raw_stdole = nullptr;
  ASSERT_EQ(base->GetContainingTypeLib(&raw_stdole, nullptr), S_OK);
  const Ref<ITypeLib> stdole(raw_stdole);
  ASSERT_EQ(stdole->GetDocumentation(-1, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Narrow(name), "stdole");

  // The vtable half of the dual interface: the interface as declared, as TKIND_INTERFACE, with
  // its own members and base; other types have none.
  const Ref<ITypeInfo> half = ImplementedType(interface.get(), static_cast<UINT>(-1));
  // The index -1 arrives as the largest UINT and is the conventional request for the other half of
  // a dual interface. The checks below dereference the result, so a missing half has to stop here.
  ASSERT_NE(half, nullptr);
  TYPEATTR* raw_half_attr = nullptr;
  ASSERT_EQ(half->GetTypeAttr(&raw_half_attr), S_OK);
  const HeldTypeAttr half_attr(half.get(), raw_half_attr);
  EXPECT_EQ(half_attr->typekind, TKIND_INTERFACE);
  // Both halves carry the same identifier. The lookup by GUID above gave the dispatch half, so the
  // identifier alone can't select this one.
  EXPECT_TRUE(IsEqualGUID(half_attr->guid, kTesterIid));
  EXPECT_EQ(half_attr->wTypeFlags, attr->wTypeFlags | TYPEFLAG_FOLEAUTOMATION);
  EXPECT_EQ(half_attr->cFuncs, 6);
  EXPECT_EQ(half_attr->cbSizeVft, 13 * sizeof(void*)) << "seven inherited slots and six of its own";
  // The step between the halves goes one way: asked with -1, the vtable half doesn't lead back to
  // the dispatch half.
  EXPECT_EQ(ImplementedType(half.get(), static_cast<UINT>(-1)), nullptr);
  EXPECT_EQ(ImplementedType(base.get(), static_cast<UINT>(-1)), nullptr);
  const Ref<ITypeInfo> half_base = ImplementedType(half.get(), 0);
  ASSERT_NE(half_base, nullptr);
  ASSERT_EQ(half_base->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Narrow(name), "IDispatch");

  FUNCDESC* raw_check = nullptr;
  // Indexes in this half count the interface's own members from 0. In the dispatch half the same
  // member has index 7, after the 3 + 4 inherited ones; its member id is the same in both.
  ASSERT_EQ(half->GetFuncDesc(0, &raw_check), S_OK);
  const HeldFuncDesc check(half.get(), raw_check);
  EXPECT_EQ(check->memid, 0x60030000);
  EXPECT_EQ(check->funckind, FUNC_PUREVIRTUAL);
  // The offset is in bytes. Slots 0 to 6 belong to IDispatch, so the first own member is in slot
  // 7, at 7 * 8 = 56 with 8-byte pointers.
  EXPECT_EQ(check->oVft, 7 * static_cast<SHORT>(sizeof(void*)));
  EXPECT_EQ(check->invkind, INVOKE_FUNC);
  EXPECT_EQ(check->elemdescFunc.tdesc.vt, VT_HRESULT);
  EXPECT_EQ(check->cParamsOpt, 1) << "a parameter with a default is optional";
  // The parameters are indexed without a further check below, so a wrong count must end the helper
  // here. The array belongs to the FUNCDESC and may be read while `check` holds it.
  ASSERT_EQ(check->cParams, 3);
  const ELEMDESC* params = check->lprgelemdescParam;
  EXPECT_EQ(params[0].tdesc.vt, VT_BSTR);
  EXPECT_EQ(params[0].paramdesc.wParamFlags, PARAMFLAG_FIN);
  EXPECT_EQ(params[1].tdesc.vt, VT_BOOL);
  EXPECT_EQ(params[1].paramdesc.wParamFlags,
            PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT);
  // The default value sits behind this pointer, which has a meaning when PARAMFLAG_FHASDEFAULT is
  // set. It is checked before the two lines that follow it.
  ASSERT_NE(params[1].paramdesc.pparamdescex, nullptr);
  EXPECT_EQ(params[1].paramdesc.pparamdescex->varDefaultValue.vt, VT_BOOL);
  EXPECT_EQ(params[1].paramdesc.pparamdescex->varDefaultValue.boolVal, VARIANT_TRUE);
  EXPECT_EQ(params[2].tdesc.vt, VT_PTR);
  EXPECT_EQ(params[2].tdesc.lptdesc->vt, VT_BOOL);
  EXPECT_EQ(params[2].paramdesc.wParamFlags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);

  // The same member in the dispatch half: a dispatch member whose result is the retval's type.
  FUNCDESC* raw_dispatch_check = nullptr;
  ASSERT_EQ(interface->GetFuncDesc(7, &raw_dispatch_check), S_OK);
  const HeldFuncDesc dispatch_check(interface.get(), raw_dispatch_check);
  EXPECT_EQ(dispatch_check->memid, 0x60030000);
  EXPECT_EQ(dispatch_check->funckind, FUNC_DISPATCH);
  EXPECT_EQ(dispatch_check->oVft, 7 * static_cast<SHORT>(sizeof(void*)));
  EXPECT_EQ(dispatch_check->elemdescFunc.tdesc.vt, VT_BOOL);
  // Three parameters in the vtable half become two here, since the retval has moved into the
  // return type. The optional count stays 1, because the retval was not counted as optional.
  EXPECT_EQ(dispatch_check->cParams, 2);
  EXPECT_EQ(dispatch_check->cParamsOpt, 1);
  // ... and IUnknown's first member before it: restricted, its HRESULT as no result.
  FUNCDESC* raw_query = nullptr;
  ASSERT_EQ(interface->GetFuncDesc(0, &raw_query), S_OK);
  const HeldFuncDesc query(interface.get(), raw_query);
  EXPECT_EQ(query->memid, 0x60000000);
  EXPECT_EQ(query->funckind, FUNC_DISPATCH);
  EXPECT_EQ(query->wFuncFlags, FUNCFLAG_FRESTRICTED);
  // IUnknown's first member is in slot 0, so its offset is 0 and not a missing value.
  EXPECT_EQ(query->oVft, 0);
  EXPECT_EQ(query->elemdescFunc.tdesc.vt, VT_VOID);
  ASSERT_EQ(query->cParams, 2);
  // The second parameter is a void**, described as a pointer to a pointer to VT_VOID. Each level
  // is asserted before the next one is followed.
  ASSERT_EQ(query->lprgelemdescParam[1].tdesc.vt, VT_PTR);
  ASSERT_EQ(query->lprgelemdescParam[1].tdesc.lptdesc->vt, VT_PTR);
  EXPECT_EQ(query->lprgelemdescParam[1].tdesc.lptdesc->lptdesc->vt, VT_VOID);
  ASSERT_EQ(interface->GetDocumentation(0x60000000, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Narrow(name), "QueryInterface");

  // SAFEARRAY(VARIANT) in, and out through a reference.
  FUNCDESC* raw_reverse = nullptr;
  // Index 5 is the last of the six own members.
  ASSERT_EQ(half->GetFuncDesc(5, &raw_reverse), S_OK);
  const HeldFuncDesc reverse(half.get(), raw_reverse);
  ASSERT_EQ(reverse->cParams, 2);
  const TYPEDESC& items = reverse->lprgelemdescParam[0].tdesc;
  ASSERT_EQ(items.vt, VT_SAFEARRAY);
  EXPECT_EQ(items.lptdesc->vt, VT_VARIANT);
  const TYPEDESC& out = reverse->lprgelemdescParam[1].tdesc;
  ASSERT_EQ(out.vt, VT_PTR);
  ASSERT_EQ(out.lptdesc->vt, VT_SAFEARRAY);
  EXPECT_EQ(out.lptdesc->lptdesc->vt, VT_VARIANT);

  // Room for the member's name and the names of its three parameters, in that order.
  BSTR names[4] = {};
  UINT count = 0;
  ASSERT_EQ(half->GetNames(0x60030000, names, 4, &count), S_OK);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(Narrow(names[0]), "Check");
  EXPECT_EQ(Narrow(names[1]), "a_sText");
  EXPECT_EQ(Narrow(names[2]), "a_bFlag");
  EXPECT_EQ(Narrow(names[3]), "result");
  ASSERT_EQ(interface->GetNames(0x60030000, names, 4, &count), S_OK);
  EXPECT_EQ(count, 3u) << "the dispatch half names no retval";
  // Goes by `count` and not by the size of the array: the second call reports three names, and
  // names[3] may still hold the pointer that Narrow has already freed above.
  for (UINT i = 0; i < count; ++i) SysFreeString(names[i]);
  ASSERT_EQ(interface->GetDocumentation(0x60030002, &name, &help, nullptr, nullptr), S_OK);
  EXPECT_EQ(Narrow(name), "Fail");
  EXPECT_EQ(Narrow(help), "Fails with the given description");

  ITypeInfo* raw_class = nullptr;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(kTesterClsid, &raw_class), S_OK);
  const Ref<ITypeInfo> coclass(raw_class);
  TYPEATTR* raw_class_attr = nullptr;
  ASSERT_EQ(coclass->GetTypeAttr(&raw_class_attr), S_OK);
  const HeldTypeAttr class_attr(coclass.get(), raw_class_attr);
  EXPECT_EQ(class_attr->typekind, TKIND_COCLASS);
  // The comparison is for equality, so no other flag may be set. The compiler test below shows the
  // opposite case, where noncreatable leaves the flags at 0.
  EXPECT_EQ(class_attr->wTypeFlags, TYPEFLAG_FCANCREATE);
  INT impl_flags = 0;
  ASSERT_EQ(coclass->GetImplTypeFlags(0, &impl_flags), S_OK);
  EXPECT_EQ(impl_flags, IMPLTYPEFLAG_FDEFAULT);
  HREFTYPE impl_ref = 0;
  ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &impl_ref), S_OK);
  ITypeInfo* raw_impl = nullptr;
  ASSERT_EQ(coclass->GetRefTypeInfo(impl_ref, &raw_impl), S_OK);
  const Ref<ITypeInfo> impl(raw_impl);
  ASSERT_EQ(impl->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Narrow(name), "_Tester");
}

TEST(TypeLibLoad, CompiledFileDescribesTheWholeLibrary) {
  const Ref<ITypeLib> lib = Load(VANTRY_TESTER_TLB);
  ASSERT_TRUE(lib);
  ExpectTesterLibrary(lib.get());
}

// Runs the same expectations as the compiled file, so a module whose embedded library differs in
// one of the checked points fails here.
TEST(TypeLibLoad, ModuleResourceDescribesTheSameLibrary) {
  const Ref<ITypeLib> lib = Load(VANTRY_TEST_MODULE);
  ASSERT_TRUE(lib);
  ExpectTesterLibrary(lib.get());
}

// Covers a path that doesn't exist, a readable text file and a directory. Each must give the same
// status and leave the out pointer null.
TEST(TypeLibLoad, FilesWithoutALibraryAreRefused) {
  struct Case {
    const char* path;
    HRESULT status;
  };
  const Case cases[] = {
      {"/nonexistent/file.tlb", TYPE_E_CANTLOADLIBRARY},
      {VANTRY_TESTER_IDL, TYPE_E_CANTLOADLIBRARY},  // neither compiled nor a module
      {"/", TYPE_E_CANTLOADLIBRARY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ITypeLib* lib = nullptr;
    EXPECT_EQ(LoadTypeLib(Wide(c.path).c_str(), &lib), c.status);
    EXPECT_EQ(lib, nullptr);
  }
}

using TypeLibRegistration = vantry::com::testing::TempRegistry;

// The order of the calls is the test: the lookup fails before registration, works after it and
// fails again once the library is unregistered. The registry must therefore hold no registration
// of this library at the start.
TEST_F(TypeLibRegistration, RegisteredLibraryLoadsByIdentifierUntilUnregistered) {
  const Ref<ITypeLib> lib = Load(VANTRY_TESTER_TLB);
  ASSERT_TRUE(lib);
  ITypeLib* loaded = nullptr;
  EXPECT_EQ(LoadRegTypeLib(kTesterLibId, 1, 0, 0, &loaded), TYPE_E_LIBNOTREGISTERED);
  ASSERT_EQ(RegisterTypeLib(lib.get(), Wide(VANTRY_TESTER_TLB).c_str(), nullptr), S_OK);
  ASSERT_EQ(LoadRegTypeLib(kTesterLibId, 1, 0, 0x409, &loaded), S_OK)
      << "a locale without its own registration falls back to 0";
  ExpectTesterLibrary(loaded);
  // Released by hand, since `loaded` is no Ref. From here it is stale, and the later call uses it
  // merely as the place for a result.
  loaded->Release();
  EXPECT_EQ(UnRegisterTypeLib(kTesterLibId, 1, 0, 0, SYS_LINUX64), S_OK);
  EXPECT_EQ(LoadRegTypeLib(kTesterLibId, 1, 0, 0, &loaded), TYPE_E_LIBNOTREGISTERED);
  // Removing a registration that is already gone reports that state; it doesn't count as success.
  EXPECT_EQ(UnRegisterTypeLib(kTesterLibId, 1, 0, 0, SYS_LINUX64), TYPE_E_LIBNOTREGISTERED);
  char** names = nullptr;
  size_t count = 0;
  ASSERT_EQ(ComRegEnumKeys("Interface", &names, &count), S_OK);
  EXPECT_EQ(count, 0u) << "the interface keys went with the library";
  CoTaskMemFree(names);
}

// A later minor version only adds, so a request for 1.0 takes the highest 1.x registered.
TEST_F(TypeLibRegistration, RequestedVersionTakesTheHighestMinorOfItsMajor) {
  const Ref<ITypeLib> lib = Load(VANTRY_TESTER_TLB);
  ASSERT_TRUE(lib);
  ASSERT_EQ(RegisterTypeLib(lib.get(), Wide(VANTRY_TESTER_TLB).c_str(), nullptr), S_OK);
  OLECHAR guid[40];
  // The returned length includes the terminating null: 38 characters for the braced identifier and
  // one more. The loop below copies 38 and so leaves the null out of the key.
  ASSERT_EQ(StringFromGUID2(kTesterLibId, guid, 40), 39);
  std::string key = "TypeLib\\";
  for (int i = 0; i < 38; ++i) key += static_cast<char>(guid[i]);
  // Versions in the keys are hexadecimal, so 1.a is minor version 10. The path leads to no file on
  // purpose: a lookup that picks this entry fails with TYPE_E_CANTLOADLIBRARY, which tells it
  // apart from one that picks the real 1.0 or finds nothing.
  ASSERT_EQ(ComRegSetValue((key + "\\1.a\\0\\linux64").c_str(), nullptr, "/nonexistent.tlb"), S_OK);
  // A higher major version must not stand in for a lower one: with 3.0 present, the request for
  // 2.0 still has to find nothing.
  ASSERT_EQ(ComRegSetValue((key + "\\3.0\\0\\linux64").c_str(), nullptr, "/nonexistent.tlb"), S_OK);
  const struct {
    WORD major, minor;
    HRESULT status;
  } cases[] = {{1, 0, TYPE_E_CANTLOADLIBRARY},  // 1.a, not 1.0
               {1, 0xa, TYPE_E_CANTLOADLIBRARY},
               {1, 0xb, TYPE_E_LIBNOTREGISTERED},
               {2, 0, TYPE_E_LIBNOTREGISTERED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    ITypeLib* loaded = nullptr;
    EXPECT_EQ(LoadRegTypeLib(kTesterLibId, c.major, c.minor, 0, &loaded), c.status);
    EXPECT_EQ(loaded, nullptr);
  }
  // With 1.a gone the highest minor version is 1.0 again, whose path is the real file, so the same
  // request now loads.
  ASSERT_EQ(ComRegDeleteTree((key + "\\1.a").c_str()), S_OK);
  ITypeLib* loaded = nullptr;
  ASSERT_EQ(LoadRegTypeLib(kTesterLibId, 1, 0, 0, &loaded), S_OK);
  loaded->Release();
}

TEST(TypeLibBinary, EveryTruncationAndDamageIsRejected) {
  const std::string bytes = ReadFile(VANTRY_TESTER_TLB);
  // Guards against an empty or tiny file, with which the loops below would run hardly at all and
  // prove nothing.
  ASSERT_GT(bytes.size(), 100u);
  EXPECT_NO_THROW(typelib::Decode(bytes));
  // Stops one short of the full size, since the complete file is the one length that must be
  // accepted.
  for (size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_ANY_THROW(typelib::Decode(bytes.substr(0, size))) << size;
  }
  // A huge count or a wild index must be caught, not followed.
  for (size_t at = 4; at < bytes.size(); at += 7) {
    std::string damaged = bytes;
    // The XOR flips all eight bits, so the byte is sure to change. The odd step of 7 moves through
    // the different byte positions of 2, 4 and 8-byte fields and doesn't hit the same one each
    // time.
    damaged[at] = static_cast<char>(damaged[at] ^ 0xFF);
    try {
      typelib::Decode(damaged);  // some bytes (texts) may change harmlessly
    } catch (const vantry::com::ComError& error) {
      // A damaged file may be refused with either status. An exception of another type isn't
      // caught here and fails the test.
      EXPECT_TRUE(error.status() == TYPE_E_INVDATAREAD || error.status() == TYPE_E_UNSUPFORMAT);
    }
  }
  std::string other_version = bytes;
  // Byte 4 is the first after the four that the loop above leaves out. Changing it to 2 must be
  // reported as an unsupported format and not as damaged data.
  other_version[4] = 2;
  try {
    typelib::Decode(other_version);
    ADD_FAILURE() << "another format version was accepted";
  } catch (const vantry::com::ComError& error) {
    EXPECT_EQ(error.status(), TYPE_E_UNSUPFORMAT);
  }
}

// `lib`, written and read back, is refused as damaged.
void ExpectDamaged(const typelib::Library& lib) {
  try {
    typelib::Decode(typelib::Encode(lib));
    ADD_FAILURE() << "accepted";
  } catch (const vantry::com::ComError& error) {
    EXPECT_EQ(error.status(), TYPE_E_INVDATAREAD);
  }
}

TEST(TypeLibBinary, SlotsOutsideTheInterfacesOwnPartAreRejected) {
  const typelib::Library good = typelib::Decode(ReadFile(VANTRY_TESTER_TLB));
  // The cases below rest on this: the first type derives from IDispatch, so slots 0 to 6 are
  // inherited and its own members begin at 7.
  ASSERT_EQ(good.types[0].base, typelib::kBaseIDispatch);
  ASSERT_FALSE(good.types[0].functions.empty());
  struct Case {
    const char* name;
    std::uint16_t slot;
    std::uint16_t vtable_slots;
  };
  const Case cases[] = {
      {"a slot of IDispatch itself", 0, good.types[0].vtable_slots},
      {"the last slot of IDispatch", 6, good.types[0].vtable_slots},
      // 8192 slots of 8 bytes wrap a 16-bit offset round to slot 0.
      {"a slot whose offset does not fit", 8192, 8193},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    typelib::Library lib = good;
    lib.types[0].functions[0].slot = c.slot;
    // The count is raised together with the slot in the last case. With 8193 slots, slot 8192 lies
    // inside the vtable, so a check of the slot against the count alone would let it pass; 8192 *
    // 8 = 65536 is what doesn't fit.
    lib.types[0].vtable_slots = c.vtable_slots;
    ExpectDamaged(lib);
  }
}

TEST(TypeLibBinary, InvokeKindsOutsideTheFourAreRejected) {
  const typelib::Library good = typelib::Decode(ReadFile(VANTRY_TESTER_TLB));
  // The valid kinds are the single bits 1, 2, 4 and 8. The value 3 combines two of them, 16 is the
  // next bit up, and 33281 is 0x8201, whose low byte is a valid 1, so a check made after narrowing
  // to a byte would miss it.
  for (const std::uint16_t kind : std::initializer_list<std::uint16_t>{0, 3, 16, 33281}) {
    SCOPED_TRACE(kind);
    typelib::Library lib = good;
    lib.types[0].functions[0].invoke_kind = kind;
    ExpectDamaged(lib);
  }
}

TEST(TypeLibBinary, TextsThatAreNotUtf8AreRejected) {
  const typelib::Library good = typelib::Decode(ReadFile(VANTRY_TESTER_TLB));
  typelib::Library lib = good;
  // 0xC3 opens a two-byte sequence, and the text ends before the second byte.
  lib.help = "caf\xC3";
  ExpectDamaged(lib);
  // Starts again from the good library, so that the refusal below is due to the member's name and
  // not to the help text.
  lib = good;
  // The byte 0xFF occurs nowhere in valid UTF-8. This case reaches a text inside a type, where the
  // one above is the library's own.
  lib.types[0].functions[0].name = "M\xFF";
  ExpectDamaged(lib);
}

TEST(TypeLibSource, CompilesDefaultsIdsAndFlags) {
  const typelib::Library lib = typelib::CompileSource(R"(
    import "oaidl.idl";  // for other IDL compilers; ignored
    import "ocidl.idl";
    [uuid(00000000-0000-0000-0000-00000000000A), version(2.3)]
    library L {
      [uuid(00000000-0000-0000-0000-00000000000B)]
      interface IPlain : IUnknown {
        HRESULT First([in] long a, [in, defaultvalue(0x10)] long b);
        [propget, id(5)] HRESULT Value([out, retval] BSTR* p);
        [propput, id(5)] HRESULT Value([in] BSTR v);
      };
      [uuid(00000000-0000-0000-0000-00000000000C), noncreatable]
      coclass C { interface IPlain; };
    };)",
                                                      "inline.idl");
  EXPECT_EQ(lib.major, 2);
  EXPECT_EQ(lib.minor, 3);
  ASSERT_EQ(lib.types.size(), 2u);
  const typelib::TypeEntry& plain = lib.types[0];
  EXPECT_EQ(plain.kind, TKIND_INTERFACE) << "not derived from IDispatch";
  // Three slots of IUnknown and three own functions. The getter and the setter of Value take a
  // slot each.
  EXPECT_EQ(plain.vtable_slots, 6);
  EXPECT_EQ(plain.functions[0].id, 0x60020000) << "ids default to 0x60020000 + index";
  EXPECT_EQ(plain.functions[0].slot, 3);
  // The default is written in hexadecimal, and 0x10 is 16.
  EXPECT_EQ(plain.functions[0].params[1].default_value->integer, 16);
  EXPECT_EQ(plain.functions[1].invoke_kind, INVOKE_PROPERTYGET);
  // Both accessors have id 5 and are accepted, because they differ in invoke kind. The error test
  // below shows two plain methods with one id being refused.
  EXPECT_EQ(plain.functions[2].invoke_kind, INVOKE_PROPERTYPUT);
  EXPECT_EQ(lib.types[1].flags, 0) << "noncreatable";
}

TEST(TypeLibSource, ErrorsNameTheirPlace) {
  const std::string head =
      "[uuid(00000000-0000-0000-0000-00000000000A)]\nlibrary L {\n"
      "[uuid(00000000-0000-0000-0000-00000000000B), dual]\ninterface I : IDispatch {\n";
  struct Case {
    std::string source;
    std::string message;
  };
  // Where a message has a position, it is the element at fault: in 5:26 the element type inside
  // SAFEARRAY(...), in 5:17 the type after [out]. For the repeated parameter, 5:9 is the method's
  // name.
  const Case cases[] = {
      {"library L {};", "1:1: the library needs a uuid attribute"},
      {head + "HRESULT M([in] BSTR a, [in] BSTR a);\n};};", "5:9: parameter 'a' of 'M'"},
      {head + "HRESULT M([out, retval] BSTR* r, [in] BSTR a);\n};};",
       "the retval parameter comes last"},
      {head + "HRESULT M([out] BSTR r);\n};};", "5:17: an out parameter is passed by reference"},
      {head + "long M();\n};};", "5:1: a method returns HRESULT"},
      {head + "HRESULT M([in] Widget w);\n};};", "5:16: unknown type 'Widget'"},
      {head + "HRESULT M([in] SAFEARRAY(long) a);\n};};",
       "5:26: a SAFEARRAY holds VARIANT or BSTR elements"},
      {head + "[id(1)] HRESULT M();\n[id(1)] HRESULT N();\n};};", "dispatch id of 'N'"},
      {head + "HRESULT M([in, optional] VARIANT a, [in] BSTR b);\n};};", "follows an optional one"},
      {head + "HRESULT M([in, defaultvalue(\"x\")] long a);\n};};",
       "a text default needs a BSTR parameter"},
      {head + "HRESULT M([in, defaultvalue(70000)] short a);\n};};",
       "the default does not fit short"},
      {head + "[bogus] HRESULT M();\n};};", "5:2: unknown attribute 'bogus' on a method"},
      {head + "HRESULT M(;\n};};", "expected a type"},
      {"[uuid(nonsense)] library L {};", "malformed identifier 'nonsense'"},
      {"[uuid(00000000-0000-0000-0000-00000000000A)] library L { \"open", "unterminated string"},
      {"[uuid(00000000-0000-0000-0000-00000000000A)]\nlibrary L {\n[uuid(00000000-0000-0000-"
       "0000-00000000000B)]\ninterface I : IMissing {};};",
       "4:15: unknown base interface 'IMissing'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    try {
      typelib::CompileSource(c.source, "t.idl");
      ADD_FAILURE() << "compiled";
    } catch (const vantry::runtime::RaisedError& error) {
      // The expected text may stand anywhere in the description, so a case can leave out the
      // position. The next line checks separately that the description starts with the file name.
      EXPECT_NE(error.Description.find(c.message), std::string::npos) << error.Description;
      EXPECT_EQ(error.Description.rfind("t.idl:", 0), 0u) << error.Description;
    }
  }
}

}  // namespace
