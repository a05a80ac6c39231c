// The document object's set-up, load, tree changes and selection, with the checks that keep
// node references from reaching content the document no longer holds.
#include "platform/xml/msxml/document_state.h"

#include <windows.h>

#include <new>
#include <string>
#include <tuple>

#include "platform/runtime/text.h"
#include "platform/runtime/win32_path.h"
#include "platform/xml/attribute_count.h"
#include "platform/xml/msxml/com_errors.h"
#include "platform/xml/msxml/guids.h"
#include "platform/xml/selection_path.h"

namespace vantry::xml {
namespace {

using msxml::Bstr;
using msxml::Check;
using msxml::ComRef;
using msxml::RaiseRefused;

// Deeper elements would be written, then refused by later loads (the parsers' depth limit).
constexpr std::size_t kMaxDepth = 256;
// Selections kept for NodeLists before they are dropped (the lists then raise as out of date).
constexpr std::size_t kMaxSelected = 4096;
// Larger files are not read into memory.
constexpr ULONGLONG kMaxFileBytes = 1ull << 30;

ComRef<IXMLDOMNode> Parent(IXMLDOMNode* node) {
  ComRef<IXMLDOMNode> parent;
  Check(node->get_parentNode(parent.Out()), "read a parent node");
  return parent;
}

DOMNodeType TypeOf(IXMLDOMNode* node) {
  DOMNodeType type = NODE_INVALID;
  Check(node->get_nodeType(&type), "read a node type");
  return type;
}

// How many siblings stand before `node`: its place among its parent's children.
std::size_t Position(IXMLDOMNode* node) {
  std::size_t position = 0;
  ComRef<IXMLDOMNode> current;
  Check(node->get_previousSibling(current.Out()), "read a sibling");
  while (current) {
    ++position;
    ComRef<IXMLDOMNode> previous;
    Check(current->get_previousSibling(previous.Out()), "read a sibling");
    current = std::move(previous);
  }
  return position;
}

// The levels of elements from `node` down to its deepest descendant (1 for a leaf).
std::size_t Height(IXMLDOMNode* node) {
  std::size_t below = 0;
  ComRef<IXMLDOMNode> child;
  Check(node->get_firstChild(child.Out()), "read a child node");
  while (child) {
    if (TypeOf(child.get()) == NODE_ELEMENT) below = std::max(below, Height(child.get()));
    ComRef<IXMLDOMNode> next;
    Check(child->get_nextSibling(next.Out()), "read a sibling");
    child = std::move(next);
  }
  return below + 1;
}

VARIANT TextVariant(const Bstr& text) {
  VARIANT value;
  ::VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = text.get();
  return value;
}

VARIANT ObjectVariant(IUnknown* object) {
  VARIANT value;
  ::VariantInit(&value);
  value.vt = VT_UNKNOWN;
  value.punkVal = object;
  return value;
}

// Fills `*error` for a file that could not be read, as the object would: a failure status, the
// system's reason, no position.
void FillReadError(const std::string& path, DWORD code, ParseError* error) {
  error->error_code = static_cast<std::int32_t>(HRESULT_FROM_WIN32(code));
  error->reason = "The file '" + path.substr(0, path.find('\0')) +
                  "' cannot be read (Windows error " + std::to_string(code) + ")";
  error->line = 0;
  error->column = 0;
}

// Reads the file's bytes into `*bytes`; false with `*error` filled when it cannot be read.
bool ReadBytes(const std::string& path, std::string* bytes, ParseError* error) {
  const HANDLE file = ::CreateFileW(runtime::SystemPath(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    FillReadError(path, ::GetLastError(), error);
    return false;
  }
  LARGE_INTEGER size{};
  DWORD failure = ERROR_SUCCESS;
  if (!::GetFileSizeEx(file, &size)) {
    failure = ::GetLastError();
  } else if (static_cast<ULONGLONG>(size.QuadPart) > kMaxFileBytes) {
    failure = ERROR_FILE_TOO_LARGE;
  } else {
    bytes->reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[65536];
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
        failure = ::GetLastError();
        break;
      }
      if (got == 0) break;
      if (bytes->size() + got > kMaxFileBytes) {
        failure = ERROR_FILE_TOO_LARGE;  // grew while it was read
        break;
      }
      bytes->append(buffer, got);
    }
  }
  ::CloseHandle(file);
  if (failure != ERROR_SUCCESS) {
    FillReadError(path, failure, error);
    return false;
  }
  return true;
}

// Fills `*error` for bytes that no parser may take, whatever the object would make of them.
void FillFormError(const std::string& path, std::string_view bytes, FileForm form,
                   std::size_t offset, const std::string& problem, ParseError* error) {
  error->error_code = static_cast<std::int32_t>(E_FAIL);
  error->reason = "The file '" + path.substr(0, path.find('\0')) + "' " + problem;
  std::tie(error->line, error->column) = PositionOf(bytes, offset, form);
}

// `bytes` in a new stream for the object to read.
ComRef<IStream> StreamOf(std::string_view bytes) {
  ComRef<IStream> stream;
  if (FAILED(::CreateStreamOnHGlobal(nullptr, TRUE, stream.Out()))) throw std::bad_alloc();
  Check(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), "hold the bytes");
  Check(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), "rewind the bytes");
  return stream;
}

