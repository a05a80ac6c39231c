// The compiled type library format: a little-endian encoding of typelib::Library (magic "VTLB",
// format version 1), written by vantry_tlbc and embedded as resource TYPELIB 1 0. Part of
// platform/com (internal); pure functions.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/typelib_model.h"

namespace vantry::com::typelib {

inline constexpr std::string_view kMagic = "VTLB";
inline constexpr std::uint16_t kFormatVersion = 1;

std::string Encode(const Library& library);

// Decodes and checks a compiled library (every count, index and kind is validated, so a damaged
// file cannot make a reader go astray). Fails with ComError: TYPE_E_UNSUPFORMAT for another
// magic or format version, TYPE_E_INVDATAREAD for damaged data.
Library Decode(std::string_view bytes);

}  // namespace vantry::com::typelib
