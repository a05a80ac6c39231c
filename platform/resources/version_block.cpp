// Encoding and checked decoding of the version block.
#include "platform/resources/version_block.h"

#include <cstdio>

#include "platform/resources/byte_order.h"
#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"

namespace vantry::resources {
namespace {

// Writes a version block as a flat run of bytes and reads it back. EncodeVersionBlock and
// DecodeVersionBlock go through the same fields in the same order, so a change to one needs the
// matching change in the other. Decoding pulls each field through Reader, whose Take is the single
// place where bytes are consumed and length is checked. Damage of any kind surfaces through
// RaiseDamaged.
constexpr std::string_view kMagic = "VVER";
constexpr std::uint32_t kFormatVersion = 1;

[[noreturn]] void RaiseDamaged(std::string_view what) {
  throw runtime::RaisedError(runtime::kPathFileAccessError, std::string(runtime::kDefaultSource),
                             "Damaged version block (" + std::string(what) + ")");
}

void PutText(std::string& out, std::string_view text) {
  PutU32(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}

// Reads the block front to back, raising on the first byte that is missing.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  // The size is compared before anything is cut, so a huge length read from the data raises
  // instead of running past the end. The returned view points into the caller's data; Text()
  // copies it.
  std::string_view Take(std::size_t size) {
    if (size > data_.size()) {
      RaiseDamaged("truncated");
    }
    const std::string_view part = data_.substr(0, size);
    data_.remove_prefix(size);
    return part;
  }

  std::uint16_t U16() { return LoadU16(Take(2), 0); }

  std::uint32_t U32() { return LoadU32(Take(4), 0); }

  std::string Text() { return std::string(Take(U32())); }

  bool AtEnd() const { return data_.empty(); }

 private:
  std::string_view data_;
};

}  // namespace

std::string VersionBlock::Translation() const {
  // Two 16-bit values give at most four digits each, plus the terminating NUL.
  char digits[9];
  std::snprintf(digits, sizeof digits, "%04X%04X", static_cast<unsigned>(language),
                static_cast<unsigned>(code_page));
  return digits;
}

const std::string* VersionBlock::Find(std::string_view key) const {
  // Searches in stored order, so the first of several equal keys wins.
  for (const auto& [name, value] : strings) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::string EncodeVersionBlock(const VersionBlock& block) {
  std::string out(kMagic);
  PutU32(out, kFormatVersion);
  for (std::uint16_t part : block.file_version) PutU16(out, part);
  for (std::uint16_t part : block.product_version) PutU16(out, part);
  PutU32(out, static_cast<std::uint32_t>(block.file_type));
  PutU16(out, block.language);
  PutU16(out, block.code_page);
  PutU32(out, static_cast<std::uint32_t>(block.strings.size()));
  for (const auto& [key, value] : block.strings) {
    PutText(out, key);
    PutText(out, value);
  }
  return out;
}

VersionBlock DecodeVersionBlock(std::string_view data) {
  Reader in(data);
  if (in.Take(kMagic.size()) != kMagic || in.U32() != kFormatVersion) {
    RaiseDamaged("unknown header");
  }
  VersionBlock block;
  for (std::uint16_t& part : block.file_version) part = in.U16();
  for (std::uint16_t& part : block.product_version) part = in.U16();
  block.file_type = static_cast<FileType>(in.U32());
  block.language = in.U16();
  block.code_page = in.U16();
  const std::uint32_t count = in.U32();
  // Nothing is reserved from `count`: an inflated number simply runs out of bytes in Take.
  for (std::uint32_t i = 0; i < count; ++i) {
    // The key is read in its own statement because the order in which call arguments are evaluated
    // is not fixed.
    std::string key = in.Text();
    block.strings.emplace_back(std::move(key), in.Text());
  }
  if (!in.AtEnd()) {
    RaiseDamaged("trailing bytes");
  }
  return block;
}

}  // namespace vantry::resources
