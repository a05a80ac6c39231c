// The document's lookups remembered: from the steps of one selection below the root to the
// first element they select (or none), so a repeated lookup costs one keyed hash and one probe.
// Part of platform/xml; owned by a DocumentState, not thread-safe. The owner calls Invalidate on
// every change that could change a lookup's answer or free what an entry points to (an element
// added or freed, a text replaced, a root replaced, a reload); entries never outlive that.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/xml/name_hash.h"

struct _xmlNode;

namespace vantry::xml {

class PathIndex {
 public:
  // One selection's steps in the form the index compares: a word of their number and lengths,
  // then each step's bytes in words of their own, padded with NULs. Steps that do not fit (long
  // ones, many of them) make a key that is not usable, and such lookups are not remembered.
  class Key {
   public:
    explicit Key(std::span<const std::string_view> steps);
    bool usable() const { return size_ != 0; }
    std::span<const std::uint64_t> words() const { return {words_.data(), size_}; }
    std::uint32_t hash() const { return hash_; }

   private:
    std::array<std::uint64_t, kMostHashWords> words_{};
    std::size_t size_ = 0;
    std::uint32_t hash_ = 0;
  };

  // What a lookup found: the element, or nullptr for none; and, when the element holds exactly
  // one text node, that node's text (else nullptr).
  struct Found {
    _xmlNode* element = nullptr;
    const char* text = nullptr;
  };

  // The remembered answer for `key` (usable), or nothing when the index does not hold it.
  const Found* Find(const Key& key) const;
  // Remembers `found` for `key` (usable, not held). Never fails but for memory.
  void Insert(const Key& key, const Found& found);
  // Forgets every answer at once.
  void Invalidate() { ++epoch_, used_ = 0, keys_.clear(); }

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t epoch = 0;  // the slot is free unless it equals epoch_
    std::uint32_t key_at = 0;
    std::uint32_t key_size = 0;
    Found found;
  };
  std::size_t Probe(const Key& key) const;
  // Whether the key held from keys_[at] on is `words` (as long).
  bool HeldAt(std::size_t at, std::span<const std::uint64_t> words) const;
  void Grow();

  std::vector<Slot> slots_;  // a power of two long, at most three quarters used
  std::size_t used_ = 0;
  std::uint32_t epoch_ = 1;
  std::vector<std::uint64_t> keys_;  // the keys' words, one key after another
};

}  // namespace vantry::xml
