// Counting the attributes of each start tag in a file's own code units, with those the internal
// subset declares for its name and those of start tags inside the internal entities content
// references.
#include "platform/xml/attribute_count.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vantry::xml {
namespace {

// libxml2 refuses entities nested deeper than this; deeper ones are not read here.
constexpr std::size_t kMaxEntityDepth = 40;
// The longest entity value libxml2 takes without XML_PARSE_HUGE; also the most text of
// parameter entities all entity values may take in here.
constexpr std::size_t kMaxEntityText = 10000000;

void AppendUtf8(std::string* out, std::uint32_t c) {
  const auto unit = [out](std::uint32_t value) { out->push_back(static_cast<char>(value)); };
  if (c < 0x80) {
    unit(c);
  } else if (c < 0x800) {
    unit(0xC0 | c >> 6);
    unit(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    unit(0xE0 | c >> 12);
    unit(0x80 | (c >> 6 & 0x3F));
    unit(0x80 | (c & 0x3F));
  } else {
    unit(0xF0 | (c >> 18 & 0x07));
    unit(0x80 | (c >> 12 & 0x3F));
    unit(0x80 | (c >> 6 & 0x3F));
    unit(0x80 | (c & 0x3F));
  }
}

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

  // The first unit at or after `from` that is '<' or '&', or count().
  std::size_t FindMarkupOrReference(std::size_t from) const {
    if (width_ == 1) {
      const std::size_t found = bytes_.find_first_of("<&", start_ + from);
      return found == std::string_view::npos ? count_ : found - start_;
    }
    while (from < count_ && At(from) != '<' && At(from) != '&') ++from;
    return from;
  }

  // Appends the unit `c` of this text to `out`: a byte as it is, a 16-bit unit in UTF-8, so that
  // a name reads the same as one written with character references in the same file.
  void Append(std::string* out, std::uint32_t c) const {
    if (width_ == 1) {
      out->push_back(static_cast<char>(c));
    } else {
      AppendUtf8(out, c);
    }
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

bool EndsName(std::uint32_t c) {
  return IsSpace(c) || IsQuote(c) || c == '>' || c == '/' || c == '<' || c == '=' || c == ';' ||
         c == '%' || c == '&' || c == '[' || c == ']' || c == '(' || c == ')' || c == '|';
}

// The name that starts at `*at` (empty where none does), with `*at` moved past it.
std::string ReadName(const Units& units, std::size_t* at) {
  std::string name;
  for (; *at < units.count() && !EndsName(units.At(*at)); ++*at) units.Append(&name, units.At(*at));
  return name;
}

// The name of the reference `&name;` or `%name;` whose first unit is at `at` (empty where there
// is none), with `*end` just past its ';'.
std::string ReadReference(const Units& units, std::size_t at, std::size_t* end) {
  *end = at + 1;
  std::string name = ReadName(units, end);
  if (name.empty() || *end >= units.count() || units.At(*end) != ';') return {};
  ++*end;
  return name;
}

std::size_t SkipSpace(const Units& units, std::size_t at) {
  while (at < units.count() && IsSpace(units.At(at))) ++at;
  return at;
}

// The unit just past the quoted literal that opens at `at`.
std::size_t SkipLiteral(const Units& units, std::size_t at) {
  return std::min(units.Find(static_cast<char>(units.At(at)), at + 1) + 1, units.count());
}

// The unit just past the '>' that ends the declaration going on at `at`, quoted literals skipped.
std::size_t SkipDeclaration(const Units& units, std::size_t at) {
  while (at < units.count() && units.At(at) != '>') {
    at = IsQuote(units.At(at)) ? SkipLiteral(units, at) : at + 1;
  }
  return std::min(at + 1, units.count());
}

// The character reference `&#N;` or `&#xH;` that starts at `at`, with `*end` past it; nullopt
// where there is none.
std::optional<std::uint32_t> ReadCharacterReference(const Units& units, std::size_t at,
                                                    std::size_t* end) {
  std::size_t next = at + 2;
  const bool hex = next < units.count() && units.At(next) == 'x';
  if (hex) ++next;
  std::uint32_t value = 0;
  const std::size_t digits = next;
  for (; next < units.count(); ++next) {
    const std::uint32_t c = units.At(next);
    std::uint32_t digit = 16;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit >= (hex ? 16U : 10U)) break;
    value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + digit, 0x110000);
  }
  if (next == digits || next >= units.count() || units.At(next) != ';') return std::nullopt;
  *end = next + 1;
  return value;
}

// Counts the attributes of the start tag whose name ends at `at`. Returns where reading goes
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

// What a text's content holds, in order, for a Reader to judge; Reader's calls return false to
// stop reading. `Tag(name, attributes, at)` for each start tag (its name read only where
// `Reader::Names()` says names matter), `Reference(name, at)` for each
// entity reference when `Reader::References()` says they matter, `Doctype(at)` for a document
// type declaration whose keyword ends at `*at`, to move `*at` past it.
template <typename Reader>
bool ReadContent(const Units& units, std::size_t limit, Reader& reader) {
  const auto next = [&](std::size_t from) {
    return reader.References() ? units.FindMarkupOrReference(from) : units.Find('<', from);
  };
  for (std::size_t at = next(0); at < units.count(); at = next(at)) {
    const std::size_t tag = at;
    if (units.At(at) == '&') {
      std::size_t end = at + 1;
      const std::string name = ReadReference(units, at, &end);
      if (!name.empty() && !reader.Reference(name, tag)) return false;
      at = name.empty() ? at + 1 : end;
      continue;
    }
    if (at + 1 >= units.count()) break;
    const std::uint32_t second = units.At(at + 1);
    if (second == '?') {
      at = units.After("?>", at + 2);
    } else if (second == '/') {
      at = units.Find('>', at + 2);
    } else if (second != '!') {
      at += 1;
      std::string name;
      if (reader.Names()) {
        name = ReadName(units, &at);
      } else {
        while (at < units.count() && !EndsName(units.At(at))) ++at;
      }
      std::size_t count = 0;
      at = CountAttributes(units, at, limit, &count);
      if (!reader.Tag(name, count, tag)) return false;
    } else if (units.Holds("<!--", at)) {
      at = units.After("-->", at + 4);
    } else if (units.Holds("<![CDATA[", at)) {
      at = units.After("]]>", at + 9);
    } else if (units.Holds("<!DOCTYPE", at)) {
      at += 9;
      if (!reader.Doctype(&at)) return false;
    } else {
      at = units.Find('>', at + 2);
    }
  }
  return true;
}

// The attributes a file declares for each element name and brings in through its entities,
// against the bound. Reads each parameter entity's declarations once (a later reference adds
// what the first declared) and each general entity's content once, as the parser does, so the
// whole takes time linear in the file and the declarations it makes.
class Census {
 public:
  // Counts against `limit` in a file of `units` code units.
  Census(std::size_t limit, std::size_t units)
      : limit_(limit),
        definitions_limit_(limit * limit),
        checks_limit_(limit * std::max(limit, units / 8)) {}

