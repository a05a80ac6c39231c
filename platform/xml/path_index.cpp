// The path index: open addressing over keyed hashes of the steps, emptied by a new epoch.
#include "platform/xml/path_index.h"

#include <algorithm>
#include <cstring>

#include "platform/xml/name_hash.h"

namespace vantry::xml {
namespace {

// Past this many answers the index starts again: a bound on its memory whatever names are asked.
constexpr std::size_t kMostSlots = std::size_t{1} << 16;

}  // namespace

PathIndex::Key::Key(std::span<const std::string_view> steps) {
  constexpr std::size_t kShort = kMostHashWords * sizeof(std::uint64_t);
  std::memset(bytes_.data(), 0, kShort);
  std::size_t size = 0;
  for (std::string_view step : steps) {
    if (step.size() > 0xFF || size + 1 + step.size() > bytes_.size()) return;
    bytes_[size++] = static_cast<char>(step.size());
    std::memcpy(bytes_.data() + size, step.data(), step.size());
    size += step.size();
  }
  if (size == 0) return;
  size_ = size;
  // Keys are usually short: hashed as words, with the NULs after them.
  if (size <= kShort) {
    std::array<std::uint64_t, kMostHashWords> words;
    std::memcpy(words.data(), bytes_.data(), kShort);
    hash_ = HashWords(words, size);
  } else {
    hash_ = HashName(text());
  }
}

std::size_t PathIndex::Probe(const Key& key) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = key.hash() & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.epoch != epoch_) return i;
    if (slot.hash == key.hash() &&
        key.text() == std::string_view(text_).substr(slot.key_at, slot.key_size)) {
      return i;
    }
  }
}

const PathIndex::Found* PathIndex::Find(const Key& key) const {
  if (used_ == 0) return nullptr;
  const Slot& slot = slots_[Probe(key)];
  return slot.epoch == epoch_ ? &slot.found : nullptr;
}

void PathIndex::Insert(const Key& key, const Found& found) {
  if ((used_ + 1) * 4 > slots_.size() * 3) {
    if (slots_.size() < kMostSlots) {
      Grow();
    } else {
      Invalidate();
    }
  }
  if (epoch_ == 0) {  // the epochs wrapped: no slot may look current by chance
    std::fill(slots_.begin(), slots_.end(), Slot{});
    epoch_ = 1;
  }
  Slot& slot = slots_[Probe(key)];
  slot = Slot{key.hash(), epoch_, static_cast<std::uint32_t>(text_.size()),
              static_cast<std::uint32_t>(key.text().size()), found};
  text_ += key.text();
  ++used_;
}

void PathIndex::Grow() {
  std::vector<Slot> old(std::max<std::size_t>(64, slots_.size() * 2));
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.epoch != epoch_) continue;
    std::size_t i = slot.hash & mask;
    while (slots_[i].epoch == epoch_) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

}  // namespace vantry::xml
