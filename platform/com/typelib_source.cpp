// The type library source compiler: lexer, recursive-descent parser and the checks. Part of
// platform/com; pure. The grammar and attributes are those of FORMATS.md.
#include "platform/com/typelib_source.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <string>
#include <tuple>
#include <utility>

#include "platform/com/guid_text.h"
#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "platform/runtime/text.h"

namespace vantry::com::typelib {

namespace {

// Base of the ids given to methods that have no id attribute. The number of methods already
// declared in the interface is added, so the first gets 0x60020000 and the third 0x60020002.
constexpr std::int32_t kFirstDefaultId = 0x60020000;

enum class TokenKind { kIdentifier, kNumber, kString, kPunct, kEnd };

// A token carries the position of its first character, so an error raised long after it was read
// still points at the right place.
struct Token {
  TokenKind kind = TokenKind::kEnd;
  // For a quoted string this holds the value after escapes, without the quotes, so kind must be
  // checked to tell the string ")" from the punctuation.
  std::string text;  // identifier, number as written, string value, or the punctuation
  int line = 1;
  int column = 1;
};

// Reads the source once, front to back, with no way to push a token back. It keeps views of the
// source and the file name, so both must outlive it.
class Lexer {
 public:
  Lexer(std::string_view source, std::string_view file) : source_(source), file_(file) {}

  // Raises an error whose description reads file:line:column: message, for example "a.idl:3:7:
  // unterminated string". It does not return, and callers rely on that to skip any recovery.
  [[noreturn]] void Error(int line, int column, const std::string& what) const {
    runtime::Raise(runtime::kInvalidProcedureCall,
                   {.source = "vantry_tlbc",
                    .description = std::string(file_) + ":" + std::to_string(line) + ":" +
                                   std::to_string(column) + ": " + what});
  }

  // The first character decides the kind, and the rest is taken greedily. At the end of the source
  // the token keeps its default kind, kEnd, and further calls return kEnd again.
  Token Next() {
    SkipSpaceAndComments();
    Token token;
    // Taken after the skip, so the position is that of the token and not of the space or comment
    // before it.
    token.line = line_;
    token.column = column_;
    if (pos_ >= source_.size()) return token;
    const char c = source_[pos_];
    // The cast matters: std::isalpha and its relatives are undefined for a negative char, which a
    // non-ASCII byte can be.
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      token.kind = TokenKind::kIdentifier;
      while (pos_ < source_.size() &&
             (std::isalnum(static_cast<unsigned char>(Peek())) || Peek() == '_')) {
        token.text.push_back(Advance());
      }
    } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '-') {
      // Numbers are taken loosely: any run of letters, digits and dots belongs to the token. That
      // lets 0x1F and 1.5 through whole, and leaves 12abc to be rejected when the text is
      // converted.
      token.kind = TokenKind::kNumber;
      token.text.push_back(Advance());
      while (pos_ < source_.size() &&
             (std::isalnum(static_cast<unsigned char>(Peek())) || Peek() == '.')) {
        token.text.push_back(Advance());
      }
    } else if (c == '"') {
      token.kind = TokenKind::kString;
      Advance();
      for (;;) {
        // A string may not run over a line end. The error names the opening quote, which is where
        // the mistake is easiest to find.
        if (pos_ >= source_.size() || Peek() == '\n') {
          Error(token.line, token.column, "unterminated string");
        }
        char ch = Advance();
        // Only an unescaped quote gets here as the end, because the character after a backslash is
        // consumed together with it below.
        if (ch == '"') break;
        if (ch == '\\') {
          // A backslash can be the last character of the source; without this test the next
          // Advance would read past the end.
          if (pos_ >= source_.size()) Error(line_, column_, "unterminated string");
          const char escaped = Advance();
          switch (escaped) {
            case '\\':
            case '"':
              ch = escaped;
              break;
            case 'n':
              ch = '\n';
              break;
            case 't':
              ch = '\t';
              break;
            default:
              Error(line_, column_ - 2, std::string("unknown escape \\") + escaped);
          }
        }
        token.text.push_back(ch);
      }
    } else if (std::string_view("[](){},;:*=").find(c) != std::string_view::npos) {
      token.kind = TokenKind::kPunct;
      token.text.push_back(Advance());
    } else {
      Error(line_, column_, std::string("unexpected character '") + c + "'");
    }
    return token;
  }

