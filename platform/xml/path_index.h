// The document's lookups remembered: from the steps of one selection below the root to the
// first element they select (or none), so a repeated lookup costs one keyed hash and one probe.
// Part of platform/xml; owned by a DocumentState, not thread-safe. The owner calls Invalidate on
// every change that could change a lookup's answer or free what an entry points to (an element
// added or freed, a text replaced, a root replaced, a reload); entries never outlive that.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

struct _xmlNode;

namespace vantry::xml {

class PathIndex {
 public:
  // One selection's steps as the index holds them: each step's length in one byte, then its
  // bytes, so no two lists of steps share a key. Steps that do not fit (long ones, many of them)
  // make a key that is not usable, and such lookups are not remembered.
  class Key {
   public:
    explicit Key(std::span<const std::string_view> steps);
    bool usable() const { return usable_; }
    std::string_view bytes() const { return {bytes_.data(), size_}; }

   private:
    std::array<char, 128> bytes_;
    std::size_t size_ = 0;
    bool usable_ = false;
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
  void Invalidate() {
    if (!answers_.empty()) answers_.clear();
  }

 private:
  // NH of the key's words, SipHash past 64 bytes (name_hash.h): keyed with a secret drawn per
  // process, so no one can choose paths that collide in the map.
  struct KeyedHash {
    using is_transparent = void;  // NOLINT(readability-identifier-naming): the library's name
    std::size_t operator()(std::string_view bytes) const;
  };
  struct Equal {
    using is_transparent = void;  // NOLINT(readability-identifier-naming): the library's name
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
  };
  absl::flat_hash_map<std::string, Found, KeyedHash, Equal> answers_;
};

}  // namespace vantry::xml
