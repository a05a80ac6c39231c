// Encoding and checked decoding of the resource blob.
#include "platform/resources/resource_blob.h"

#include <string>

#include "platform/resources/byte_order.h"
#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"

namespace vantry::resources {
namespace {

// Turns resource records into one contiguous blob and back. The encoder writes header and
// directory straight into the output while gathering names and data in a separate payload, which
// it appends last. The decoder checks the header and the directory's length before it reads
// entries, then passes the offsets and sizes it finds through Slice, so a damaged range raises an
// error instead of being read.
constexpr std::string_view kMagic = "VRES";
constexpr std::uint32_t kFormatVersion = 1;
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kEntrySize = 24;
constexpr std::size_t kDataAlignment = 8;

// Blobs are written by our own compiler, so anything past 4 GiB is damage, not a real module.
std::uint32_t Narrow(std::size_t value) {
  if (value > UINT32_MAX) {
    throw runtime::RaisedError(runtime::kOverflow, std::string(runtime::kDefaultSource),
                               "Resources larger than 4 GiB cannot be encoded");
  }
  return static_cast<std::uint32_t>(value);
}

[[noreturn]] void RaiseDamaged(std::string_view origin, std::string_view what) {
  std::string description(origin);
  description += ": damaged resource section (";
  description += what;
  description += ")";
  throw runtime::RaisedError(runtime::kPathFileAccessError, std::string(runtime::kDefaultSource),
                             std::move(description));
}

// The part [offset, offset + size) of `blob`, checked without overflow.
std::string_view Slice(std::string_view blob, std::uint32_t offset, std::uint32_t size,
                       std::string_view origin) {
  // Subtracting only once offset is known to lie inside keeps the arithmetic from wrapping: in a
  // 100-byte blob, offset 96 with size 8 fails because 8 > 4.
  if (offset > blob.size() || size > blob.size() - offset)
    RaiseDamaged(origin, "entry out of range");
  return blob.substr(offset, size);
}

}  // namespace

std::string EncodeResources(const std::vector<ResourceRecord>& records) {
  std::string payload;
  // Known from the record count alone, so final offsets can be written while the payload still
  // grows: two records give 16 + 2 * 24 = 64.
  const std::size_t payload_start = kHeaderSize + kEntrySize * records.size();
  std::string out(kMagic);
  PutU32(out, kFormatVersion);
  PutU32(out, Narrow(records.size()));
  PutU32(out, 0);
  for (const ResourceRecord& record : records) {
    PutU32(out, Narrow(payload_start + payload.size()));
    PutU32(out, Narrow(record.type.size()));
    // The padding after the name is not part of its recorded size. With a single record the
    // payload starts at 40, "STRING" ends at 46, and two zeros move the data to 48.
    payload += record.type;
    while ((payload_start + payload.size()) % kDataAlignment != 0) payload += '\0';
    PutU32(out, record.id);
    PutU16(out, record.language);
    PutU16(out, 0);
    PutU32(out, Narrow(payload_start + payload.size()));
    PutU32(out, Narrow(record.data.size()));
    payload += record.data;
  }
  out += payload;
  return out;
}

std::vector<Resource> DecodeResources(std::string_view blob, std::string_view origin) {
  std::vector<Resource> entries;
  if (blob.empty()) return entries;
  // The size test comes first, so the loads at offsets 4 and 8 below stay inside the blob.
  if (blob.size() < kHeaderSize || blob.substr(0, kMagic.size()) != kMagic) {
    RaiseDamaged(origin, "no resource header");
  }
  if (LoadU32(blob, 4) != kFormatVersion) RaiseDamaged(origin, "unknown format version");
  const std::uint32_t count = LoadU32(blob, 8);
  // Dividing the space left, rather than multiplying count, cannot overflow; it also bounds the
  // reserve and keeps each directory load in range.
  if (count > (blob.size() - kHeaderSize) / kEntrySize) RaiseDamaged(origin, "directory too long");
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kHeaderSize + i * kEntrySize;
    Resource entry;
    entry.type = std::string(Slice(blob, LoadU32(blob, at), LoadU32(blob, at + 4), origin));
    entry.id = LoadU32(blob, at + 8);
    entry.language = LoadU16(blob, at + 12);
    entry.data = Slice(blob, LoadU32(blob, at + 16), LoadU32(blob, at + 20), origin);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace vantry::resources
