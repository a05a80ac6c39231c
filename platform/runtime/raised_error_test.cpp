// The raise rule: what a raise takes from the error being handled, and foreign exceptions.
#include "platform/runtime/raised_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <system_error>

#include "platform/runtime/standard_errors.h"

namespace vantry::runtime {
namespace {

// Checks which fields a raise fills in itself and which it takes from an exception being handled.
// Each test passes Caught a captureless lambda, which converts to the plain function pointer, and
// compares fields of the copy it returns. Lambdas that need a handled error throw one first and
// raise again inside the catch block, since the handled exception exists only there. An exception
// of another type is not caught by Caught and leaves the test as a failure.
RaisedError Caught(void (*raise)()) {
  try {
    raise();
  } catch (const RaisedError& error) {
    return error;
  }
  // Reached only when `raise` returns normally. ADD_FAILURE records the failure and carries on, so
  // a value can still be returned; the fatal macros need a void function.
  ADD_FAILURE() << "nothing was raised";
  return {0, "", ""};
}

TEST(Raise, OutsideAHandlerUsesTheStandardTextAndEmptyHelp) {
  const RaisedError error = Caught([] { Raise(kFileNotFound); });
  // The literal 53 pins the number itself, so a changed constant fails here.
  EXPECT_EQ(error.Number, 53);
  EXPECT_EQ(error.Source, kDefaultSource);
  EXPECT_EQ(error.Description, "File not found");
  EXPECT_EQ(error.HelpFile, "");
  EXPECT_EQ(error.HelpContext, 0);
}

TEST(Raise, FieldsNotGivenComeFromTheHandledError) {
  const RaisedError error = Caught([] {
    try {
      throw RaisedError(1, "inner", "inner text", "help.chm", 7);
    } catch (...) {
      // Only the number and Source are given, so the inner text, "help.chm" and 7 must show
      // through.
      Raise(2, {.source = "outer"});
    }
  });
  EXPECT_EQ(error.Number, 2);
  EXPECT_EQ(error.Source, "outer");
  EXPECT_EQ(error.Description, "inner text");
  EXPECT_EQ(error.HelpFile, "help.chm");
  EXPECT_EQ(error.HelpContext, 7);
}

TEST(Raise, ReraiseHandsTheErrorOnUnchanged) {
  const RaisedError error = Caught([] {
    try {
      throw RaisedError(-5, "s", "d", "h", 9);
    } catch (...) {
      Reraise();
    }
  });
  EXPECT_EQ(error.Number, -5);
  EXPECT_EQ(error.Source, "s");
  EXPECT_EQ(error.Description, "d");
  EXPECT_EQ(error.HelpFile, "h");
  EXPECT_EQ(error.HelpContext, 9);
}

TEST(Raise, ForeignExceptionsBecomeRaisedErrors) {
  EXPECT_EQ(Caught([] {
              try {
                throw std::bad_alloc();
              } catch (...) {
                Reraise();
              }
            }).Number,
            kOutOfMemory);
  const RaisedError system = Caught([] {
    try {
      throw std::system_error(EACCES, std::generic_category(), "open x");
    } catch (...) {
      Reraise();
    }
  });
  EXPECT_EQ(system.Number, kPermissionDenied);
  EXPECT_NE(system.Description.find("open x"), std::string::npos);
  EXPECT_EQ(Caught([] {
              try {
                // An int has no message or error code to map, so it ends as the internal error.
                throw 42;
              } catch (...) {
                Reraise();
              }
            }).Number,
            kInternalError);
}

TEST(RaiseStandardError, TakesNothingFromTheHandledError) {
  const RaisedError error = Caught([] {
    try {
      throw RaisedError(1, "inner", "inner text", "help.chm", 7);
    } catch (...) {
      // The handled error has every field set, so any field leaking into the new one would show
      // below.
      RaiseStandardError(kFileNotFound);
    }
  });
  EXPECT_EQ(error.Number, kFileNotFound);
  EXPECT_EQ(error.Source, kDefaultSource);
  EXPECT_EQ(error.Description, "File not found");
  EXPECT_EQ(error.HelpFile, "");
  EXPECT_EQ(error.HelpContext, 0);
}

TEST(RaiseErrno, NamesTheFileAndTheFailure) {
  const RaisedError error =
      Caught([] { RaiseErrno(ENOSPC, "cannot write", "/tmp/x.xml", "Save"); });
  EXPECT_EQ(error.Number, kDiskFull);
  EXPECT_EQ(error.Source, "Save");
  // Searched for in pieces because the description ends with the system's own wording, which
  // differs between platforms.
  EXPECT_NE(error.Description.find("Disk full"), std::string::npos);
  EXPECT_NE(error.Description.find("'/tmp/x.xml'"), std::string::npos);
}

}  // namespace
}  // namespace vantry::runtime
