// Process-wide preparation of libxml2 for the document service. Part of platform/xml;
// thread-safe.
#pragma once

namespace vantry::xml {

// Initialises libxml2 once per process and keeps its generic error output quiet on the calling
// thread and on threads started later, so the library never prints. Call before any libxml2 use.
void PrepareLibxml();

}  // namespace vantry::xml
