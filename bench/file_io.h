// The file operations the benchmark's stores and floors share: reading a whole file and writing
// one durably (temporary file, fsync, rename, fsync of the folder). Part of bench/; stateless,
// safe from any thread. Failures throw std::system_error naming the file.
#pragma once

#include <string>
#include <string_view>

namespace vantry::bench {

// The whole content of `path`, read into a buffer of the size the file has.
std::string ReadFile(const std::string& path);

// Reads `path` into `buffer` with open, read(2) and close, growing it when it is full (size it
// one byte larger than the file to read with no growth: the read floor); returns the number of
// bytes read.
std::size_t ReadInto(const std::string& path, std::string& buffer);

// Replaces `path` by `bytes` the way a durable save does: write(2) of a temporary file in the
// same folder, fsync, rename over `path`, fsync of the folder. The write floor, and the save
// of the stores that only serialise to memory.
void WriteFileDurably(const std::string& path, std::string_view bytes);

// Writes `bytes` to `path` plainly (for setting up the benchmark's files).
void WriteFile(const std::string& path, std::string_view bytes);

}  // namespace vantry::bench
