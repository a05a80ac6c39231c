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
#include <string>
#include <string_view>
#include <vector>

struct _xmlNode;

namespace vantry::xml {

class PathIndex {
 public:
  // One selection's steps in the form the index compares: each step's length in one byte, then
  // its bytes. Steps that do not fit (long ones, many of them) make a key that is not usable,
  // and such lookups are not remembered.
  class Key {
   public:
    explicit Key(std::span<const std::string_view> steps);
    bool usable() const { return size_ != 0; }
    std::string_view text() const { return {bytes_.data(), size_}; }
    std::uint32_t hash() const { return hash_; }

   private:
    std::array<char, 128> bytes_;  // NUL after the text up to kMostHashWords words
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
  void Invalidate() { ++epoch_, used_ = 0, text_.clear(); }

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t epoch = 0;  // the slot is free unless it equals epoch_
    std::uint32_t key_at = 0;
    std::uint32_t key_size = 0;
    Found found;
  };
  std::size_t Probe(const Key& key) const;
  void Grow();

  std::vector<Slot> slots_;  // a power of two long, at most three quarters used
  std::size_t used_ = 0;
  std::uint32_t epoch_ = 1;
  std::string text_;  // the keys, one after another
};

}  // namespace vantry::xml
