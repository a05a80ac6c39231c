// vantry_tlbc SOURCE OUTPUT: compiles a type library source (FORMATS.md) into the binary form
// that modules embed as resource TYPELIB 1 0. A build-time host tool of platform/com; exit 0 on
// success, 1 with one line "file:line:column: message" on standard error, 2 for usage.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/com/typelib_binary.h"
#include "platform/com/typelib_source.h"
#include "platform/runtime/raised_error.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vantry_tlbc SOURCE.idl OUTPUT.tlb\n");
    return 2;
  }
  const std::string source_path = argv[1];
  const std::string output_path = argv[2];
  std::ifstream source_file(source_path, std::ios::binary);
  if (!source_file) {
    std::fprintf(stderr, "vantry_tlbc: cannot read '%s'\n", source_path.c_str());
    return 1;
  }
  const std::string source(std::istreambuf_iterator<char>(source_file), {});
  std::string bytes;
  try {
    bytes = vantry::com::typelib::Encode(vantry::com::typelib::CompileSource(source, source_path));
  } catch (const vantry::runtime::RaisedError& error) {
    std::fprintf(stderr, "%s\n", error.Description.c_str());
    return 1;
  }
  // Written whole or not at all, so a failed build leaves no half library behind.
  const std::string temp_path = output_path + ".tmp";
  std::ofstream output(temp_path, std::ios::binary | std::ios::trunc);
  output.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  output.close();
  if (!output || std::rename(temp_path.c_str(), output_path.c_str()) != 0) {
    std::remove(temp_path.c_str());
    std::fprintf(stderr, "vantry_tlbc: cannot write '%s'\n", output_path.c_str());
    return 1;
  }
  return 0;
}
