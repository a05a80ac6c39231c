// Counting the attributes of each start tag in a file's own code units.
#include "platform/xml/attribute_count.h"

#include <algorithm>
#include <cstdint>

namespace vantry::xml {
namespace {

// A file's characters as code unit values, read in place: ASCII markup is one unit in each form.
class Units {
 public:
  Units(std::string_view bytes, FileForm form)
      : bytes_(bytes),
        data_(reinterpret_cast<const unsigned char*>(bytes.data())),
        width_(form.units == FileForm::Units::kBytes ? 1 : 2),
        little_(form.units == FileForm::Units::kUtf16Le),
        start_(form.byte_order_mark ? (width_ == 1 ? 3 : 2) : 0),
        count_(bytes.size() < start_ ? 0 : (bytes.size() - start_) / width_) {}

  std::size_t count() const { return count_; }
  std::size_t ByteOffset(std::size_t at) const { return start_ + at * width_; }

  std::uint32_t At(std::size_t at) const {
    const std::size_t byte = start_ + at * width_;
    if (width_ == 1) return data_[byte];
    const std::uint32_t first = data_[byte];
    const std::uint32_t second = data_[byte + 1];
    return little_ ? (second << 8 | first) : (first << 8 | second);
  }

  // The first unit at or after `from` that is `c`, or count().
  std::size_t Find(char c, std::size_t from) const {
    if (width_ == 1) {
      const std::size_t found = bytes_.find(c, start_ + from);
      return found == std::string_view::npos ? count_ : found - start_;
    }
    while (from < count_ && At(from) != static_cast<unsigned char>(c)) ++from;
    return from;
  }

  // Whether `text` is written at `at`.
  bool Holds(std::string_view text, std::size_t at) const {
    if (at + text.size() > count_) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (At(at + i) != static_cast<unsigned char>(text[i])) return false;
    }
    return true;
  }

  // The unit just past the first `text` at or after `from`, or count().
  std::size_t After(std::string_view text, std::size_t from) const {
    for (std::size_t at = Find(text[0], from); at < count_; at = Find(text[0], at + 1)) {
      if (Holds(text, at)) return at + text.size();
    }
    return count_;
  }

 private:
  std::string_view bytes_;
  const unsigned char* data_;
  std::size_t width_;
  bool little_;
  std::size_t start_;
  std::size_t count_;
};

bool IsSpace(std::uint32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsQuote(std::uint32_t c) { return c == '"' || c == '\''; }

// The unit just past a document type declaration whose keyword ends before `at`: past its
// closing '>', with quoted literals and its internal subset (declarations, comments,
// processing instructions) skipped.
std::size_t SkipDoctype(const Units& units, std::size_t at) {
  bool in_subset = false;
  while (at < units.count()) {
    const std::uint32_t c = units.At(at);
    if (IsQuote(c)) {
      at = std::min(units.Find(static_cast<char>(c), at + 1) + 1, units.count());
    } else if (in_subset && units.Holds("<!--", at)) {
      at = units.After("-->", at + 4);
    } else if (in_subset && units.Holds("<?", at)) {
      at = units.After("?>", at + 2);
    } else if (c == '[' || c == ']') {
      in_subset = c == '[';
      ++at;
    } else if (c == '>' && !in_subset) {
      return at + 1;
    } else {
      ++at;
    }
  }
  return at;
}

// Counts the attributes of the start tag whose name begins at `at`. Returns where reading goes
// on: past the tag, or at the unit where it stopped making sense; `*count` is the attributes read
// up to there, no further than one past `limit`.
std::size_t CountAttributes(const Units& units, std::size_t at, std::size_t limit,
                            std::size_t* count) {
  bool after_equals = false;
  while (at < units.count()) {
    const std::uint32_t c = units.At(at);
    if (c == '>') return at + 1;
    if (c == '<') return at;
    if (IsQuote(c)) {
      if (!after_equals) return at + 1;
      std::size_t close = at + 1;
      while (close < units.count() && units.At(close) != c && units.At(close) != '<') ++close;
      if (close == units.count() || units.At(close) == '<') return close;
      if (++*count > limit) return close + 1;
      after_equals = false;
      at = close + 1;
      continue;
    }
    if (c == '=') {
      after_equals = true;
    } else if (!IsSpace(c)) {
      after_equals = false;
    }
    ++at;
  }
  return at;
}

}  // namespace

std::size_t FindCrowdedStartTag(std::string_view bytes, FileForm form, std::size_t limit) {
  if (form.units == FileForm::Units::kUcs4) return std::string_view::npos;
  const Units units(bytes, form);
  for (std::size_t at = units.Find('<', 0); at + 1 < units.count(); at = units.Find('<', at)) {
    const std::size_t tag = at;
    const std::uint32_t next = units.At(at + 1);
    if (next == '?') {
      at = units.After("?>", at + 2);
    } else if (next == '/') {
      at = units.Find('>', at + 2);
    } else if (next != '!') {
      std::size_t count = 0;
      at = CountAttributes(units, at + 1, limit, &count);
      if (count > limit) return units.ByteOffset(tag);
    } else if (units.Holds("<!--", at)) {
      at = units.After("-->", at + 4);
    } else if (units.Holds("<![CDATA[", at)) {
      at = units.After("]]>", at + 9);
    } else if (units.Holds("<!DOCTYPE", at)) {
      at = SkipDoctype(units, at + 9);
    } else {
      at = units.Find('>', at + 2);
    }
  }
  return std::string_view::npos;
}

}  // namespace vantry::xml
