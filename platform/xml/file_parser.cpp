// File reading and parsing, with the first structured error kept as the reason.
#include "platform/xml/file_parser.h"

#include <fcntl.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/fs/content_digest.h"
#include "platform/fs/interrupted_write_posix.h"
#include "platform/xml/attribute_count.h"
#include "platform/xml/libxml_setup.h"

namespace vantry::xml {
namespace {

struct FoundError {
  int code = 0;
  int line = 0;
  int column = 0;
  std::string message;
};

struct FirstErrors {
  std::optional<FoundError> fatal;  // the first error that ended well-formedness
  std::optional<FoundError> any;    // the first report of any level
  bool out_of_memory = false;       // some allocation failed, at whatever level it was reported
};

// The collector of the parse running on this thread; libxml2 calls back synchronously.
thread_local FirstErrors* current_errors = nullptr;

void Collect(void*, xmlErrorPtr error) {
  if (current_errors == nullptr || error == nullptr) return;
  FoundError found{error->code, error->line, error->int2,
                   error->message != nullptr ? error->message : ""};
  while (!found.message.empty() && (found.message.back() == '\n' || found.message.back() == ' ')) {
    found.message.pop_back();
  }
  // libxml2 refuses a text beyond its limit of 10,000,000 bytes as if memory had run out; that
  // is a file this service cannot hold, not a lack of memory.
  if (found.message.find("huge text node") != std::string::npos) {
    found.message = "a text longer than 10,000,000 bytes, more than a settings file may hold";
    if (!current_errors->fatal) current_errors->fatal = found;
    return;
  }
  if (error->code == XML_ERR_NO_MEMORY) current_errors->out_of_memory = true;
  if (!current_errors->any) current_errors->any = found;
  if (error->level == XML_ERR_FATAL && !current_errors->fatal) {
    current_errors->fatal = std::move(found);
  }
}

ParseError Describe(const std::string& path, int code, std::string_view message, int line,
                    int column) {
  ParseError result;
  result.error_code = kParseErrorBase + code;
  result.line = line;
  result.column = column;
  result.reason = "'" + path + "': " + std::string(message);
  if (line > 0) {
    result.reason += " at line " + std::to_string(line) + ", column " + std::to_string(column);
  }
  return result;
}

ParseError DescribeErrno(const std::string& path, int errno_value) {
  int code;
  switch (errno_value) {
    case EFBIG:
      return Describe(path, XML_ERR_INTERNAL_ERROR, "the file is too large", 0, 0);
    case ENODEV:
      return Describe(path, XML_IO_UNKNOWN,
                      "not a regular file (a pipe, device or socket is never read as settings)", 0,
                      0);
    case ENOENT:
      code = XML_IO_ENOENT;
      break;
    case EACCES:
      code = XML_IO_EACCES;
      break;
    case EISDIR:
      code = XML_IO_EISDIR;
      break;
    default:
      code = XML_IO_UNKNOWN;
      break;
  }
  return Describe(path, code,
                  std::string("cannot read the file (") + std::strerror(errno_value) + ")", 0, 0);
}

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// The file's bytes, or the errno that stopped reading it: EISDIR for a directory, ENODEV for
// anything else that is not a regular file (a pipe, a device, a socket: such a source can wait
// without end or never end), EFBIG beyond kMaxFileBytes. A file of 8-bit units is read no further
// than its first NUL byte, which makes it a parse error whatever follows, and one of UCS-4 no
// further than its first bytes.
std::optional<int> ReadAll(const std::string& path, std::string* bytes) {
  // Opening a pipe would wait for a writer, and a device's open can act: open without waiting,
  // and read only a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno;
  const FdCloser closer{fd};
  struct stat info;
  if (::fstat(fd, &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode)) return ENODEV;
  // A reader that may not write the file could not put it back after an interrupted in-place
  // save (the file's lock does that for those that may): it reads what the journal kept.
  if (std::optional<std::string> kept = fs::ContentBeforeInterruptedWrite(path, fd)) {
    *bytes = std::move(*kept);
    return std::nullopt;
  }
  // Refuse a file that is too large before reserving or reading it.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes) return EFBIG;
  bytes->reserve(static_cast<std::size_t>(info.st_size));
  char chunk[65536];
  for (;;) {
    const std::size_t room = kMaxFileBytes + 1 - bytes->size();
    const ssize_t got = ::read(fd, chunk, std::min(sizeof chunk, room));
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return std::nullopt;
    bytes->append(chunk, static_cast<std::size_t>(got));
    if (bytes->size() > kMaxFileBytes) return EFBIG;
    if (bytes->size() < 4) continue;
    const FileForm::Units units = DetectFileForm(*bytes).units;
    if (units == FileForm::Units::kUcs4) return std::nullopt;  // refused by its first bytes
    if (units == FileForm::Units::kBytes &&
        std::memchr(chunk, '\0', static_cast<std::size_t>(got)) != nullptr) {
      return std::nullopt;
    }
  }
}

struct ContextFreer {
  void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

struct DocFreer {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// libxml2's parse of `bytes`: the document, or nullptr with `*error` filled. Raises
// std::bad_alloc when libxml2 ran out of memory at any point, as it may then return a document
// that lacks what it could not allocate, or nothing and no error at all.
xmlDocPtr ParseWithLibxml(std::string_view bytes, const std::string& path, ParseError* error) {
  PrepareLibxml();
  const std::unique_ptr<xmlParserCtxt, ContextFreer> context(xmlNewParserCtxt());
  if (!context) throw std::bad_alloc();
  // Errors go to this context's own handler, never to the process-wide ones.
  context->sax->serror = Collect;
  FirstErrors errors;
  current_errors = &errors;
  // XML_PARSE_NONET alone: entities stay references, no DTD or external entity is loaded, and
  // without XML_PARSE_HUGE libxml2 keeps its limits on depth, sizes and entity amplification.
  std::unique_ptr<xmlDoc, DocFreer> doc(xmlCtxtReadMemory(context.get(), bytes.data(),
                                                          static_cast<int>(bytes.size()), nullptr,
                                                          nullptr, XML_PARSE_NONET));
  current_errors = nullptr;
  if (errors.out_of_memory || (context->errNo == XML_ERR_NO_MEMORY && !errors.fatal)) {
    throw std::bad_alloc();
  }
  // A parse stopped early (SAX disabled) may still call its document well-formed.
  if (doc && context->wellFormed && !context->disableSAX) return doc.release();
  const std::optional<FoundError>& first = errors.fatal ? errors.fatal : errors.any;
  // libxml2 reports every fault of the document; it fails silently only where an allocation
  // failed.
  if (!first) throw std::bad_alloc();
  *error = Describe(path, first->code, first->message, first->line, first->column);
  return nullptr;
}

struct BufferFreer {
  void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};

// `bytes` in UTF-8, decoded by libxml2's own decoder for `encoding` as far as it decodes them;
// empty when libxml2 has no decoder for it (and the parser then refuses the file).
std::string DecodeWithLibxml(std::string_view bytes, const std::string& encoding) {
  PrepareLibxml();
  const xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding.c_str());
  if (handler == nullptr) return {};
  const std::unique_ptr<xmlBuffer, BufferFreer> in(xmlBufferCreate());
  const std::unique_ptr<xmlBuffer, BufferFreer> out(xmlBufferCreate());
  if (!in || !out) throw std::bad_alloc();
  constexpr std::size_t kChunk = 1 << 20;
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    const std::string_view chunk = bytes.substr(at, kChunk);
    if (xmlBufferAdd(in.get(), reinterpret_cast<const xmlChar*>(chunk.data()),
                     static_cast<int>(chunk.size())) != 0) {
      throw std::bad_alloc();
    }
    // -2: a byte sequence the encoding does not have, which the parser reports.
    if (xmlCharEncInFunc(handler, out.get(), in.get()) == -2) break;
  }
  xmlCharEncCloseFunc(handler);
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(out.get())),
                     static_cast<std::size_t>(xmlBufferLength(out.get())));
}

