// The listings of the second interface as a script expects them: names and key/value pairs in
// VARIANTs holding safe arrays of VARIANT texts. Part of server/; pure functions.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "vantry/com_types.h"

namespace vantry::server {

// Fills `result` (VT_EMPTY) with VT_ARRAY | VT_VARIANT: one dimension from 0, one VT_BSTR per
// name. Raises std::bad_alloc; `result` stays VT_EMPTY then.
void NamesToVariant(const std::vector<std::string>& names, VARIANT* result);

// Fills `result` (VT_EMPTY) with VT_ARRAY | VT_VARIANT of two dimensions: rows from 0, one per
// pair, by columns 0 (the key) and 1 (the value), each VT_BSTR. Raises std::bad_alloc.
void PairsToVariant(const std::vector<std::pair<std::string, std::string>>& pairs, VARIANT* result);

}  // namespace vantry::server