  std::optional<CrowdedMarkup> File(const Units& units) {
    FileReader reader{this, &units};
    if (ReadContent(units, limit_, reader)) return std::nullopt;
    return CrowdedMarkup{units.ByteOffset(reader.failed_at), reason_};
  }

 private:
  // A general entity's replacement text, and whether its content has been read.
  struct GeneralEntity {
    std::string text;
    bool read = false;
  };

  // Reads the document: start tags and references are judged where they stand.
  struct FileReader {
    Census* census;
    const Units* units;
    std::size_t failed_at = 0;

    bool References() const { return !census->general_.empty(); }
    bool Names() const { return census->Names(); }
    bool Tag(const std::string& name, std::size_t count, std::size_t at) {
      return census->Tag(name, count) || Fail(at);
    }
    bool Reference(const std::string& name, std::size_t at) {
      return census->General(name, 1) || Fail(at);
    }
    bool Doctype(std::size_t* at) {
      while (*at < units->count()) {
        const std::uint32_t c = units->At(*at);
        if (c == '>') {
          ++*at;
          return true;
        }
        if (IsQuote(c)) {
          *at = SkipLiteral(*units, *at);
        } else if (c == '[') {
          ++*at;
          if (!census->Declarations(*units, at, 0)) return Fail(*at);
          if (*at < units->count()) ++*at;
        } else {
          ++*at;
        }
      }
      return true;
    }
    bool Fail(std::size_t at) {
      failed_at = at;
      return false;
    }
  };