// A new document object, set up to load synchronously, keep white space (set before the first
// load, so from the start), resolve nothing outside the file and select by XPath.
ComRef<IXMLDOMDocument2> NewObject() {
  CLSID clsid;
  Check(::CLSIDFromProgID(L"MSXML2.DOMDocument", &clsid), "be found by its name");
  ComRef<IXMLDOMDocument2> doc;
  Check(::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, msxml::kIidXmlDomDocument2,
                           reinterpret_cast<void**>(doc.Out())),
        "be created");
  Check(doc->put_async(VARIANT_FALSE), "load synchronously");
  Check(doc->put_preserveWhiteSpace(VARIANT_TRUE), "keep white space");
  Check(doc->put_resolveExternals(VARIANT_FALSE), "leave external entities unread");
  Check(doc->put_validateOnParse(VARIANT_FALSE), "leave validation off");
  const Bstr name("SelectionLanguage");
  const Bstr xpath("XPath");
  Check(doc->setProperty(name.get(), TextVariant(xpath)), "select by XPath");
  return doc;
}

// The document as `doc` serialises it.
std::string Serialized(IXMLDOMDocument2* doc) {
  ComRef<IStream> stream;
  if (FAILED(::CreateStreamOnHGlobal(nullptr, TRUE, stream.Out()))) throw std::bad_alloc();
  Check(doc->save(ObjectVariant(stream.get())), "write the document");
  STATSTG stat{};
  Check(stream->Stat(&stat, STATFLAG_NONAME), "measure the written document");
  HGLOBAL memory = nullptr;
  Check(::GetHGlobalFromStream(stream.get(), &memory), "read the written document");
  const void* bytes = ::GlobalLock(memory);
  if (bytes == nullptr) throw std::bad_alloc();
  std::string text(static_cast<const char*>(bytes), static_cast<std::size_t>(stat.cbSize.QuadPart));
  ::GlobalUnlock(memory);
  return text;
}

bool IsUtf8Name(std::string_view encoding) {
  if (encoding.size() != 5 && encoding.size() != 4) return false;
  std::string lower;
  for (const char c : encoding) lower.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return lower == "utf-8" || lower == "utf8";
}

// `text`, as the object wrote it, in the byte order and with the mark of a file of form `form`.
std::string InForm(std::string text, FileForm form) {
  if (DetectFileForm(text) != FileForm()) return text;  // the object chose a form itself
  const bool little = form.units == FileForm::Units::kUtf16Le;
  if (little || form.units == FileForm::Units::kUtf16Be) {
    const std::u16string units = runtime::Utf8ToUtf16(text);
    std::string bytes;
    bytes.reserve(2 * units.size() + 2);
    const auto put = [&](char16_t unit) {
      const char high = static_cast<char>(unit >> 8);
      const char low = static_cast<char>(unit & 0xFF);
      bytes.push_back(little ? low : high);
      bytes.push_back(little ? high : low);
    };
    if (form.byte_order_mark) put(u'\uFEFF');
    for (const char16_t unit : units) put(unit);
    return bytes;
  }
  if (form.byte_order_mark) text.insert(0, "\xEF\xBB\xBF");
  return text;
}

}  // namespace

