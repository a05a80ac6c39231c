// The path index: open addressing over keyed hashes of the steps, emptied by a new epoch.
#include "platform/xml/path_index.h"

#include <algorithm>

#include "platform/runtime/byte_words.h"

namespace vantry::xml {
namespace {

// Past this many answers the index starts again: a bound on its memory whatever names are asked.
constexpr std::size_t kMostSlots = std::size_t{1} << 16;

}  // namespace

PathIndex::Key::Key(std::span<const std::string_view> steps) {
  constexpr std::size_t kMostSteps = 7;  // the last byte of the first word holds their number
  if (steps.size() > kMostSteps) return;
  std::uint64_t lengths = std::uint64_t{steps.size()} << 56;
  std::size_t size = 1;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string_view step = steps[i];
    if (step.size() > 0xFF) return;
    lengths |= std::uint64_t{step.size()} << (8 * i);
    for (std::size_t done = 0; done < step.size(); done += 8) {
      if (size == words_.size()) return;
      words_[size++] =
          runtime::LoadWord(step.data() + done, std::min<std::size_t>(8, step.size() - done));
    }
  }
  words_[0] = lengths;
  size_ = size;
  hash_ = HashWords(words(), size);
}

std::size_t PathIndex::Probe(const Key& key) const {
  const std::size_t mask = slots_.size() - 1;
  const std::span<const std::uint64_t> words = key.words();
  for (std::size_t i = key.hash() & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.epoch != epoch_) return i;
    if (slot.hash == key.hash() && slot.key_size == words.size() && HeldAt(slot.key_at, words)) {
      return i;
    }
  }
}

bool PathIndex::HeldAt(std::size_t at, std::span<const std::uint64_t> words) const {
  // A word at a time: keys are a few words long, too short to pay for a call to memcmp.
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (keys_[at + i] != words[i]) return false;
  }
  return true;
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
  slot = Slot{key.hash(), epoch_, static_cast<std::uint32_t>(keys_.size()),
              static_cast<std::uint32_t>(key.words().size()), found};
  keys_.insert(keys_.end(), key.words().begin(), key.words().end());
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