  // The raw text up to (not including) the next ')', trimmed: uuid and version arguments.
  Token RawUntilParen() {
    // Reads straight from the lexer position, so the caller must still have "(" as its current
    // token. Had it shifted past it, the start of the argument would already have been consumed as
    // a token.
    SkipSpaceAndComments();
    Token token{TokenKind::kString, "", line_, column_};
    // A line end stops the text too, so a forgotten ")" is reported by the caller's Expect close
    // to where it is missing and does not swallow the following lines.
    while (pos_ < source_.size() && Peek() != ')' && Peek() != '\n')
      token.text.push_back(Advance());
    while (!token.text.empty() && std::isspace(static_cast<unsigned char>(token.text.back()))) {
      token.text.pop_back();
    }
    return token;
  }

 private:
  // Neither Peek nor Advance checks bounds; callers first make sure that pos_ is below the source
  // size.
  char Peek() const { return source_[pos_]; }
  // The one place that moves pos_, which keeps line_ and column_ in step with it. Columns count
  // bytes from 1, so a multibyte character counts more than once.
  char Advance() {
    const char c = source_[pos_++];
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    return c;
  }
  // Loops until neither space nor a comment follows, since the two can alternate. Block comments
  // do not nest: the first closing mark ends one.
  void SkipSpaceAndComments() {
    while (pos_ < source_.size()) {
      if (std::isspace(static_cast<unsigned char>(Peek()))) {
        Advance();
      } else if (source_.substr(pos_, 2) == "//") {
        while (pos_ < source_.size() && Peek() != '\n') Advance();
      } else if (source_.substr(pos_, 2) == "/*") {
        // Kept so that an unterminated comment is reported where it opens and not at the end of
        // the source.
        const int line = line_;
        const int column = column_;
        Advance();
        Advance();
        while (pos_ < source_.size() && source_.substr(pos_, 2) != "*/") Advance();
        if (pos_ >= source_.size()) Error(line, column, "unterminated comment");
        Advance();
        Advance();
      } else {
        break;
      }
    }
  }

  std::string_view source_;
  std::string_view file_;
  size_t pos_ = 0;
  int line_ = 1;
  int column_ = 1;
};

// One attribute as written: its name and its argument, if any.
struct Attribute {
  // Kept as a token, not as plain text, so that a check made much later can still point at the
  // attribute.
  Token name;
  // Empty when the attribute has no parentheses, which is how NoArgument and Argument tell the two
  // forms apart.
  std::optional<Token> argument;
};

// Used for the names a source declares: Foo and foo are the same type, method or parameter.
// Keywords and attribute names are compared exactly instead.
bool SameName(std::string_view a, std::string_view b) {
  return runtime::LowerCase(a) == runtime::LowerCase(b);
}

// Works with one token of lookahead: token_ is the next token not yet consumed, and a parsing
// method starts on its own first token and leaves token_ just after its last. Checks are made
// while parsing, so the first error ends the run, and a type must be declared before it is used.
class Parser {
 public:
  // Loads the first token so that the invariant on token_ holds from the start. Construction can
  // therefore already raise an error.
  Parser(std::string_view source, std::string_view file) : lexer_(source, file) { Shift(); }

  Library Run() {
    // import "oaidl.idl"; declares IDispatch for other IDL compilers; it is always known here.
    while (IsKeyword("import")) {
      Shift();
      // The name is checked to be a quoted text and then dropped; the file is not opened.
      String("a file to import");
      Expect(";");
    }
    // Remembers where the declaration begins, for the error about a missing uuid, which has no
    // attribute of its own to point at.
    const Token start = token_;
    std::vector<Attribute> attributes = Attributes();
    Keyword("library");
    library_.name = Identifier("library name");
    ApplyLibraryAttributes(attributes, start);
    Expect("{");
    while (!Is("}")) Item();
    Expect("}");
    Optional(";");
    if (token_.kind != TokenKind::kEnd) ErrorHere("text after the library");
    // Moves the result out of the member, so Run can be called once per Parser.
    return std::move(library_);
  }

 private:
  // ---- tokens
  void Shift() { token_ = lexer_.Next(); }
  [[noreturn]] void ErrorAt(const Token& at, const std::string& what) const {
    lexer_.Error(at.line, at.column, what);
  }
  [[noreturn]] void ErrorHere(const std::string& what) const {
    ErrorAt(token_, what + (token_.kind == TokenKind::kEnd ? " (at end of file)"
                                                           : " (at '" + token_.text + "')"));
  }
  // Tests the kind as well as the text, so that a quoted "," or ")" is not taken for punctuation.
  bool Is(std::string_view punct) const {
    return token_.kind == TokenKind::kPunct && token_.text == punct;
  }
  // Keywords are recognised by position and are not reserved, so a method or parameter may be
  // called interface or library.
  bool IsKeyword(std::string_view word) const {
    return token_.kind == TokenKind::kIdentifier && token_.text == word;
  }
  void Expect(std::string_view punct) {
    if (!Is(punct)) ErrorHere("expected '" + std::string(punct) + "'");
    Shift();
  }
  // Consumes the token only if it matches, and tells the caller whether it did; this drives the
  // comma loops.
  bool Optional(std::string_view punct) {
    if (!Is(punct)) return false;
    Shift();
    return true;
  }
  void Keyword(std::string_view word) {
    if (!IsKeyword(word)) ErrorHere("expected '" + std::string(word) + "'");
    Shift();
  }
  std::string Identifier(const std::string& what) {
    if (token_.kind != TokenKind::kIdentifier) ErrorHere("expected " + what);
    // Copied before Shift, which overwrites token_.
    std::string name = token_.text;
    Shift();
    return name;
  }
  std::string String(const std::string& what) {
    if (token_.kind != TokenKind::kString) ErrorHere("expected " + what + " as a quoted text");
    std::string text = token_.text;
    Shift();
    return text;
  }

