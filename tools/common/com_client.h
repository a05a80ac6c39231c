// What the shell tools need as clients of the component runtime beyond vantry/client.hpp (whose
// ComPtr, Bstr, ComError and ToUtf8 they use): an owned VARIANT, the error an Invoke reported
// through its EXCEPINFO, and the texts their messages and listings share. Part of tools/common;
// uses only the runtime's installed headers. Single-threaded use, like the tools themselves.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantry/client.hpp"
#include "vantry/com.h"

namespace vantry::tools {

// What Invoke reported: with DISP_E_EXCEPTION the member's own status and texts from `info` (whose
// texts this frees), else `status` alone.
ComError ErrorFromExcepInfo(HRESULT status, EXCEPINFO& info);

// The real path of Vantry.so as installed with the runtime (or in the build this program came
// from), for the hint to register it; "Vantry.so" when neither is found.
std::string ModuleFile();

// The one line a tool prints for a failure: the reason and the file first, then the status.
// The reason is the description (which names the file; the status's meaning when there is
// none), followed by the source: "File not found (x.xml) [Vantry, status 0x800A0035]". A source
// that names a file (a module's path, the runtime's "component registry FILE") leads, unless
// the description names it already: "component registry R: is damaged ... [status 0x80040150]".
std::string ErrorLine(const ComError& error);

// `text` in double quotes with \\, \", \n and \t escaped, the way type library sources and
// resource scripts write texts.
std::string QuotedText(std::string_view text);

// True when `text` is well-formed UTF-8 (what the component takes as text): no stray or
// truncated sequences, overlong forms, surrogates or values past U+10FFFF.
bool IsUtf8(std::string_view text);

// An owned VARIANT, cleared when it goes.
class Variant {
 public:
  Variant() { VariantInit(&value_); }
  ~Variant() { VariantClear(&value_); }
  Variant(Variant&& other) noexcept;
  Variant& operator=(Variant&&) = delete;
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;

  // A VT_BSTR / VT_BOOL variant. Text raises std::bad_alloc.
  static Variant Text(std::string_view text);
  static Variant Bool(bool value);

  VARIANT* get() { return &value_; }
  // The value converted to text as the automation rules convert it; raises ComError when it
  // cannot be.
  std::string AsText() const;
  // The elements of a one-dimensional array, each as text; nothing for VT_EMPTY. Raises ComError
  // (DISP_E_TYPEMISMATCH) for anything else.
  std::vector<std::string> AsTexts() const;
  // The rows of a two-dimensional array of n rows by 2 columns, as (column 0, column 1) texts;
  // nothing for VT_EMPTY. Raises ComError (DISP_E_TYPEMISMATCH) for anything else.
  std::vector<std::pair<std::string, std::string>> AsPairs() const;

 private:
  VARIANT value_;
};

}  // namespace vantry::tools