  // Reads an entity's content, `depth` entities deep.
  struct EntityReader {
    Census* census;
    const Units* units;
    std::size_t depth;

    bool References() const { return true; }
    bool Names() const { return census->Names(); }
    bool Tag(const std::string& name, std::size_t count, std::size_t) {
      return census->Tag(name, count);
    }
    bool Reference(const std::string& name, std::size_t) {
      return census->General(name, depth + 1);
    }
    bool Doctype(std::size_t* at) {
      *at = units->Find('>', *at);
      return true;
    }
  };

  // Whether any attributes are declared, so that an element's name tells what it carries.
  bool Names() const { return any_ > 0 || !declared_.empty(); }

  // Whether a start tag of `name` with `count` attributes written stays within the bound with
  // those declared for it, whose checks by the parser are charged to the file.
  bool Tag(const std::string& name, std::size_t count) {
    const auto found = declared_.find(name);
    const std::size_t declared = any_ + (found == declared_.end() ? 0 : found->second);
    if (count + declared > limit_) return Refuse(ElementReason());
    if (declared == 0) return true;
    checks_ = std::min(checks_ + declared * (count + declared), checks_limit_ + 1);
    return checks_ <= checks_limit_ ||
           Refuse(
               "attributes declared for more of its elements than a settings file of its "
               "size may hold");
  }

  // Reads the content of the general entity `name`, referenced `depth` entities deep.
  bool General(const std::string& name, std::size_t depth) {
    const auto found = general_.find(name);
    if (found == general_.end() || found->second.read || depth > kMaxEntityDepth) return true;
    found->second.read = true;
    const Units text(found->second.text, FileForm());
    EntityReader reader{this, &text, depth};
    return ReadContent(text, limit_, reader);
  }

  // Reads declarations from `*at` up to the ']' that ends the internal subset (`depth` 0) or
  // the end of a parameter entity's text; where they go beyond the bound, false with `*at` at
  // the declaration or the reference that did.
  bool Declarations(const Units& units, std::size_t* at, std::size_t depth) {
    while (*at < units.count()) {
      const std::uint32_t c = units.At(*at);
      std::size_t end = *at + 1;
      if (c == ']' && depth == 0) return true;
      if (units.Holds("<!--", *at)) {
        end = units.After("-->", *at + 4);
      } else if (units.Holds("<?", *at)) {
        end = units.After("?>", *at + 2);
      } else if (units.Holds("<!ATTLIST", *at)) {
        end = SkipSpace(units, *at + 9);
        const std::string element = ReadName(units, &end);
        const std::size_t count = Definitions(units, &end, depth);
        end = std::min(end + 1, units.count());
        if (!Declare(element, count)) return false;
      } else if (units.Holds("<!ENTITY", *at)) {
        if (!EntityDeclaration(units, *at + 8, depth, &end)) return false;
      } else if (c == '<') {
        end = SkipDeclaration(units, *at + 1);
      } else if (c == '%') {
        const std::string name = ReadReference(units, *at, &end);
        if (!name.empty() && !Parameter(name, depth + 1)) return false;
        if (name.empty()) end = *at + 1;
      } else if (IsQuote(c)) {
        end = SkipLiteral(units, *at);
      }
      *at = end;
    }
    return true;
  }

