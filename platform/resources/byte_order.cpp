// Little-endian integers, written byte by byte so the host's byte order never matters.
#include "platform/resources/byte_order.h"

namespace vantry::resources {

// Builds the 32-bit forms from two 16-bit halves, low half first, so 0x01020304 is appended as 04
// 03 02 01 and loaded back in that order.
void PutU16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void PutU32(std::string& out, std::uint32_t value) {
  PutU16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  PutU16(out, static_cast<std::uint16_t>(value >> 16));
}

std::uint16_t LoadU16(std::string_view bytes, std::size_t at) {
  // Going through unsigned char keeps a byte such as 0xFF from sign-extending over the high bits
  // where char is signed.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t LoadU32(std::string_view bytes, std::size_t at) {
  return LoadU16(bytes, at) | static_cast<std::uint32_t>(LoadU16(bytes, at + 2)) << 16;
}

}  // namespace vantry::resources
