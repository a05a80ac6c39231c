// The parts of a durable save that keep concurrent writers safe, timed alone: the file's lock,
// the check whether the file changed since it was read, the read-back that stamps the file just
// written, and the check that the bytes about to be written load as the document. Part of
// bench/; their sum beside the whole save is what the safety costs.
#pragma once

#include "bench/workspace.h"

namespace vantry::bench {

// Registers "save_part/PART/KEYS" for each size in `sizes`.
void RegisterSaveParts(Workspace& space, const int* sizes, std::size_t size_count);

}  // namespace vantry::bench
