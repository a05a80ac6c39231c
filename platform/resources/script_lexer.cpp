// The resource script's tokens.
#include "platform/resources/script_lexer.h"

#include <algorithm>
#include <charconv>

#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "platform/runtime/text.h"

namespace vantry::resources {
namespace {

// Plain ASCII ranges, independent of the locale. Signs, dots and bytes from 0x80 up are not word
// characters, so outside a quoted text "-1" or "1.0" ends in Run's "unexpected character".
bool IsWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

void AppendUtf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// A single forward pass: at_ is the next unread byte and line_ its line, so an instance serves for
// one Run. It keeps views, so script and name must outlive it.
class Lexer {
 public:
  Lexer(std::string_view script, std::string_view name) : script_(script), name_(name) {}

  std::vector<Token> Run() {
    std::vector<Token> tokens;
    while (SkipBlanksAndComments()) {
      const char c = script_[at_];
      if (c == '{' || c == '}') {
        tokens.push_back({c == '{' ? Token::Kind::kOpen : Token::Kind::kClose, {c}, line_});
        ++at_;
      } else if (c == '"') {
        // Text() moves at_ but never passes a line break, so line_ is still the line of the
        // opening quote.
        tokens.push_back({Token::Kind::kText, Text(), line_});
      } else if (IsWordChar(c)) {
        const std::size_t start = at_;
        while (at_ < script_.size() && IsWordChar(script_[at_])) ++at_;
        // Numbers are words too; their value and range are not checked here. BEGIN and END match
        // only in capitals.
        std::string word(script_.substr(start, at_ - start));
        // The resource compiler of the Windows build writes blocks as BEGIN ... END.
        const Token::Kind kind = word == "BEGIN" ? Token::Kind::kOpen
                                 : word == "END" ? Token::Kind::kClose
                                                 : Token::Kind::kWord;
        tokens.push_back({kind, std::move(word), line_});
      } else {
        Fail("unexpected character '" + std::string(1, c) + "'");
      }
    }
    tokens.push_back({Token::Kind::kEnd, {}, line_});
    return tokens;
  }

 private:
  // Moves to the next token; false at the end of the script.
  bool SkipBlanksAndComments() {
    while (at_ < script_.size()) {
      const char c = script_[at_];
      if (c == '\n') {
        // The only place that counts lines. The comment branch below stops in front of the '\n' so
        // that it is counted here.
        ++line_;
        ++at_;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == ',') {
        ++at_;
      } else if (script_.substr(at_, 2) == "//") {
        while (at_ < script_.size() && script_[at_] != '\n') ++at_;
      } else {
        return true;
      }
    }
    return false;
  }

  std::string Text() {
    std::string value;
    ++at_;  // the opening quote
    while (true) {
      // Tested before the character is consumed, so the error names the line on which the text was
      // opened.
      if (at_ >= script_.size() || script_[at_] == '\n') Fail("unterminated text");
      const char c = script_[at_++];
      if (c == '"') break;
      if (c != '\\') {
        value += c;
        continue;
      }
      // A backslash may be the script's last byte; without this check the next read would go past
      // the end.
      if (at_ >= script_.size()) Fail("unterminated text");
      const char escape = script_[at_++];
      switch (escape) {
        case '"':
        case '\\':
          value += escape;
          break;
        case 'n':
          value += '\n';
          break;
        case 'r':
          value += '\r';
          break;
        case 't':
          value += '\t';
          break;
        case 'x':
          // Adds one raw byte, which may be just part of a character, as in \xC3\xA9. Validity can
          // therefore be judged only once the text is complete.
          value += static_cast<char>(HexDigits(2, "\\x"));
          break;
        case 'u': {
          const std::uint32_t code_point = HexDigits(4, "\\u");
          // Surrogate pairs are refused as well, so a character above U+FFFF has to be written
          // directly or as \x bytes.
          if (code_point >= 0xD800 && code_point <= 0xDFFF) Fail("\\u escape names a surrogate");
          AppendUtf8(value, code_point);
          break;
        }
        default:
          Fail("unknown escape '\\" + std::string(1, escape) + "'");
      }
    }
    // Every text of a module is UTF-8; an unchecked \x or a script saved in another encoding
    // would otherwise reach clients as garbage.
    if (runtime::ToNarrow(value) != value) Fail("text is not valid UTF-8");
    return value;
  }

  std::uint32_t HexDigits(std::size_t count, std::string_view escape) {
    std::uint32_t value = 0;
    const char* first = script_.data() + at_;
    // Keeps from_chars inside the script. It also stops early at a non-digit, hence the comparison
    // of `end` below: for \x4" it reads one digit of two and the escape fails.
    const std::size_t available = std::min(count, script_.size() - at_);
    const auto [end, error] = std::from_chars(first, first + available, value, 16);
    if (error != std::errc() || end != first + count) {
      Fail(std::string(escape) + " needs " + std::to_string(count) + " hex digits");
    }
    at_ += count;
    return value;
  }

  [[noreturn]] void Fail(std::string_view what) const { RaiseScriptError(name_, line_, what); }

  std::string_view script_;
  std::string_view name_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
};

}  // namespace

std::vector<Token> Tokenize(std::string_view script, std::string_view script_name) {
  // Tokens own their strings, so they stay valid after the script's buffer is gone.
  return Lexer(script, script_name).Run();
}

void RaiseScriptError(std::string_view script_name, std::size_t line, std::string_view what) {
  std::string description(script_name);
  description += ':';
  description += std::to_string(line);
  description += ": ";
  description += what;
  throw runtime::RaisedError(runtime::kInvalidProcedureCall, std::string(runtime::kDefaultSource),
                             std::move(description));
}

}  // namespace vantry::resources
