// The boundary filter: which status and which error information each kind of failure leaves for
// the client.
#include "server/boundary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/runtime/raised_error.h"
#include "server/bstr_text.h"
#include "vantry/com_api.h"
#include "vantry/com_hosting.h"
#include "vantry/vantry.h"

namespace vantry::server {
namespace {

// Runs callables through Guarded, then reads the thread's error information back the way a client
// would and compares it with what was raised. The state shared between steps is that per-thread
// slot: reading it also empties it, so each check must follow its call directly, and a test that
// needs old information must set it again for each case. Status mapping is checked separately,
// straight on the number conversion.
struct ErrorFields {
  bool present = false;
  std::string source, description, help_file;
  DWORD help_context = 0;
};

// Takes the thread's error information, as a client does after a failed call.
ErrorFields TakeErrorInfo() {
  ErrorFields fields;
  IErrorInfo* info = nullptr;
  // With nothing recorded GetErrorInfo returns S_FALSE, and `present` stays false.
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return fields;
  fields.present = true;
  BSTR text = nullptr;
  info->GetSource(&text);
  fields.source = Utf8FromBstr(text).value_or("<not UTF-16>");
  // Each getter hands over a new string that the caller owns, so it is freed before `text` is
  // reused.
  SysFreeString(text);
  info->GetDescription(&text);
  fields.description = Utf8FromBstr(text).value_or("<not UTF-16>");
  SysFreeString(text);
  info->GetHelpFile(&text);
  fields.help_file = Utf8FromBstr(text).value_or("<not UTF-16>");
  SysFreeString(text);
  info->GetHelpContext(&fields.help_context);
  // GetErrorInfo passed its reference to the caller, who must release it.
  info->Release();
  return fields;
}

TEST(ErrorStatus, NumbersBecomeFailureStatuses) {
  const struct {
    std::int32_t number;
    std::uint32_t status;
  } cases[] = {
      {53, 0x800A0035},  // file not found, under the control facility
      {7, 0x800A0007},
      {0, 0x800A0000},            // never success: the call did fail
      {-2147201502, 0x80044E22},  // the component's own numbers are failure codes already
      {static_cast<std::int32_t>(0xC00CE558), 0xC00CE558},
      {0x12345, 0x800A2345},  // wider numbers keep only their code part
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    // HRESULT is signed, so the cast lets the statuses be written as plain hex. For 0x12345 the
    // mask leaves 0x2345, giving 0x800A2345.
    EXPECT_EQ(static_cast<std::uint32_t>(StatusOfErrorNumber(c.number)), c.status);
  }
}

TEST(Guarded, RaisedErrorGivesItsStatusAndEveryField) {
  // The return type is spelled out because a body that only throws would deduce void, which
  // Guarded cannot store as a status.
  const HRESULT status = Guarded(IID__cVantry, []() -> HRESULT {
    throw runtime::RaisedError(53, "Vantry", "File not found: caf\xC3\xA9.xml", "help.chm", 42);
  });
  EXPECT_EQ(static_cast<std::uint32_t>(status), 0x800A0035u);
  const ErrorFields fields = TakeErrorInfo();
  ASSERT_TRUE(fields.present);
  EXPECT_EQ(fields.source, "Vantry");
  // The accented letter goes to UTF-16 and back, so this also covers text beyond ASCII.
  EXPECT_EQ(fields.description, "File not found: caf\xC3\xA9.xml");
  EXPECT_EQ(fields.help_file, "help.chm");
  EXPECT_EQ(fields.help_context, 42u);
}

TEST(Guarded, ForeignExceptionsAndPlainFailuresLeaveNoStaleErrorInfo) {
  const struct {
    const char* name;
    // Lambdas without captures convert to this plain function pointer, so differently typed bodies
    // fit one table.
    HRESULT (*call)();
    HRESULT status;
  } cases[] = {
      {"bad_alloc",
       [] { return Guarded(IID__cVantry, []() -> HRESULT { throw std::bad_alloc(); }); },
       E_OUTOFMEMORY},
      {"runtime_error",
       [] { return Guarded(IID__cVantry, []() -> HRESULT { throw std::runtime_error("x"); }); },
       E_UNEXPECTED},
      {"int", [] { return Guarded(IID__cVantry, []() -> HRESULT { throw 3; }); }, E_UNEXPECTED},
      {"returned failure", [] { return Guarded(IID__cVantry, [] { return E_POINTER; }); },
       E_POINTER},
  };
  const BSTR stale = BstrFromUtf8("stale");
  const BSTR earlier = BstrFromUtf8("an earlier failure");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each case, since TakeErrorInfo empties the slot; otherwise later cases would
    // pass without anything having been cleared.
    ComSetErrorInfo(IID__cVantry, stale, earlier, nullptr, 0);
    EXPECT_EQ(c.call(), c.status);
    EXPECT_FALSE(TakeErrorInfo().present);
  }
  SysFreeString(stale);
  SysFreeString(earlier);
}

TEST(Guarded, SuccessIsPassedThrough) {
  // S_FALSE is a nonzero success code, so this fails if Guarded turns every success into S_OK.
  EXPECT_EQ(Guarded(IID__cVantry, [] { return S_FALSE; }), S_FALSE);
}

}  // namespace
}  // namespace vantry::server
