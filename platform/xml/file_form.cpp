// Telling a file's form from its first bytes, and the byte-level checks of a load.
#include "platform/xml/file_form.h"

#include <cstdint>

namespace vantry::xml {
namespace {

// Bytes per code unit, the step by which the functions below walk a file.
std::size_t UnitSize(FileForm form) {
  switch (form.units) {
    case FileForm::Units::kUtf16Le:
    case FileForm::Units::kUtf16Be:
      return 2;
    case FileForm::Units::kUcs4:
      return 4;
    case FileForm::Units::kBytes:
      break;
  }
  return 1;
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  // Changes only ASCII letters, whatever the locale: 'a' (97) becomes 'A' (65), and bytes above
  // 0x7F stay as they are.
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return upper;
}

}  // namespace

FileForm DetectFileForm(std::string_view bytes) {
  const auto starts = [&](std::string_view prefix) { return bytes.starts_with(prefix); };
  using Units = FileForm::Units;
  using namespace std::string_view_literals;
  if (starts("\xEF\xBB\xBF")) return {Units::kBytes, true};
  // The mark U+FEFF in 32-bit units, in each byte order, before the 16-bit marks it begins with.
  for (const std::string_view mark :
       {"\0\0\xFE\xFF"sv, "\xFF\xFE\0\0"sv, "\0\0\xFF\xFE"sv, "\xFE\xFF\0\0"sv}) {
    // Must come before the 16-bit tests: FF FE 00 00 also starts with FF FE and would be taken for
    // UTF-16 in little-endian order.
    if (starts(mark)) return {Units::kUcs4, true};
  }
  if (starts("\xFE\xFF")) return {Units::kUtf16Be, true};
  if (starts("\xFF\xFE")) return {Units::kUtf16Le, true};
  // Without a mark, 16-bit units are known by "<?" alone. The sv suffix keeps the NULs: as a plain
  // literal this prefix would end after "<" and match nearly any XML file.
  if (starts("<\0?\0"sv)) return {Units::kUtf16Le, false};
  if (starts("\0<\0?"sv)) return {Units::kUtf16Be, false};
  for (const std::string_view ucs4 : {"\0\0\0<"sv, "<\0\0\0"sv, "\0\0<\0"sv, "\0<\0\0"sv}) {
    if (starts(ucs4)) return {Units::kUcs4, false};
  }
  // Also the answer for empty input or input shorter than a prefix: 8-bit units without a mark.
  return {};
}

std::size_t FindNulCharacter(std::string_view bytes, FileForm form) {
  const std::size_t unit = UnitSize(form);
  if (unit == 1) return bytes.find('\0');
  for (std::size_t at = 0; at + unit <= bytes.size(); at += unit) {
    // A unit is zero when the next nonzero byte lies beyond it; npos, the largest value, covers
    // zeros up to the end. In little-endian 41 00 00 00 the unit at 0 is 'A' and the result is 2,
    // not the zero byte at 1. An incomplete last unit is not looked at.
    if (bytes.find_first_not_of('\0', at) >= at + unit) return at;
  }
  return std::string_view::npos;
}

std::pair<int, int> PositionOf(std::string_view bytes, std::size_t offset, FileForm form) {
  const std::size_t unit = UnitSize(form);
  int line = 1;
  int column = 1;
  // Starts after the mark, which adds no column. The offset has to be the start of a unit within
  // the bytes, as FindNulCharacter returns it, since the reads below are not checked against the
  // size.
  for (std::size_t at = form.byte_order_mark ? (unit == 1 ? 3 : unit) : 0; at < offset;
       at += unit) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < unit; ++i) {
      // Little-endian 16-bit units are read from their last byte, so 0A 00 gives 0x000A, a line
      // feed.
      const std::size_t byte = form.units == FileForm::Units::kUtf16Le ? unit - 1 - i : i;
      value = (value << 8) | static_cast<unsigned char>(bytes[at + byte]);
    }
    if (value == '\n') {
      ++line;
      column = 1;
    } else if (!(unit == 1 && (value & 0xC0) == 0x80) &&
               !(unit == 2 && (value & 0xFC00) == 0xDC00)) {
      ++column;  // continuation bytes and second halves of surrogate pairs add no column
    }
  }
  return {line, column};
}