DocumentState::DocumentState() : doc_(NewObject()) {
  ComRef<IXMLDOMDocumentFragment> fragment;
  Check(doc_->createDocumentFragment(fragment.Out()), "create a fragment");
  nursery_ = ComRef<IXMLDOMNode>::Adopt(fragment.get());
  nursery_->AddRef();
}

DocumentState::~DocumentState() = default;

void DocumentState::LoseNodes() {
  ++generation_;
  selected_.clear();
}

bool DocumentState::Load(const std::string& path, ParseError* error) {
  LoseNodes();
  ++load_;
  ComRef<IXMLDOMDocumentFragment> fragment;
  Check(doc_->createDocumentFragment(fragment.Out()), "create a fragment");
  nursery_ = ComRef<IXMLDOMNode>::Adopt(fragment.get());
  nursery_->AddRef();

  *error = ParseError();
  form_ = FileForm();
  std::string bytes;
  if (!ReadBytes(path, &bytes, error)) {
    Empty();
    return false;
  }
  // The object would take a NUL for the end of the document, or read past a declaration that
  // contradicts the byte-order mark.
  const FileForm form = DetectFileForm(bytes);
  if (const std::size_t nul = FindNulCharacter(bytes, form); nul != std::string::npos) {
    FillFormError(path, bytes, form, nul, "holds a NUL character, which XML does not allow", error);
    Empty();
    return false;
  }
  if (const std::string declared = DeclaredEncoding(bytes, form);
      !DeclarationAgrees(form, declared)) {
    FillFormError(path, bytes, form, 0,
                  "declares the encoding '" + declared +
                      "', which contradicts the byte-order mark or the byte order it starts with",
                  error);
    Empty();
    return false;
  }
  // The object's load time grows with the square of an element's attributes (40,000 take 2.3 s
  // under Wine). A file in an encoding whose markup cannot be read in place (EBCDIC, ISO-2022,
  // UTF-7) is left to the object, which under Wine refuses such encodings.
  if (const std::optional<CrowdedMarkup> crowded =
          MarkupReadsAsAscii(bytes, form) ? FindCrowdedMarkup(bytes, form) : std::nullopt) {
    FillFormError(path, bytes, form, crowded->offset,
                  "holds " + crowded->reason + ", more than a settings file may hold", error);
    Empty();
    return false;
  }
  ComRef<IStream> stream = StreamOf(bytes);
  bytes = std::string();
  VARIANT_BOOL loaded = VARIANT_FALSE;
  // A file that does not parse is a failed load whatever status comes with it.
  const HRESULT status = doc_->load(ObjectVariant(stream.get()), &loaded);
  if (status == E_OUTOFMEMORY) throw std::bad_alloc();
  if (SUCCEEDED(status) && loaded != VARIANT_FALSE) {
    form_ = form;
    return true;
  }
  ComRef<IXMLDOMParseError> parse;
  Check(doc_->get_parseError(parse.Out()), "report a parse error");
  long code = 0, line = 0, column = 0;
  Bstr reason;
  Check(parse->get_errorCode(&code), "report a parse error");
  Check(parse->get_reason(reason.Out()), "report a parse error");
  Check(parse->get_line(&line), "report a parse error");
  Check(parse->get_linepos(&column), "report a parse error");
  if (code == 0) code = FAILED(status) ? status : E_FAIL;
  error->error_code = static_cast<std::int32_t>(code);
  error->reason = reason.Utf8();
  error->line = static_cast<std::int32_t>(line);
  error->column = static_cast<std::int32_t>(column);
  // Some versions keep the old content after a load that failed.
  Empty();
  return false;
}

void DocumentState::Empty() {
  for (;;) {
    ComRef<IXMLDOMNode> child;
    Check(doc_->get_firstChild(child.Out()), "read a top-level node");
    if (!child) break;
    ComRef<IXMLDOMNode> removed;
    Check(doc_->removeChild(child.get(), removed.Out()), "empty the document");
  }
}

NodeInfo* DocumentState::Acquire(ComRef<IXMLDOMNode> node) {
  auto* info = new NodeInfo{std::move(node), 1, load_, 0};
  return info;
}

void DocumentState::Release(NodeInfo* info) noexcept {
  if (--info->refs != 0) return;
  try {
    // An element made and never attached goes with its last reference.
    if (info->load == load_ && InNursery(info->node.get())) {
      ComRef<IXMLDOMNode> removed;
      nursery_->removeChild(info->node.get(), removed.Out());
    }
  } catch (...) {
    // It then stays under the nursery until the document goes: nothing is lost.
  }
  delete info;
}

