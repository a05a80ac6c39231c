// Fuzz-target support: a scratch folder of the fuzzing process for the files each input is
// written to (in memory-backed /dev/shm when there is one, so flushes cost nothing), and the
// way a target reports a broken property. One folder per process; targets are single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantry::fuzz {

// The path of `name` in this process's scratch folder, created on first use and removed at exit.
std::string ScratchFile(const std::string& name);

// Replaces the file at `path` with the bytes; aborts when it cannot.
void WriteBytes(const std::string& path, const std::uint8_t* data, std::size_t size);

// The whole file at `path`; aborts when it cannot be read.
std::string ReadBytes(const std::string& path);

// Reports a broken property on standard error and aborts, so libFuzzer keeps the input.
[[noreturn]] void Broken(const std::string& what);

}  // namespace vantry::fuzz
