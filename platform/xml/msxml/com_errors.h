// Failures of the platform's XML document object as raised errors. Part of
// platform/xml/msxml; no state of its own (it reads the thread's error information).
#pragma once

#include <windows.h>

#include <string_view>

namespace vantry::xml::msxml {

// Raises when `status` is a failure: the status as Number, and the object's own Source and
// Description where it left error information, else the document service's source and a text
// saying what failed. Success statuses (S_FALSE among them) pass.
void Check(HRESULT status, std::string_view what);

}  // namespace vantry::xml::msxml
