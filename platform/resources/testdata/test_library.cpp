// A loadable module for the isolation tests: reports what its own copy of the resources library
// sees. Built twice, with resources (library.rc) and without. C entry points, no exceptions out.
#include <cstdint>
#include <cstring>

#include "platform/resources/resources.h"
#include "platform/runtime/raised_error.h"

// The number of resources this module's Own() sees.
extern "C" __attribute__((visibility("default"))) std::size_t VantryTestResourceCount() {
  return vantry::resources::ResourceSet::Own().All().size();
}

// Copies LoadString(id) of this module into `buffer` (NUL-terminated, cut to `size`); the raised
// error's number when there is no such string, else 0.
extern "C" __attribute__((visibility("default"))) std::int32_t VantryTestLoadString(
    std::uint32_t id, char* buffer, std::size_t size) {
  try {
    const std::string text = vantry::resources::LoadString(id);
    std::strncpy(buffer, text.c_str(), size - 1);
    buffer[size - 1] = '\0';
    return 0;
  } catch (const vantry::runtime::RaisedError& error) {
    return error.Number;
  }
}