  // ---- attributes
  std::vector<Attribute> Attributes() {
    // Gathers the attributes without judging them: an unknown name or an unsuitable value is
    // rejected by the caller that applies the list. With no "[" the list is empty and nothing is
    // consumed.
    std::vector<Attribute> list;
    if (!Optional("[")) return list;
    // The body runs at least once per comma, so both an empty "[]" and a trailing comma are
    // errors.
    do {
      Attribute attribute;
      attribute.name = token_;
      const std::string name = Identifier("an attribute");
      // Only tests for "(" and does not consume it, because shifting would make the lexer split
      // the argument into tokens before its form is known.
      if (Is("(")) {
        if (name == "uuid" || name == "version") {
          // Their arguments are not tokens: "0123abcd-..." and "1.0".
          attribute.argument = lexer_.RawUntilParen();
          // Replaces the "(" still held in token_ with the token after the raw text, which Expect
          // then requires to be ")".
          Shift();
        } else {
          Shift();
          attribute.argument = token_;
          if (token_.kind != TokenKind::kNumber && token_.kind != TokenKind::kString &&
              token_.kind != TokenKind::kIdentifier) {
            ErrorHere("expected a value");
          }
          Shift();
        }
        Expect(")");
      }
      list.push_back(std::move(attribute));
    } while (Optional(","));
    Expect("]");
    return list;
  }

  // Returns a reference into the attribute, so it is valid only as long as the attribute list is.
  const Token& Argument(const Attribute& a) const {
    if (!a.argument) ErrorAt(a.name, "attribute '" + a.name.text + "' needs a value");
    return *a.argument;
  }
  void NoArgument(const Attribute& a) const {
    if (a.argument) ErrorAt(a.name, "attribute '" + a.name.text + "' takes no value");
  }
  std::string TextArgument(const Attribute& a) const {
    const Token& arg = Argument(a);
    if (arg.kind != TokenKind::kString) ErrorAt(arg, "expected a quoted text");
    return arg.text;
  }
  GUID GuidArgument(const Attribute& a) const {
    const Token& arg = Argument(a);
    std::optional<GUID> guid = ParseGuid(arg.text, true);
    if (!guid) ErrorAt(arg, "malformed identifier '" + arg.text + "'");
    return *guid;
  }
  // Splits at the first dot: "2.5" gives {2, 5}, and "3" gives {3, 0}. "1." fails on its empty
  // minor part and "1.2.3" on the minor part "2.3".
  std::pair<std::uint16_t, std::uint16_t> VersionArgument(const Attribute& a) const {
    const Token& arg = Argument(a);
    const size_t dot = arg.text.find('.');
    std::optional<std::int64_t> major = Integer(arg.text.substr(0, dot));
    std::optional<std::int64_t> minor =
        dot == std::string::npos ? std::int64_t{0} : Integer(arg.text.substr(dot + 1));
    // The range is tested before the casts below, which would silently cut 65536 down to 0.
    if (!major || !minor || *major < 0 || *minor < 0 || *major > 0xFFFF || *minor > 0xFFFF) {
      ErrorAt(arg, "malformed version '" + arg.text + "' (expected major.minor)");
    }
    return {static_cast<std::uint16_t>(*major), static_cast<std::uint16_t>(*minor)};
  }
  std::int64_t IntegerArgument(const Attribute& a) const {
    const Token& arg = Argument(a);
    // The kind is checked first, so a quoted number such as "5" is not accepted as an integer.
    std::optional<std::int64_t> value =
        arg.kind == TokenKind::kNumber ? Integer(arg.text) : std::nullopt;
    if (!value) ErrorAt(arg, "expected an integer");
    return *value;
  }