bool DocumentState::InNursery(IXMLDOMNode* node) const {
  const ComRef<IXMLDOMNode> parent = Parent(node);
  return parent && TypeOf(parent.get()) == NODE_DOCUMENT_FRAGMENT;
}

IXMLDOMNode* DocumentState::Resolve(NodeInfo* info) {
  if (info == nullptr) RaiseRefused("The node reference is nothing");
  if (info->load == load_ && info->checked != generation_ + 1) {
    ComRef<IXMLDOMNode> top = info->node;
    for (ComRef<IXMLDOMNode> parent = Parent(top.get()); parent; parent = Parent(top.get())) {
      top = std::move(parent);
    }
    const DOMNodeType type = TypeOf(top.get());
    if (type == NODE_DOCUMENT || type == NODE_DOCUMENT_FRAGMENT) info->checked = generation_ + 1;
  }
  if (info->load != load_ || info->checked != generation_ + 1) {
    RaiseRefused("The node is no longer part of its document");
  }
  return info->node.get();
}

ComRef<IXMLDOMNode> DocumentState::Root() const {
  ComRef<IXMLDOMElement> root;
  Check(doc_->get_documentElement(root.Out()), "read the root element");
  if (!root) return {};
  ComRef<IXMLDOMNode> node = ComRef<IXMLDOMNode>::Adopt(root.get());
  node->AddRef();
  return node;
}

ComRef<IXMLDOMNode> DocumentState::NewElement(std::string_view name) {
  ComRef<IXMLDOMElement> element;
  const Bstr text(name);
  Check(doc_->createElement(text.get(), element.Out()), "create an element");
  ComRef<IXMLDOMNode> added;
  Check(nursery_->appendChild(element.get(), added.Out()), "hold a new element");
  return added;
}

void DocumentState::Append(IXMLDOMNode* parent, IXMLDOMNode* child) {
  if (!InNursery(child)) RaiseRefused("The element to append is already attached");
  // Walk up from the parent: its depth, and whether the child is the parent or an ancestor of
  // it (then the walk ends in the nursery at the child's own place).
  std::size_t depth = 0;
  ComRef<IXMLDOMNode> current = ComRef<IXMLDOMNode>::Adopt(parent);
  parent->AddRef();
  for (;;) {
    ComRef<IXMLDOMNode> up = Parent(current.get());
    if (!up || TypeOf(up.get()) != NODE_ELEMENT) {
      if (up && TypeOf(up.get()) == NODE_DOCUMENT_FRAGMENT &&
          Position(current.get()) == Position(child)) {
        RaiseRefused("An element cannot be appended to itself or to an element below it");
      }
      ++depth;
      break;
    }
    ++depth;
    current = std::move(up);
  }
  if (depth + Height(child) > kMaxDepth) {
    RaiseRefused("The element would lie more than " + std::to_string(kMaxDepth) + " levels deep");
  }
  ComRef<IXMLDOMNode> added;
  Check(parent->appendChild(child, added.Out()), "append an element");
}

void DocumentState::SetRoot(IXMLDOMNode* element) {
  const ComRef<IXMLDOMNode> parent = Parent(element);
  if (parent && TypeOf(parent.get()) == NODE_DOCUMENT) return;
  if (!parent || TypeOf(parent.get()) != NODE_DOCUMENT_FRAGMENT) {
    RaiseRefused("The element to make the root is already attached");
  }
  ComRef<IXMLDOMElement> as_element;
  Check(
      element->QueryInterface(msxml::kIidXmlDomElement, reinterpret_cast<void**>(as_element.Out())),
      "use a node as an element");
  const bool replaces = static_cast<bool>(Root());
  ComRef<IXMLDOMNode> removed;
  Check(nursery_->removeChild(element, removed.Out()), "take a new element out");
  Check(doc_->putref_documentElement(as_element.get()), "set the root element");
  if (replaces) LoseNodes();
}