// The refusal of an element with more attributes than a settings file may have in `bytes`, the
// part of the file the parser would read; nullopt when there is none. Markup that cannot be read
// in place is read in its decoding, and the position is then counted in that.
std::optional<ParseError> FindCrowdedElement(std::string_view bytes, FileForm form,
                                             const std::string& path) {
  std::string decoded;
  if (!MarkupReadsAsAscii(bytes, form)) {
    std::string encoding = DeclaredEncoding(bytes, form);
    if (encoding.empty()) {  // EBCDIC: its declaration names the code page
      encoding = DeclaredEncoding(DecodeWithLibxml(bytes.substr(0, 512), "IBM037"), form);
    }
    decoded = DecodeWithLibxml(bytes, encoding.empty() ? "IBM037" : encoding);
    bytes = decoded;
    form = FileForm();
  }
  const std::optional<CrowdedMarkup> crowded = FindCrowdedMarkup(bytes, form);
  if (!crowded) return std::nullopt;
  const auto [line, column] = PositionOf(bytes, crowded->offset, form);
  return Describe(path, XML_ERR_INTERNAL_ERROR,
                  crowded->reason + ", more than a settings file may hold", line, column);
}

}  // namespace

_xmlDoc* ParseFile(const std::string& path, ParseError* error, FileForm* form,
                   std::uint64_t* digest) {
  std::string bytes;
  if (const std::optional<int> failure = ReadAll(path, &bytes)) {
    if (*failure == ENOMEM) throw std::bad_alloc();
    *error = DescribeErrno(path, *failure);
    return nullptr;
  }
  if (digest != nullptr) *digest = fs::DigestOf(bytes);
  return ParseBytes(bytes, path, error, form);
}