  // Counts the attribute definitions of an attribute-list declaration from `*at` to its '>',
  // where `*at` is left: each default value, #REQUIRED and #IMPLIED, and those of a parameter
  // entity referenced in it (which the parser allows inside an entity's text).
  std::size_t Definitions(const Units& units, std::size_t* at, std::size_t depth) {
    std::size_t count = 0;
    while (*at < units.count() && units.At(*at) != '>') {
      const std::uint32_t c = units.At(*at);
      if (IsQuote(c)) {
        ++count;
        *at = SkipLiteral(units, *at);
      } else if (units.Holds("#REQUIRED", *at) || units.Holds("#IMPLIED", *at)) {
        ++count;
        *at += 2;
      } else if (c == '%') {
        std::size_t end = *at + 1;
        const std::string name = ReadReference(units, *at, &end);
        if (!name.empty()) count += ParameterDefinitions(name, depth + 1);
        *at = name.empty() ? *at + 1 : end;
      } else {
        ++*at;
      }
      count = std::min(count, limit_ + 1);
    }
    return count;
  }

  // The attribute definitions the parameter entity `name` holds, counted once per name.
  std::size_t ParameterDefinitions(const std::string& name, std::size_t depth) {
    const auto found = parameters_.find(name);
    if (found == parameters_.end() || depth > kMaxEntityDepth) return 0;
    if (const auto known = parameter_definitions_.find(name);
        known != parameter_definitions_.end()) {
      return known->second;
    }
    parameter_definitions_[name] = 0;  // a loop, which the parser refuses
    const Units text(found->second, FileForm());
    std::size_t at = 0;
    const std::size_t count = Definitions(text, &at, depth);
    parameter_definitions_[name] = count;
    return count;
  }

  // Reads the entity declaration whose keyword ends at `at`, with `*end` past it. An internal
  // entity's replacement text is kept (the first declaration of a name binds). False where the
  // parameter entities it takes in go beyond what the parser takes.
  bool EntityDeclaration(const Units& units, std::size_t at, std::size_t depth, std::size_t* end) {
    at = SkipSpace(units, at);
    const bool parameter = at < units.count() && units.At(at) == '%';
    if (parameter) at = SkipSpace(units, at + 1);
    const std::string name = ReadName(units, &at);
    at = SkipSpace(units, at);
    if (at >= units.count() || !IsQuote(units.At(at))) {
      *end = SkipDeclaration(units, at);
      return true;
    }
    std::string text;
    at = ReadEntityValue(units, at, depth > 0, &text);
    if (taken_in_ > kMaxEntityText) {
      return Refuse("entity values that take in more than " + std::to_string(kMaxEntityText) +
                    " characters of parameter entities");
    }
    if (parameter) {
      parameters_.try_emplace(name, std::move(text));
    } else {
      general_.try_emplace(name, GeneralEntity{std::move(text), false});
    }
    *end = SkipDeclaration(units, at);
    return true;
  }

  // Reads the entity value that opens at `at` into `*text`, with character references replaced
  // and, where `parameters` (inside a parameter entity's text, where the parser allows them),
  // parameter entity references by their text; returns the unit past its closing quote.
  std::size_t ReadEntityValue(const Units& units, std::size_t at, bool parameters,
                              std::string* text) {
    const std::uint32_t quote = units.At(at);
    for (++at; at < units.count() && units.At(at) != quote;) {
      if (text->size() > kMaxEntityText) {
        return std::min(units.Find(static_cast<char>(quote), at) + 1, units.count());
      }
      const std::uint32_t c = units.At(at);
      std::size_t end = at + 1;
      if (c == '&' && at + 1 < units.count() && units.At(at + 1) == '#') {
        if (const std::optional<std::uint32_t> value = ReadCharacterReference(units, at, &end)) {
          AppendUtf8(text, *value);
          at = end;
          continue;
        }
      } else if (c == '%' && parameters) {
        const auto found = parameters_.find(ReadReference(units, at, &end));
        if (found != parameters_.end()) {
          taken_in_ += found->second.size();
          if (taken_in_ > kMaxEntityText) return at;
          text->append(found->second);
          at = end;
          continue;
        }
      }
      units.Append(text, c);
      ++at;
    }
    return std::min(at + 1, units.count());
  }

