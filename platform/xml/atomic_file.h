// Replacing a file's content all at once, so a reader or a crash sees the old file or the new one,
// never a mixture. Part of platform/xml (the document service's save); no state, thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace vantry::xml {

// Writes `bytes` as the whole content of the file at `path`: into a new temporary file in the
// target's folder, flushed to disk, renamed over the target, the folder flushed. A symbolic link
// is followed to its final target, which is replaced, so the link stays a link. An existing
// target keeps its permission bits; a new file gets 0666 less the umask. Raises a RaisedError
// naming the file (permission denied, path not found, disk full, ...) on any failure; the old
// file is then whole and the temporary file removed.
void WriteFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace vantry::xml
