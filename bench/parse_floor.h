// The parse floor: libxml2's parser run with the settings loader's options over a document,
// with nothing built from it (no callback for its content). No load over libxml2's parser,
// whatever tree it builds, can cost less. Part of bench/; thread-safe (one parse per call).
#pragma once

#include <string_view>

namespace vantry::bench {

// Parses `bytes` with XML_PARSE_NONET only; true when they are well-formed.
bool ParseWithoutTree(std::string_view bytes);

}  // namespace vantry::bench