void DocumentState::ReplaceChildren(IXMLDOMNode* element, std::string_view text) {
  const Bstr value(text);
  // Children go one by one, so references to them see them detached; the text then goes in
  // through the element's own text property, the one path that writes carriage returns as
  // references (a text node made apart saves them as line feeds under some versions).
  bool lost = false;
  for (;;) {
    ComRef<IXMLDOMNode> child;
    Check(element->get_firstChild(child.Out()), "read a child node");
    if (!child) break;
    ComRef<IXMLDOMNode> removed;
    Check(element->removeChild(child.get(), removed.Out()), "remove a child node");
    lost = true;
  }
  if (lost) LoseNodes();
  Check(element->put_text(value.get()), "set a text");
}

void DocumentState::Select(std::string_view path, NodeSet* out) {
  // Checked in full before the object sees anything: steps are NCNames, compared by qualified
  // name so an unprefixed element matches whatever its default namespace, as on every backend.
  std::string xpath = "/*";
  std::string_view steps = SelectionSteps(path);
  std::string_view step;
  while (NextStep(path, &steps, &step)) {
    xpath += "/*[name()='";
    xpath += step;
    xpath += "']";
  }
  if (selected_.size() > kMaxSelected) LoseNodes();
  ComRef<IXMLDOMNodeList> list;
  const Bstr text(xpath);
  Check(doc_->selectNodes(text.get(), list.Out()), "select elements");
  for (;;) {
    ComRef<IXMLDOMNode> node;
    Check(list->nextNode(node.Out()), "read a selected element");
    if (!node) break;
    // The entries are opaque element pointers; here the selected objects, kept referenced.
    out->push_back(reinterpret_cast<_xmlNode*>(node.get()));
    selected_.push_back(std::move(node));
  }
}

void DocumentState::ChildElements(IXMLDOMNode* parent, NodeSet* out) {
  if (selected_.size() > kMaxSelected) LoseNodes();
  ComRef<IXMLDOMNode> child;
  Check(parent->get_firstChild(child.Out()), "read a child node");
  while (child) {
    ComRef<IXMLDOMNode> next;
    Check(child->get_nextSibling(next.Out()), "read a sibling");
    if (TypeOf(child.get()) == NODE_ELEMENT) {
      out->push_back(reinterpret_cast<_xmlNode*>(child.get()));
      selected_.push_back(std::move(child));
    }
    child = std::move(next);
  }
}

bool DocumentState::HasChildElements(IXMLDOMNode* parent) const {
  ComRef<IXMLDOMNode> child;
  Check(parent->get_firstChild(child.Out()), "read a child node");
  while (child) {
    if (TypeOf(child.get()) == NODE_ELEMENT) return true;
    ComRef<IXMLDOMNode> next;
    Check(child->get_nextSibling(next.Out()), "read a sibling");
    child = std::move(next);
  }
  return false;
}

void DocumentState::Remove(IXMLDOMNode* element) {
  const ComRef<IXMLDOMNode> parent = Parent(element);
  if (!parent || TypeOf(parent.get()) != NODE_ELEMENT) {
    RaiseRefused("Only an element inside the root element can be removed");
  }
  ComRef<IXMLDOMNode> removed;
  Check(parent->removeChild(element, removed.Out()), "remove an element");
  LoseNodes();
}

IXMLDOMNode* DocumentState::ElementAt(const NodeSet& nodes, std::size_t index) {
  return reinterpret_cast<IXMLDOMNode*>(nodes[index]);
}

std::string DocumentState::Serialize(std::string_view path) const {
  const std::string text = Serialized(doc_.get());
  std::string bytes = InForm(text, form_);
  // Some versions of the object write UTF-8 under any declaration, so a file declared in
  // another encoding would reload garbled or not at all: such a file is written only when its
  // bytes load back to the same document.
  if (const std::string encoding = DeclaredEncoding(bytes, DetectFileForm(bytes));
      !encoding.empty() && !IsUtf8Name(encoding)) {
    ComRef<IXMLDOMDocument2> check = NewObject();
    ComRef<IStream> stream = StreamOf(bytes);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    const HRESULT status = check->load(ObjectVariant(stream.get()), &loaded);
    if (FAILED(status) || loaded == VARIANT_FALSE || Serialized(check.get()) != text) {
      RaiseRefused("'" + std::string(path.substr(0, path.find('\0'))) +
                   "' is not written: the XML document object cannot write it faithfully in its "
                   "declared encoding (" +
                   encoding + ")");
    }
  }
  return bytes;
}

}  // namespace vantry::xml