_xmlDoc* ParseBytes(std::string_view bytes, const std::string& path, ParseError* error,
                    FileForm* form) {
  if (bytes.size() > kMaxFileBytes) {
    *error = Describe(path, XML_ERR_INTERNAL_ERROR, "the file is too large", 0, 0);
    return nullptr;
  }
  const FileForm found = DetectFileForm(bytes);
  if (form != nullptr) *form = found;
  // The serializer writes 8- and 16-bit units only: a save would rewrite such a file in another
  // encoding, which its other readers could no longer read. Refused whatever it declares.
  if (found.units == FileForm::Units::kUcs4) {
    *error = Describe(path, XML_ERR_UNSUPPORTED_ENCODING,
                      "the file is in UCS-4 (32-bit characters), which settings files cannot be "
                      "saved in: convert it to UTF-8 or UTF-16",
                      1, 1);
    return nullptr;
  }
  // libxml2 takes a NUL for the end of its input and would open what comes before it: parse that
  // part, and report its own error where it has one before the NUL.
  const std::size_t nul = FindNulCharacter(bytes, found);
  if (std::optional<ParseError> crowded = FindCrowdedElement(bytes.substr(0, nul), found, path)) {
    *error = std::move(*crowded);
    return nullptr;
  }
  ParseError own;
  std::unique_ptr<xmlDoc, DocFreer> doc(ParseWithLibxml(bytes.substr(0, nul), path, &own));
  if (nul != std::string_view::npos) {
    const auto [line, column] = PositionOf(bytes, nul, found);
    if (doc || std::make_pair(own.line, own.column) >= std::make_pair(line, column)) {
      own = Describe(path, XML_ERR_INVALID_CHAR,
                     "the file holds a NUL character, which XML does not allow", line, column);
    }
  } else if (doc && !DeclarationAgrees(found, doc->encoding == nullptr
                                                  ? std::string_view()
                                                  : reinterpret_cast<const char*>(doc->encoding))) {
    own = Describe(path, XML_ERR_INVALID_ENCODING,
                   "the encoding it declares, '" +
                       std::string(reinterpret_cast<const char*>(doc->encoding)) +
                       "', contradicts the byte-order mark or the byte order it starts with",
                   1, 1);
  } else if (doc) {
    return doc.release();
  }
  *error = std::move(own);
  return nullptr;
}

}  // namespace vantry::xml
