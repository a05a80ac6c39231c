// Reading the recorder's call log.
#include "tests/crash_states/call_log.h"

#include <charconv>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "tests/crash_states/call_log_format.h"
#include "tests/testing/temp_dir.h"

namespace vantry::crash_states {
namespace {

using Kind = Call::Kind;

// Each word, its kind and the fields that follow it ('n' a name, 'f' a file, 'u' a number).
struct Shape {
  Kind kind;
  // One character per field, in the order of the words on the line, so the length is also the
  // number of words a record must have after its first.
  std::string_view fields;
};

// The views point at string literals, so they stay valid for as long as the table does.
const std::map<std::string_view, Shape>& Shapes() {
  static const std::map<std::string_view, Shape> shapes = {
      {VANTRY_CALL_CREATE, {Kind::kCreate, "nf"}},
      {VANTRY_CALL_UNNAMED, {Kind::kUnnamed, "f"}},
      {VANTRY_CALL_WRITE, {Kind::kWrite, "fuu"}},
      {VANTRY_CALL_TRUNCATE, {Kind::kTruncate, "fu"}},
      {VANTRY_CALL_FALLOCATE, {Kind::kFallocate, "fuuu"}},
      {VANTRY_CALL_SET_ATTRIBUTE, {Kind::kSetAttribute, "fnu"}},
      {VANTRY_CALL_REMOVE_ATTRIBUTE, {Kind::kRemoveAttribute, "fn"}},
      {VANTRY_CALL_FLUSH, {Kind::kFlush, "f"}},
      {VANTRY_CALL_FOLDER_FLUSH, {Kind::kFolderFlush, ""}},
      {VANTRY_CALL_SYNC, {Kind::kSync, ""}},
      {VANTRY_CALL_LINK, {Kind::kLink, "nf"}},
      {VANTRY_CALL_RENAME, {Kind::kRename, "nnu"}},
      {VANTRY_CALL_UNLINK, {Kind::kUnlink, "n"}},
      {VANTRY_CALL_CLOSE, {Kind::kClose, "f"}},
      {VANTRY_CALL_MARK, {Kind::kMark, "n"}},
      {VANTRY_CALL_UNSUPPORTED, {Kind::kUnsupported, "n"}},
  };
  return shapes;
}

// Undoes the %XX escapes: "a%20b" becomes "a b". It runs on words already split, so an escaped
// space never divides a name.
std::string Decode(std::string_view text) {
  std::string name;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '%') {
      name += text[at];
      continue;
    }
    unsigned byte = 0;
    // Two digits must remain after the '%', and from_chars must consume both: "%2" fails the first
    // test, "%2g" the second, since parsing stops at the 'g'.
    if (at + 2 >= text.size() ||
        std::from_chars(text.data() + at + 1, text.data() + at + 3, byte, 16).ptr !=
            text.data() + at + 3) {
      throw std::runtime_error("bad name in the call log: " + std::string(text));
    }
    name += static_cast<char>(byte);
    at += 2;
  }
  return name;
}

std::uint64_t Number(std::string_view text) {
  std::uint64_t number = 0;
  const auto end = text.data() + text.size();
  // The parse must reach the end of the word, so "12x" is refused. An empty word would pass that
  // test, hence the separate check.
  if (std::from_chars(text.data(), end, number).ptr != end || text.empty()) {
    throw std::runtime_error("bad number in the call log: " + std::string(text));
  }
  return number;
}

// Splits at each single space. Two spaces in a row give an empty word, which counts as a field.
// The views point into the line's own storage.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  while (!line.empty()) {
    const std::size_t space = line.find(' ');
    words.push_back(line.substr(0, space));
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  }
  return words;
}

}  // namespace

std::vector<Call> ReadCallLog(const std::string& path) {
  const std::string log = testing::ReadFile(path);
  std::vector<Call> calls;
  std::size_t at = 0;
  while (at < log.size()) {
    const std::size_t end = log.find('\n', at);
    if (end == std::string::npos) throw std::runtime_error("the call log ends inside a record");
    const std::string_view line(log.data() + at, end - at);
    at = end + 1;
    const std::vector<std::string_view> words = Words(line);
    // An empty line has no first word to look up, so it is refused below like an unknown one.
    const auto shape = words.empty() ? Shapes().end() : Shapes().find(words[0]);
    if (shape == Shapes().end() || words.size() != shape->second.fields.size() + 1) {
      throw std::runtime_error("bad record in the call log: " + std::string(line));
    }
    Call call;
    call.kind = shape->second.kind;
    std::vector<std::uint64_t> numbers;
    // Set by the first 'n' field, so that a second one, as in a rename, goes to the target.
    bool named = false;
    for (std::size_t i = 0; i < shape->second.fields.size(); ++i) {
      const std::string_view word = words[i + 1];
      switch (shape->second.fields[i]) {
        case 'n':
          (named ? call.to : call.name) = Decode(word);
          named = true;
          break;
        case 'f':
          call.file = std::string(word);
          break;
        default:
          numbers.push_back(Number(word));
      }
    }
    if (call.kind == Kind::kWrite || call.kind == Kind::kSetAttribute) {
      call.offset = call.kind == Kind::kWrite ? numbers[0] : 0;
      // The byte count comes last in both shapes: "fuu" has the offset before it, "fnu" has no
      // other number.
      call.length = numbers.back();
      // The bytes may themselves hold newlines, so they are taken by count, not by searching. A
      // count of 5 needs 6 characters left, the sixth a newline.
      if (log.size() - at < call.length + 1 || log[at + call.length] != '\n') {
        throw std::runtime_error("the call log ends inside a write's or an attribute's bytes");
      }
      call.bytes = log.substr(at, call.length);
      // Steps over the bytes and their newline, so the next pass starts on a record and not inside
      // data.
      at += call.length + 1;
    } else if (call.kind == Kind::kTruncate) {
      call.length = numbers[0];
    } else if (call.kind == Kind::kFallocate) {
      call.flags = static_cast<unsigned>(numbers[0]);
      call.offset = numbers[1];
      call.length = numbers[2];
    } else if (call.kind == Kind::kRename) {
      call.flags = static_cast<unsigned>(numbers[0]);
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

// Finds the word by searching the table for the kind, which works because each kind has one entry.
// Text fields are printed only when filled; numbers are chosen by kind, since 0 is a valid offset
// or length. A write of 5 bytes reads "write 8:12 at 0 length 5".
std::string Describe(const Call& call) {
  for (const auto& [word, shape] : Shapes()) {
    if (shape.kind != call.kind) continue;
    std::ostringstream text;
    text << word;
    if (!call.name.empty()) text << ' ' << call.name;
    if (!call.to.empty()) text << ' ' << call.to;
    if (!call.file.empty()) text << ' ' << call.file;
    if (call.kind == Kind::kWrite || call.kind == Kind::kFallocate) {
      text << " at " << call.offset;
    }
    if (call.kind == Kind::kWrite || call.kind == Kind::kTruncate ||
        call.kind == Kind::kFallocate) {
      text << " length " << call.length;
    }
    return text.str();
  }
  return "?";
}

}  // namespace vantry::crash_states
