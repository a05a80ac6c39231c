// What the file-system seam's raised errors carry in common. Part of platform/fs; constants only,
// thread-safe.
#pragma once

#include <string_view>

namespace vantry::fs {

// The Source of every error raised for a settings file's lock and save: the document service's,
// since these errors reach callers through its loads and saves.
inline constexpr std::string_view kErrorSource = "XMLDocument";

}  // namespace vantry::fs