std::string DeclaredEncoding(std::string_view bytes, FileForm form) {
  // The declaration in ASCII, one character per code unit, up to its end.
  const std::size_t unit = UnitSize(form);
  std::string prolog;
  for (std::size_t at = form.byte_order_mark ? (unit == 1 ? 3 : unit) : 0;
       at + unit <= bytes.size() && prolog.size() < 512; at += unit) {
    // The byte that holds the character's value: the first of a little-endian unit, otherwise the
    // last. The other bytes of the unit must be zero for it to count as ASCII.
    const std::size_t low = form.units == FileForm::Units::kUtf16Le ? at : at + unit - 1;
    const char c = bytes[low];
    bool ascii = (static_cast<unsigned char>(c) & 0x80) == 0;
    for (std::size_t i = at; i < at + unit; ++i) ascii = ascii && (i == low || bytes[i] == '\0');
    if (!ascii) break;
    prolog.push_back(c);
    if (c == '>') break;
  }
  // White space must follow "<?xml", or a processing instruction such as "<?xml-stylesheet" would
  // pass for the declaration.
  if (!prolog.starts_with("<?xml") || prolog.size() < 6 ||
      (prolog[5] != ' ' && prolog[5] != '\t' && prolog[5] != '\r' && prolog[5] != '\n')) {
    return {};
  }
  const std::size_t end = prolog.find("?>");
  if (end == std::string::npos) return {};
  const std::string_view declaration = std::string_view(prolog).substr(0, end);
  std::size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return {};
  at = declaration.find_first_of("\"'", at);
  if (at == std::string_view::npos) return {};
  // The name ends at the same kind of quote that opened it: encoding='UTF-8' gives UTF-8. A quote
  // left open gives an empty name.
  const std::size_t close = declaration.find(declaration[at], at + 1);
  if (close == std::string_view::npos) return {};
  return std::string(declaration.substr(at + 1, close - at - 1));
}

bool DeclarationAgrees(FileForm form, std::string_view declared) {
  if (declared.empty()) return true;
  const std::string name = Upper(declared);
  switch (form.units) {
    case FileForm::Units::kBytes:
      // Without a mark the bytes contradict no name, so every one agrees.
      return !form.byte_order_mark || name == "UTF-8" || name == "UTF8";
    case FileForm::Units::kUtf16Le:
    case FileForm::Units::kUtf16Be: {
      const bool little = form.units == FileForm::Units::kUtf16Le;
      // A name without a byte order suits both orders; UTF-16LE or UTF-16BE must match the order
      // found.
      return name == "UTF-16" || name == "UTF16" || name == "ISO-10646-UCS-2" || name == "UCS-2" ||
             name == "UCS2" || name == (little ? "UTF-16LE" : "UTF-16BE");
    }
    case FileForm::Units::kUcs4:
      break;
  }
  return true;
}

bool MarkupReadsAsAscii(std::string_view bytes, FileForm form) {
  if (form.units != FileForm::Units::kBytes) return form.units != FileForm::Units::kUcs4;
  // Tested before the declaration is looked for: DeclaredEncoding finds no ASCII "<?xml" in such a
  // file and returns an empty name, which below counts as readable.
  if (bytes.starts_with("\x4C\x6F\xA7\x94")) return false;  // "<?xm" in EBCDIC
  const std::string name = Upper(DeclaredEncoding(bytes, form));
  if (name.empty()) return true;
  for (const std::string_view exact : {"UTF-8", "UTF8", "US-ASCII", "ASCII", "GBK", "GB2312",
                                       "GB18030", "SHIFT_JIS", "SJIS", "BIG5", "BIG5-HKSCS"}) {
    if (name == exact) return true;
  }
  for (const std::string_view family :
       {"ISO-8859-", "ISO8859-", "ISO_8859-", "LATIN", "WINDOWS-125", "CP125", "KOI8-", "EUC-"}) {
    // Families match by their beginning, so "ISO-8859-15" passes without being listed, while
    // "ISO-2022-JP" matches none and ends at the false below.
    if (name.starts_with(family)) return true;
  }
  return false;
}

}  // namespace vantry::xml
