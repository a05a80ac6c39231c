// File reading and parsing, with the first structured error kept as the reason.
#include "platform/xml/file_parser.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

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

// The file's whole content, or the errno that stopped reading it: EISDIR for a directory, EFBIG
// beyond what the parser takes.
std::optional<int> ReadAll(const std::string& path, std::string* bytes) {
  // Opening a pipe that nobody writes to would wait for a writer: open without waiting, then read
  // as usual, so such a pipe reads as empty and one with a writer is read to its end.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  const FdCloser closer{fd};
  struct stat info;
  if (::fstat(fd, &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  // The parser takes at most INT_MAX bytes: refuse more before reserving or reading them, and stop
  // an endless source (a device, a pipe) there too.
  if (S_ISREG(info.st_mode)) {
    if (info.st_size > INT_MAX) return EFBIG;
    bytes->reserve(static_cast<std::size_t>(info.st_size));
  }
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return std::nullopt;
    if (static_cast<std::size_t>(got) > static_cast<std::size_t>(INT_MAX) - bytes->size()) {
      return EFBIG;
    }
    bytes->append(chunk, static_cast<std::size_t>(got));
  }
}

struct ContextFreer {
  void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

}  // namespace

_xmlDoc* ParseFile(const std::string& path, ParseError* error) {
  std::string bytes;
  if (const std::optional<int> failure = ReadAll(path, &bytes)) {
    if (*failure == ENOMEM) throw std::bad_alloc();
    *error = DescribeErrno(path, *failure);
    return nullptr;
  }
  return ParseBytes(bytes, path, error);
}

_xmlDoc* ParseBytes(std::string_view bytes, const std::string& path, ParseError* error) {
  PrepareLibxml();
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    *error = Describe(path, XML_ERR_INTERNAL_ERROR, "the file is too large", 0, 0);
    return nullptr;
  }
  const std::unique_ptr<xmlParserCtxt, ContextFreer> context(xmlNewParserCtxt());
  if (!context) throw std::bad_alloc();
  // Errors go to this context's own handler, never to the process-wide ones.
  context->sax->serror = Collect;
  FirstErrors errors;
  current_errors = &errors;
  // XML_PARSE_NONET alone: entities stay references, no DTD or external entity is loaded, and
  // without XML_PARSE_HUGE libxml2 keeps its limits on depth, sizes and entity amplification.
  xmlDocPtr doc = xmlCtxtReadMemory(context.get(), bytes.data(), static_cast<int>(bytes.size()),
                                    nullptr, nullptr, XML_PARSE_NONET);
  current_errors = nullptr;
  if (doc != nullptr && context->wellFormed) return doc;
  if (doc != nullptr) xmlFreeDoc(doc);
  const std::optional<FoundError>& first = errors.fatal ? errors.fatal : errors.any;
  if (!first) {
    *error = Describe(path, XML_ERR_INTERNAL_ERROR, "the document is not well-formed", 0, 0);
  } else if (first->code == XML_ERR_NO_MEMORY) {
    throw std::bad_alloc();
  } else {
    *error = Describe(path, first->code, first->message, first->line, first->column);
  }
  return nullptr;
}

}  // namespace vantry::xml