  // Decimal, negative, or 0x hexadecimal.
  static std::optional<std::int64_t> Integer(std::string_view text) {
    // Gives no value for malformed text or a magnitude above 32 bits. The result lies between
    // -4294967295 and 4294967295, so 0xFFFFFFFF comes back as 4294967295 and not -1; callers
    // narrow it to the range they need.
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
      negative = true;
      text.remove_prefix(1);
    }
    int base = 10;
    // The size test leaves a bare "0x" as decimal text, where it fails at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      base = 16;
      text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Comparing end with the end of the text rejects trailing characters as in 12abc. Parsing into
    // an unsigned type rejects a second minus sign.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        value > std::uint64_t{std::numeric_limits<std::uint32_t>::max()}) {
      return std::nullopt;
    }
    const auto signed_value = static_cast<std::int64_t>(value);
    return negative ? -signed_value : signed_value;
  }

  [[noreturn]] void UnknownAttribute(const Attribute& a, std::string_view where) const {
    ErrorAt(a.name, "unknown attribute '" + a.name.text + "' on " + std::string(where));
  }

  // A flag attribute from `table` ({name, flag}); false when `a` is not one of them.
  template <size_t N>
  bool Flag(const Attribute& a, const std::pair<std::string_view, std::uint16_t> (&table)[N],
            std::uint16_t& flags) const {
    // The name is matched before NoArgument runs, so an attribute that is not in the table is left
    // untouched for the caller to try elsewhere or report.
    for (const auto& [name, flag] : table) {
      if (a.name.text == name) {
        NoArgument(a);
        // The cast is needed because the operands of | are promoted to int.
        flags = static_cast<std::uint16_t>(flags | flag);
        return true;
      }
    }
    return false;
  }

  GUID RequiredUuid(const std::vector<Attribute>& attributes, const Token& at,
                    const std::string& what) const {
    // Scans the whole list apart from the loops that apply attributes, since a missing uuid can be
    // known only once all have been seen. The first uuid found is used.
    for (const Attribute& a : attributes) {
      if (a.name.text == "uuid") return GuidArgument(a);
    }
    ErrorAt(at, what + " needs a uuid attribute");
  }

  // The attributes interfaces and classes share; false for any other.
  bool TypeAttribute(const Attribute& a, TypeEntry& type) const {
    // True means the attribute has been dealt with; callers try their own flags and then report it
    // as unknown only after false.
    if (a.name.text == "uuid") return true;  // RequiredUuid reads it
    if (a.name.text == "version") {
      std::tie(type.major, type.minor) = VersionArgument(a);
    } else if (a.name.text == "helpstring") {
      type.help = TextArgument(a);
    } else {
      return false;
    }
    return true;
  }

  void ApplyLibraryAttributes(const std::vector<Attribute>& attributes, const Token& start) {
    static constexpr std::pair<std::string_view, std::uint16_t> kFlags[] = {
        {"restricted", LIBFLAG_FRESTRICTED},
        {"control", LIBFLAG_FCONTROL},
        {"hidden", LIBFLAG_FHIDDEN}};
    // Assigned before the loop, which then adds the written flags to it with |; assigning it
    // afterwards would lose them.
    library_.flags = LIBFLAG_FHASDISKIMAGE;
    for (const Attribute& a : attributes) {
      if (a.name.text == "uuid") {
        continue;  // RequiredUuid reads it
      }
      if (a.name.text == "version") {
        std::tie(library_.major, library_.minor) = VersionArgument(a);
      } else if (a.name.text == "lcid") {
        const std::int64_t lcid = IntegerArgument(a);
        // IntegerArgument has already raised if there is no value, so a.argument can be
        // dereferenced. The upper limit comes from Integer, which refuses more than 32 bits.
        if (lcid < 0) ErrorAt(*a.argument, "a locale is not negative");
        library_.lcid = static_cast<LCID>(lcid);
      } else if (a.name.text == "helpstring") {
        library_.help = TextArgument(a);
      } else if (a.name.text == "helpfile") {
        library_.help_file = TextArgument(a);
      } else if (!Flag(a, kFlags, library_.flags)) {
        UnknownAttribute(a, "a library");
      }
    }
    library_.guid = RequiredUuid(attributes, start, "the library");
  }

  // ---- library items
  void Item() {
    // Tested before Attributes, so an importlib line carries no attributes. The file name is
    // recorded in the order written and not opened here.
    if (IsKeyword("importlib")) {
      Shift();
      Expect("(");
      library_.imports.push_back(String("a library file"));
      Expect(")");
      Expect(";");
      return;
    }
    const Token start = token_;
    std::vector<Attribute> attributes = Attributes();
    if (IsKeyword("interface")) {
      Shift();
      Interface(attributes, start);
    } else if (IsKeyword("coclass")) {
      Shift();
      CoClass(attributes, start);
    } else {
      ErrorHere("expected 'importlib', 'interface' or 'coclass'");
    }
  }

  // Returns the position in library_.types. Types are only appended, so an index stored as a base
  // or an implemented interface stays valid as the library grows.
  std::optional<std::uint32_t> FindType(std::string_view name) const {
    for (size_t i = 0; i < library_.types.size(); ++i) {
      if (SameName(library_.types[i].name, name)) return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
  }

  void DeclareName(const Token& at, const std::string& name) const {
    // IUnknown and IDispatch are built in and never enter library_.types, so they must be refused
    // by name here.
    if (FindType(name) || SameName(name, "IUnknown") || SameName(name, "IDispatch")) {
      ErrorAt(at, "'" + name + "' is declared twice");
    }
  }

  // Builds the entry in a local and appends it after the closing brace. FindType cannot see it
  // until then, so an interface cannot name itself as its base.
  void Interface(const std::vector<Attribute>& attributes, const Token& start) {
    static constexpr std::pair<std::string_view, std::uint16_t> kFlags[] = {
        {"hidden", TYPEFLAG_FHIDDEN},
        {"dual", TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION},
        {"nonextensible", TYPEFLAG_FNONEXTENSIBLE},
        {"oleautomation", TYPEFLAG_FOLEAUTOMATION},
        {"restricted", TYPEFLAG_FRESTRICTED}};
    TypeEntry type;
    const Token name_token = token_;
    type.name = Identifier("an interface name");
    DeclareName(name_token, type.name);
    for (const Attribute& a : attributes) {
      if (!TypeAttribute(a, type) && !Flag(a, kFlags, type.flags)) {
        UnknownAttribute(a, "an interface");
      }
    }
    type.guid = RequiredUuid(attributes, start, "interface '" + type.name + "'");
    Expect(":");
    const Token base_token = token_;
    const std::string base = Identifier("a base interface");
    bool dispatch_based = false;
    if (base == "IUnknown") {
      type.base = kBaseIUnknown;
      // The slot count starts at what the base already occupies: three methods for IUnknown, and
      // seven for IDispatch with its four more.
      type.vtable_slots = 3;
    } else if (base == "IDispatch") {
      type.base = kBaseIDispatch;
      type.vtable_slots = 7;
      // Carried down through the kind of the base, so an interface derived from a dispatch
      // interface is one too, however long the chain.
      dispatch_based = true;
    } else if (std::optional<std::uint32_t> index = FindType(base);
               index && library_.types[*index].kind != TKIND_COCLASS) {
      type.base = *index;
      // New methods continue after those of the base: if the base has two methods on top of
      // IUnknown, its count is 5 and the first method here takes slot 5.
      type.vtable_slots = library_.types[*index].vtable_slots;
      dispatch_based = library_.types[*index].kind == TKIND_DISPATCH;
    } else {
      ErrorAt(base_token, "unknown base interface '" + base + "'");
    }
    // Waits until the base is known, because attributes are written before it.
    if ((type.flags & TYPEFLAG_FDUAL) != 0 && !dispatch_based) {
      ErrorAt(base_token, "a dual interface derives from IDispatch");
    }
    if (dispatch_based) {
      type.kind = TKIND_DISPATCH;
      type.flags = static_cast<std::uint16_t>(type.flags | TYPEFLAG_FDISPATCHABLE);
    }
    Expect("{");
    while (!Is("}")) Method(type);
    Expect("}");
    Optional(";");
    library_.types.push_back(std::move(type));
  }

  void CoClass(const std::vector<Attribute>& attributes, const Token& start) {
    static constexpr std::pair<std::string_view, std::uint16_t> kFlags[] = {
        {"hidden", TYPEFLAG_FHIDDEN},
        {"aggregatable", TYPEFLAG_FAGGREGATABLE},
        {"appobject", TYPEFLAG_FAPPOBJECT}};
    TypeEntry type;
    type.kind = TKIND_COCLASS;
    const Token name_token = token_;
    type.name = Identifier("a class name");
    DeclareName(name_token, type.name);
    // Settled only after the loop, since noncreatable may stand anywhere among the attributes.
    bool creatable = true;
    for (const Attribute& a : attributes) {
      if (TypeAttribute(a, type)) continue;
      if (a.name.text == "noncreatable") {
        NoArgument(a);
        creatable = false;
      } else if (!Flag(a, kFlags, type.flags)) {
        UnknownAttribute(a, "a coclass");
      }
    }
    type.guid = RequiredUuid(attributes, start, "coclass '" + type.name + "'");
    if (creatable) type.flags = static_cast<std::uint16_t>(type.flags | TYPEFLAG_FCANCREATE);
    Expect("{");
    while (!Is("}")) {
      Implemented impl;
      for (const Attribute& a : Attributes()) {
        NoArgument(a);
        if (a.name.text == "default") {
          impl.flags |= IMPLTYPEFLAG_FDEFAULT;
        } else if (a.name.text == "source") {
          impl.flags |= IMPLTYPEFLAG_FSOURCE;
        } else if (a.name.text == "restricted") {
          impl.flags |= IMPLTYPEFLAG_FRESTRICTED;
        } else {
          UnknownAttribute(a, "an implemented interface");
        }
      }
      Keyword("interface");
      const Token at = token_;
      const std::string name = Identifier("an interface name");
      std::optional<std::uint32_t> index = FindType(name);
      // Only interfaces declared earlier in this source can be found, so a coclass cannot list
      // IUnknown, IDispatch or another coclass.
      if (!index || library_.types[*index].kind == TKIND_COCLASS) {
        ErrorAt(at, "unknown interface '" + name + "'");
      }
      impl.type = *index;
      type.implemented.push_back(impl);
      Expect(";");
    }
    Expect("}");
    Optional(";");
    library_.types.push_back(std::move(type));
  }

  // ---- members
  Type ParseType(bool allow_void) {
    // Accepts the names in the table, unsigned char and SAFEARRAY; an interface declared in the
    // library is not accepted as a type. allow_void is set for a method result and clear for a
    // parameter.
    const Token at = token_;
    std::string name = Identifier("a type");
    if (name == "unsigned") {
      Keyword("char");
      name = "BYTE";
    }
    static constexpr std::pair<std::string_view, VARTYPE> kTypes[] = {
        {"BSTR", VT_BSTR},       {"VARIANT_BOOL", VT_BOOL}, {"long", VT_I4},
        {"int", VT_I4},          {"short", VT_I2},          {"BYTE", VT_UI1},
        {"double", VT_R8},       {"float", VT_R4},          {"SCODE", VT_ERROR},
        {"VARIANT", VT_VARIANT}, {"IUnknown", VT_UNKNOWN},  {"IDispatch", VT_DISPATCH},
        {"HRESULT", VT_HRESULT}, {"void", VT_VOID}};
    Type type;
    if (name == "SAFEARRAY") {
      // SAFEARRAY(VARIANT) or SAFEARRAY(BSTR): a safe array of that element type.
      Expect("(");
      const Token element_at = token_;
      const std::string element = Identifier("an array element type");
      Expect(")");
      if (element == "VARIANT") {
        type.base = VT_ARRAY | VT_VARIANT;
      } else if (element == "BSTR") {
        type.base = VT_ARRAY | VT_BSTR;
      } else {
        ErrorAt(element_at, "a SAFEARRAY holds VARIANT or BSTR elements");
      }
    }
    for (const auto& [word, vt] : kTypes) {
      if (name == word) type.base = vt;
    }
    // Relies on Type starting with base VT_EMPTY: neither the SAFEARRAY branch nor the table has
    // then set it.
    if (type.base == VT_EMPTY) ErrorAt(at, "unknown type '" + name + "'");
    int stars = 0;
    while (Optional("*")) ++stars;
    // An interface is named with its pointer; one more star passes that pointer by reference.
    if (type.base == VT_UNKNOWN || type.base == VT_DISPATCH) {
      if (stars == 0) ErrorAt(at, "an interface is passed as a pointer ('" + name + "*')");
      // The first star belongs to the interface itself: IDispatch* ends with no stars and is
      // passed by value, IDispatch** ends with one and is by reference.
      --stars;
    }
    if (stars > 1) ErrorAt(at, "at most one level of reference is supported");
    type.by_ref = stars == 1;
    // Runs after the stars are counted, so that HRESULT* is refused even as a result.
    if ((type.base == VT_VOID || type.base == VT_HRESULT) && (!allow_void || type.by_ref)) {
      ErrorAt(at, "'" + name + "' is not a parameter type");
    }
    return type;
  }

  void Method(TypeEntry& owner) {
    static constexpr std::pair<std::string_view, std::uint16_t> kFlags[] = {
        {"hidden", FUNCFLAG_FHIDDEN}, {"restricted", FUNCFLAG_FRESTRICTED}};
    const Token start = token_;
    Function f;
    // Kept apart from f.id, in 64 bits, so that CheckMethod can tell a missing id from any written
    // value and test its range before narrowing.
    std::optional<std::int64_t> id;
    for (const Attribute& a : Attributes()) {
      if (a.name.text == "id") {
        id = IntegerArgument(a);
      } else if (a.name.text == "propget") {
        NoArgument(a);
        f.invoke_kind = INVOKE_PROPERTYGET;
      } else if (a.name.text == "propput") {
        NoArgument(a);
        f.invoke_kind = INVOKE_PROPERTYPUT;
      } else if (a.name.text == "helpstring") {
        f.help = TextArgument(a);
      } else if (!Flag(a, kFlags, f.flags)) {
        UnknownAttribute(a, "a method");
      }
    }
    const Token result_at = token_;
    f.result = ParseType(true);
    // ParseType lets void through for a result, so this is the check that rejects it.
    if (f.result.base != VT_HRESULT) ErrorAt(result_at, "a method returns HRESULT");
    const Token name_at = token_;
    f.name = Identifier("a method name");
    Expect("(");
    // A lone void means an empty parameter list, as in C.
    if (IsKeyword("void")) {
      Shift();
    } else if (!Is(")")) {
      do {
        f.params.push_back(Parameter());
      } while (Optional(","));
    }
    Expect(")");
    Expect(";");
    // Must run before the append: it compares f with the methods declared earlier, and takes their
    // number as the index for a default id.
    CheckMethod(owner, f, id, start, name_at);
    // Takes the next slot and advances the count, so the methods of an IDispatch interface get 7,
    // 8 and so on in source order. The final count is where a derived interface starts.
    f.slot = owner.vtable_slots++;
    owner.functions.push_back(std::move(f));
  }

  Param Parameter() {
    Param p;
    // The default is written before the type, so its token is kept until the type that decides its
    // meaning is parsed.
    std::optional<Token> default_token;
    std::optional<Token> retval;
    for (const Attribute& a : Attributes()) {
      if (a.name.text == "in") {
        NoArgument(a);
        p.flags |= PARAMFLAG_FIN;
      } else if (a.name.text == "out") {
        NoArgument(a);
        p.flags |= PARAMFLAG_FOUT;
      } else if (a.name.text == "retval") {
        NoArgument(a);
        p.flags |= PARAMFLAG_FRETVAL;
        retval = a.name;
      } else if (a.name.text == "optional") {
        NoArgument(a);
        p.flags |= PARAMFLAG_FOPT;
      } else if (a.name.text == "lcid") {
        NoArgument(a);
        p.flags |= PARAMFLAG_FLCID;
      } else if (a.name.text == "defaultvalue") {
        default_token = Argument(a);
        // A default value makes the parameter optional even when optional is not written.
        p.flags |= PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT;
      } else {
        UnknownAttribute(a, "a parameter");
      }
    }
    // With neither direction written, the parameter is an input. A lone retval therefore becomes
    // in, and is refused by the retval check below.
    if ((p.flags & (PARAMFLAG_FIN | PARAMFLAG_FOUT)) == 0) p.flags |= PARAMFLAG_FIN;
    const Token type_at = token_;
    p.type = ParseType(false);
    p.name = Identifier("a parameter name");
    if (retval && (p.flags & PARAMFLAG_FOUT) == 0) ErrorAt(*retval, "a retval parameter is out");
    if ((p.flags & PARAMFLAG_FOUT) != 0 && !p.type.by_ref) {
      ErrorAt(type_at, "an out parameter is passed by reference");
    }
    if (default_token) p.default_value = Default(*default_token, p.type, type_at);
    return p;
  }

  // The literal `at` as a value of `type`.
  DefaultValue Default(const Token& at, const Type& type, const Token& type_at) const {
    if (type.by_ref) ErrorAt(type_at, "a parameter passed by reference has no default");
    DefaultValue value;
    // Recognises these four spellings only; True, for example, is an error.
    const bool boolean_word =
        at.kind == TokenKind::kIdentifier &&
        (at.text == "TRUE" || at.text == "FALSE" || at.text == "true" || at.text == "false");
    const VARTYPE vt = type.base;
    if (at.kind == TokenKind::kString) {
      if (vt != VT_BSTR && vt != VT_VARIANT) ErrorAt(at, "a text default needs a BSTR parameter");
      value.vt = VT_BSTR;
      value.text = at.text;
      return value;
    }
    if (boolean_word) {
      if (vt != VT_BOOL && vt != VT_VARIANT) {
        ErrorAt(at, "a boolean default needs a VARIANT_BOOL parameter");
      }
      value.vt = VT_BOOL;
      // Automation represents true as -1, with all bits set, not as 1.
      value.integer = at.text == "TRUE" || at.text == "true" ? -1 : 0;
      return value;
    }
    if (at.kind != TokenKind::kNumber) ErrorAt(at, "expected a number, a text or TRUE/FALSE");
    if (vt == VT_R8 || vt == VT_R4) {
      double real = 0;
      // from_chars must consume the whole text, so 1 and 2.5 are accepted and 0x10 fails at the x.
      auto [end, error] = std::from_chars(at.text.data(), at.text.data() + at.text.size(), real);
      if (error != std::errc() || end != at.text.data() + at.text.size()) {
        ErrorAt(at, "malformed number '" + at.text + "'");
      }
      value.vt = vt;
      value.real = real;
      return value;
    }
    std::optional<std::int64_t> integer = Integer(at.text);
    if (!integer) ErrorAt(at, "malformed integer '" + at.text + "'");
    // Stored before the switch, so the short and BYTE cases only check the range and set the type.
    value.integer = *integer;
    switch (vt) {
      case VT_BOOL:
        value.vt = VT_BOOL;
        // Any nonzero number counts as true: 5 is stored as -1.
        value.integer = *integer != 0 ? -1 : 0;
        return value;
      // A number given to a VARIANT is stored as a long. A fractional one such as 1.5 has already
      // failed as a malformed integer.
      case VT_VARIANT:
      case VT_I4:
        // Hex literals such as 0x80000000 name 32-bit patterns.
        if (*integer > std::numeric_limits<std::uint32_t>::max() ||
            *integer < std::numeric_limits<std::int32_t>::min()) {
          ErrorAt(at, "the default does not fit long");
        }
        value.vt = VT_I4;
        // Going through 32 unsigned bits keeps the pattern: 0x80000000 becomes -2147483648, and -1
        // stays -1.
        value.integer = static_cast<std::int32_t>(static_cast<std::uint32_t>(*integer));
        return value;
      case VT_I2:
        // Hex gets no special treatment here, unlike for long: 0xFFFF is 65535 and does not fit.
        if (!std::in_range<std::int16_t>(*integer)) ErrorAt(at, "the default does not fit short");
        value.vt = VT_I2;
        return value;
      case VT_UI1:
        if (!std::in_range<std::uint8_t>(*integer)) ErrorAt(at, "the default does not fit BYTE");
        value.vt = VT_UI1;
        return value;
      default:
        ErrorAt(at, "this parameter type takes no numeric default");
    }
  }

  // Settles f.id and checks the method against the earlier ones in owner. It changes f alone; the
  // caller appends it if nothing was raised.
  void CheckMethod(const TypeEntry& owner, Function& f, std::optional<std::int64_t> id,
                   const Token& start, const Token& name_at) const {
    for (const Function& other : owner.functions) {
      // A property may appear twice under one name, once as get and once as put, since their
      // invoke kinds differ.
      if (SameName(other.name, f.name) && other.invoke_kind == f.invoke_kind) {
        ErrorAt(name_at, "method '" + f.name + "' is declared twice");
      }
    }
    if (id) {
      if (*id < std::numeric_limits<std::int32_t>::min() ||
          *id > std::numeric_limits<std::uint32_t>::max()) {
        ErrorAt(start, "a dispatch id is 32 bits");
      }
      // Keeps the 32-bit pattern, so id(0xFFFFFFFC) and id(-4) both give -4 and clash if two
      // different names use them.
      f.id = static_cast<std::int32_t>(static_cast<std::uint32_t>(*id));
    } else {
      // Counts the earlier methods with written ids too: after two of those, the third method
      // still gets 0x60020002.
      f.id = kFirstDefaultId + static_cast<std::int32_t>(owner.functions.size());
    }
    for (const Function& other : owner.functions) {
      // Property get and put of one property share their id; nothing else may.
      if (other.id == f.id &&
          (!SameName(other.name, f.name) || other.invoke_kind == f.invoke_kind)) {
        ErrorAt(start, "dispatch id of '" + f.name + "' is already used by '" + other.name + "'");
      }
    }
    bool seen_optional = false;
    for (size_t i = 0; i < f.params.size(); ++i) {
      const Param& p = f.params[i];
      for (size_t j = 0; j < i; ++j) {
        if (SameName(f.params[j].name, p.name)) {
          ErrorAt(name_at, "parameter '" + p.name + "' of '" + f.name + "' is declared twice");
        }
      }
      if ((p.flags & PARAMFLAG_FRETVAL) != 0) {
        // Since only the last position passes, this also rules out a second retval.
        if (i + 1 != f.params.size()) ErrorAt(name_at, "the retval parameter comes last");
        // Skips the optional check, so a retval that is not optional may follow optional
        // parameters.
        continue;
      }
      if ((p.flags & PARAMFLAG_FOPT) != 0) {
        seen_optional = true;
      } else if (seen_optional) {
        ErrorAt(name_at, "parameter '" + p.name + "' of '" + f.name +
                             "' follows an optional one and must be optional too");
      }
    }
  }

  // Must be declared before token_ and library_ stay usable by the constructor body: Shift reads
  // from it as soon as the members exist.
  Lexer lexer_;
  Token token_;
  Library library_;
};

}  // namespace

// Returns a complete library or raises at the first error; there is no partial result. The two
// views are needed only for the length of the call by the lexer.
Library CompileSource(std::string_view source, std::string_view file_name) {
  return Parser(source, file_name).Run();
}

}  // namespace vantry::com::typelib
