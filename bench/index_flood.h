// Lookups among 2,000 sibling elements whose names another run of this program chose to collide
// in its own absl::flat_hash_map under absl::Hash, beside lookups of names nobody chose: in the
// document service's child index (keyed hash) and in that map. What a settings file written to
// slow its readers down costs each. Part of bench/; the names come from a child process.
#pragma once

namespace vantry::bench {

// Registers "index_lookup/TABLE/NAMES" for TABLE child_index and absl_hash and NAMES plain and
// clustered; each iteration is one lookup, cycling over 2,000 names present and 1,000 missing.
// Throws when the child that chooses the names fails.
void RegisterIndexLookups();

// The child's side (--clustered-names): prints the names, one a line. Returns the exit status.
int PrintClusteredNames();

}  // namespace vantry::bench
