// Elements in document order as the selection of one path collects them, held without a counted
// reference. Part of platform/xml; private to the document service (libxml2's node type shows
// only as an opaque pointer, which names every backend's element); not thread-safe.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

struct _xmlNode;

namespace vantry::xml {

// An element of the document's backend (document_backend.h), opaque above it: a libxml2 node, or
// the XML document object's node behind the same name.
using Element = _xmlNode*;

// A sequence of elements that allocates nothing while it holds at most one, the usual case of a
// settings lookup.
class NodeSet {
 public:
  std::size_t size() const { return first_ == nullptr ? 0 : 1 + rest_.size(); }
  bool empty() const { return first_ == nullptr; }
  // The element at `index`, which must be below size().
  Element operator[](std::size_t index) const { return index == 0 ? first_ : rest_[index - 1]; }

  void push_back(Element node) {
    if (first_ == nullptr) {
      first_ = node;
    } else {
      rest_.push_back(node);
    }
  }
  // Empties the set, keeping its storage for the next step.
  void clear() {
    first_ = nullptr;
    rest_.clear();
  }
  void swap(NodeSet& other) noexcept {
    std::swap(first_, other.first_);
    rest_.swap(other.rest_);
  }

 private:
  Element first_ = nullptr;
  std::vector<Element> rest_;
};

}  // namespace vantry::xml
