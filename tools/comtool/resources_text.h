// comtool resources: a module file's resources as a person reads them: the string table by
// language, the version block with every entry, and the other resources by type, id, language
// and size. Part of tools/comtool; uses platform/resources. Pure function: thread-safe.
#pragma once

#include <string>

#include "platform/resources/resources.h"

namespace vantry::tools {

// The text of `resources`. Raises what DecodeVersionBlock raises for a damaged version block.
std::string ResourcesText(const resources::ResourceSet& resources);

}  // namespace vantry::tools
