// The check every save makes of what it is about to write: the bytes, parsed again, must give
// the document back. Part of platform/xml; thread-safe (one document per call).
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct _xmlDoc;
struct _xmlNode;

namespace vantry::xml {

// Why `bytes` would not load again as `doc`, or nullopt when they do: parsed, they give the same
// elements with the same names, namespace declarations and attributes, the same text (adjacent
// text, and adjacent CDATA, taken as one), entity references, comments and processing
// instructions in the same order. A document without a document type is parsed as events only,
// building no tree, so the check costs a fraction of a load; one with a document type is loaded
// whole, as its entities need their declarations. Raises std::bad_alloc when memory runs out.
std::optional<std::string> WhyNotReadBack(_xmlDoc* doc, std::string_view bytes);

// The same for `element` alone and the bytes WriteElement wrote for it, parsed as a document of
// their own (a prefix declared above the element is then unknown, which does not matter here).
std::optional<std::string> WhyNotReadBackElement(const _xmlNode* element, std::string_view bytes);

}  // namespace vantry::xml
