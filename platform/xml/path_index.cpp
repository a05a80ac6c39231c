// The path index: the steps packed into one key, in a hash map under the keyed hashes.
#include "platform/xml/path_index.h"

#include <algorithm>
#include <cstring>

#include "platform/runtime/byte_words.h"
#include "platform/xml/name_hash.h"

namespace vantry::xml {
namespace {

// Past this many answers the index starts again: a bound on its memory whatever names are asked.
constexpr std::size_t kMostAnswers = std::size_t{1} << 16;

}  // namespace

PathIndex::Key::Key(std::span<const std::string_view> steps) {
  for (const std::string_view step : steps) {
    if (step.size() > 0xFF || size_ + 1 + step.size() > bytes_.size()) return;
    bytes_[size_++] = static_cast<char>(step.size());
    std::memcpy(bytes_.data() + size_, step.data(), step.size());
    size_ += step.size();
  }
  usable_ = true;
}

std::size_t PathIndex::KeyedHash::operator()(std::string_view bytes) const {
  if (bytes.size() > 8 * kMostHashWords) return HashName(bytes);
  std::array<std::uint64_t, kMostHashWords> words{};
  const std::size_t count = (bytes.size() + 7) / 8;
  for (std::size_t i = 0; i < count; ++i) {
    words[i] =
        runtime::LoadWord(bytes.data() + 8 * i, std::min<std::size_t>(8, bytes.size() - 8 * i));
  }
  return HashWords({words.data(), count}, bytes.size());
}

const PathIndex::Found* PathIndex::Find(const Key& key) const {
  const auto held = answers_.find(key.bytes());
  return held == answers_.end() ? nullptr : &held->second;
}

void PathIndex::Insert(const Key& key, const Found& found) {
  if (answers_.size() == kMostAnswers) answers_.clear();
  answers_.try_emplace(std::string(key.bytes()), found);
}

}  // namespace vantry::xml