  // Reads the declarations of the parameter entity `name`, referenced `depth` entities deep:
  // its text the first time, what that declared each later time.
  bool Parameter(const std::string& name, std::size_t depth) {
    if (const auto known = expanded_.find(name); known != expanded_.end()) {
      for (const auto& [element, count] : known->second) {
        if (!Declare(element, count)) return false;
      }
      return true;
    }
    const auto found = parameters_.find(name);
    if (found == parameters_.end() || depth > kMaxEntityDepth || !open_.insert(name).second) {
      return true;
    }
    frames_.emplace_back();
    const Units text(found->second, FileForm());
    std::size_t at = 0;
    const bool within = Declarations(text, &at, depth);
    Declared frame = std::move(frames_.back());
    frames_.pop_back();
    open_.erase(name);
    if (!within) return false;
    if (!frames_.empty()) {
      for (const auto& [element, count] : frame) Add(&frames_.back()[element], count);
    }
    expanded_.emplace(name, std::move(frame));
    return true;
  }

  // Adds `count` attribute definitions for `element` (every element where the name is not
  // known); false where they take its elements or the total beyond the bound.
  bool Declare(const std::string& element, std::size_t count) {
    if (count == 0) return true;
    std::size_t* declared = element.empty() ? &any_ : &declared_[element];
    Add(declared, count);
    if (!frames_.empty()) Add(&frames_.back()[element], count);
    if (*declared + (element.empty() ? 0 : any_) > limit_) {
      return Refuse("declarations of more than " + std::to_string(limit_) +
                    " attributes for one element");
    }
    definitions_read_ = std::min(definitions_read_ + count, definitions_limit_ + 1);
    return definitions_read_ <= definitions_limit_ ||
           Refuse("declarations of more than " + std::to_string(definitions_limit_) +
                  " attributes in all");
  }

  void Add(std::size_t* sum, std::size_t count) const { *sum = std::min(*sum + count, limit_ + 1); }

  std::string ElementReason() const {
    return "an element with more than " + std::to_string(limit_) + " attributes";
  }

  bool Refuse(std::string reason) {
    reason_ = std::move(reason);
    return false;
  }

  using Declared = std::unordered_map<std::string, std::size_t>;

  std::size_t limit_;
  std::size_t definitions_limit_;
  std::size_t checks_limit_;
  Declared declared_;                 // attribute definitions per element name
  std::size_t any_ = 0;               // those for a name written through a parameter entity
  std::size_t definitions_read_ = 0;  // attribute definitions read, each time
  // The parser's checks of declared attributes: on each element, each declared one against
  // all the element has. `checks_limit_` allows a file about as many per unit as attributes
  // written at the bound cost (each takes 6 units or more, 8 with a two-character name), and
  // any file as many as 1,000 elements at the bound.
  std::size_t checks_ = 0;
  std::unordered_map<std::string, GeneralEntity> general_;
  std::unordered_map<std::string, std::string> parameters_;
  std::unordered_map<std::string, Declared> expanded_;  // what each parameter entity declared
  std::unordered_map<std::string, std::size_t> parameter_definitions_;  // per parameter entity
  std::size_t taken_in_ = 0;              // units of parameter entities taken into entity values
  std::unordered_set<std::string> open_;  // parameter entities being read
  std::vector<Declared> frames_;          // what each of those has declared so far
  std::string reason_;
};

}  // namespace

std::optional<CrowdedMarkup> FindCrowdedMarkup(std::string_view bytes, FileForm form,
                                               std::size_t limit) {
  if (form.units == FileForm::Units::kUcs4) return std::nullopt;
  const Units units(bytes, form);
  return Census(limit, units.count()).File(units);
}

}  // namespace vantry::xml
