// Test helpers for reliability tests: settings files of a chosen size, and the stray files that a
// save may leave beside its target. Pure functions over real folders; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vantry::reliability {

// A settings document of about `bytes` bytes: application "app", section "bulk" with keys
// "k0".."kN" holding 100-byte values (BulkValue), and section "state" with key "counter"
// holding "0".
std::string BulkSettingsDocument(std::size_t bytes);

// The value BulkSettingsDocument gives key "k<index>".
std::string BulkValue(std::size_t index);

// The number of bulk keys in BulkSettingsDocument(bytes).
std::size_t BulkKeyCount(std::size_t bytes);

// The names in `folder` other than `expected`, sorted.
std::vector<std::string> StrayEntries(const std::string& folder,
                                      const std::vector<std::string>& expected);

}  // namespace vantry::reliability
