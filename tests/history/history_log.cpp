// The history log's lines: written by every client of a run, read by the checker (the clock is
// clock.cpp, or clock_win32.cpp in the Windows client).
#include "tests/history/history_log.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantry::history {
namespace {

// Converts operations to log lines and back, and gathers the logs of a folder. ReadFolder passes
// each line to ParseLine, which splits it at white space and leaves the verb to KindOf and the
// changes to ParseChange; so no name or value may contain white space. Problems are raised as
// std::runtime_error, to which ReadFolder adds the file and line.
std::string Lower(std::string text) {
  // std::tolower is undefined for negative values, hence the unsigned char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string FormatChange(const Change& change) {
  std::string text = change.app;
  if (!change.section.empty()) text += "/" + change.section;
  if (!change.key.empty()) text += "/" + change.key;
  if (change.value) text += "=" + *change.value;
  return text;
}

Change ParseChange(const std::string& token) {
  Change change;
  // The first "=" ends the names, so a value may itself hold "=" or "/": a/s/k=x/y=z sets k to
  // x/y=z. With nothing after it, the value is empty but present, which is a set and not a delete.
  const std::size_t equals = token.find('=');
  std::string names = token.substr(0, equals);
  if (equals != std::string::npos) change.value = token.substr(equals + 1);
  const std::size_t first = names.find('/');
  change.app = names.substr(0, first);
  if (first != std::string::npos) {
    const std::size_t second = names.find('/', first + 1);
    // Without a second slash the count is still huge, and substr stops at the end of the text.
    change.section = names.substr(first + 1, second - first - 1);
    if (second != std::string::npos) change.key = names.substr(second + 1);
  }
  if (change.app.empty() || (change.value && change.key.empty())) {
    throw std::runtime_error("not a change: " + token);
  }
  return change;
}

Kind KindOf(const std::string& verb) {
  if (verb == "set" || verb == "delete" || verb == "batch") return Kind::kWrite;
  if (verb == "open") return Kind::kOpen;
  if (verb == "read") return Kind::kRead;
  if (verb == "final") return Kind::kFinal;
  // rfind with position 0 can match at the start alone, so this is a prefix test.
  if (verb.rfind("chaos:", 0) == 0) return Kind::kChaos;
  throw std::runtime_error("unknown operation " + verb);
}

}  // namespace

std::string FormatLine(const Operation& op) {
  std::string line = std::to_string(op.start) + " " + std::to_string(op.end) + " " + op.process +
                     " " + op.verb + " " + (op.ok ? std::string("ok") : "fail:" + op.status);
  for (const Change& change : op.changes) line += " " + FormatChange(change);
  return line;
}

std::optional<Operation> ParseLine(const std::string& line) {
  std::istringstream in(line);
  std::string start, end;
  if (!(in >> start) || start[0] == '#') return std::nullopt;
  Operation op;
  std::string result;
  if (!(in >> end >> op.process >> op.verb >> result)) {
    throw std::runtime_error("too few fields: " + line);
  }
  try {
    // std::stoll reports both a non-number and an overflow by exceptions derived from
    // std::logic_error, which the handler turns into the format's own error.
    op.start = std::stoll(start);
    op.end = std::stoll(end);
  } catch (const std::logic_error&) {
    throw std::runtime_error("not a time: " + line);
  }
  // Equal times are allowed: an operation may be a single instant.
  if (op.end < op.start) throw std::runtime_error("ends before it starts: " + line);
  op.kind = KindOf(op.verb);
  if (result.rfind("fail:", 0) == 0) {
    op.ok = false;
    op.status = result.substr(5);
  } else if (result != "ok") {
    throw std::runtime_error("result is neither ok nor fail:STATUS: " + line);
  }
  // The list may be empty: "9 9 d final ok" describes a file without keys.
  for (std::string token; in >> token;) op.changes.push_back(ParseChange(token));
  if (op.kind == Kind::kRead && (op.changes.size() != 1 || op.changes[0].key.empty())) {
    throw std::runtime_error("a read names one key: " + line);
  }
  op.line = line;
  return op;
}

std::vector<Operation> ReadFolder(const std::string& folder) {
  std::vector<Operation> ops;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".log") continue;
    std::ifstream in(entry.path());
    std::string line;
    // Counts blank lines and comments too, so the number in an error matches the file.
    for (int number = 1; std::getline(in, line); ++number) {
      try {
        if (auto op = ParseLine(line)) ops.push_back(std::move(*op));
      } catch (const std::runtime_error& e) {
        throw std::runtime_error(entry.path().string() + ":" + std::to_string(number) + ": " +
                                 e.what());
      }
    }
  }
  return ops;
}

std::string KeyName(const std::string& app, const std::string& section, const std::string& key) {
  return Lower(app + "/" + section + "/" + key);
}

}  // namespace vantry::history
