// The Windows backend of the document service (the DocumentBackend of document_backend.h) over
// the platform's XML document object "MSXML2.DOMDocument": its set-up, load, tree changes,
// selection and serialisation. Part of platform/xml/msxml; owned jointly by a Document and its
// Nodes (StateRef, document.h); not thread-safe, like the Document.
//
// The object hands out a new wrapper for a node on each call, so nodes have no identity here:
// a reference is checked by where its node stands. Elements made and not yet attached are kept
// under a document fragment of the state's own (the nursery), so a node is valid exactly when
// it was found or made since the last load and its ancestors end at the document or at the
// nursery; everything cut off (an old root, the content a text replaced) ends nowhere.
#include <msxml2.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/fs/file_version.h"
#include "platform/fs/host_windows.h"
#include "platform/runtime/ascii_case.h"
#include "platform/runtime/text.h"
#include "platform/runtime/win32_path.h"
#include "platform/xml/attribute_count.h"
#include "platform/xml/document_backend.h"
#include "platform/xml/document_errors.h"
#include "platform/xml/file_form.h"
#include "platform/xml/msxml/com_errors.h"
#include "platform/xml/msxml/com_ref.h"
#include "platform/xml/msxml/guids.h"
#include "platform/xml/node_set.h"
#include "platform/xml/selection_path.h"
#include "platform/xml/xml_chars.h"

namespace vantry::xml {
namespace {

using msxml::Bstr;
using msxml::Check;
using msxml::ComRef;

// Deeper elements would be written, then refused by later loads (the parsers' depth limit).
constexpr std::size_t kMaxDepth = 256;
// Selections kept for NodeLists before they are dropped (the lists then raise as out of date).
constexpr std::size_t kMaxSelected = 4096;
// Larger files are not read into memory.
constexpr ULONGLONG kMaxFileBytes = 1ull << 30;

// The element pointers above this backend are its node objects under libxml2's node name.
IXMLDOMNode* ObjectOf(Element element) { return reinterpret_cast<IXMLDOMNode*>(element); }
Element ElementOf(IXMLDOMNode* node) { return reinterpret_cast<Element>(node); }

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

// Removes every child of `parent`, one by one; whether there was any.
bool RemoveChildren(IXMLDOMNode* parent) {
  bool removed_any = false;
  for (;;) {
    ComRef<IXMLDOMNode> child;
    Check(parent->get_firstChild(child.Out()), "read a child node");
    if (!child) return removed_any;
    ComRef<IXMLDOMNode> removed;
    Check(parent->removeChild(child.get(), removed.Out()), "remove a child node");
    removed_any = true;
  }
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
                  (code == ERROR_BAD_FILE_TYPE
                       ? "' is not a regular file (a pipe, device or folder is never read as "
                         "settings)"
                       : "' cannot be read (Windows error " + std::to_string(code) + ")");
  error->line = 0;
  error->column = 0;
}

// Reads the file's bytes into `*bytes`; false with `*error` filled when it cannot be read.
bool ReadBytes(const std::string& path, std::string* bytes, ParseError* error) {
  // Only a regular file: under Wine a pipe or device at the name would wait without bound.
  const HANDLE file = fs::OpenRegularFile(runtime::SystemPath(path), GENERIC_READ, true);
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
  const std::string lower = runtime::AsciiLowered(encoding);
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

// What a Node reference holds: one reference to the element and the load it came from.
struct NodeInfo {
  ComRef<IXMLDOMNode> node;
  std::uint32_t refs = 0;
  std::uint64_t load = 0;
  std::uint64_t checked = 0;  // 1 + the generation its place was last checked in; 0: never
};

namespace {

// The backend over the document object (document_backend.h). The object hands out counted
// objects only, so lookups' answers are counted too (answers_stay_put() is false).
class DocumentState final : public DocumentBackend {
 public:
  // An empty new document object, created by its programmatic identifier, set up to keep white
  // space, to resolve nothing outside the file and to select by XPath.
  DocumentState() : DocumentBackend(false), doc_(NewObject()) { MakeNursery(); }

  NodeInfo* Acquire(Element element) override {
    IXMLDOMNode* node = ObjectOf(element);
    node->AddRef();
    return new NodeInfo{ComRef<IXMLDOMNode>::Adopt(node), 1, load_, 0};
  }

  void AddRef(NodeInfo* info) override { ++info->refs; }

  void Release(NodeInfo* info) noexcept override {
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

  Element Resolve(NodeInfo* info) override {
    if (info == nullptr) RaiseRefused("The node reference is nothing");
    if (info->load == load_ && info->checked != generation() + 1) {
      ComRef<IXMLDOMNode> top = info->node;
      for (ComRef<IXMLDOMNode> parent = Parent(top.get()); parent; parent = Parent(top.get())) {
        top = std::move(parent);
      }
      const DOMNodeType type = TypeOf(top.get());
      if (type == NODE_DOCUMENT || type == NODE_DOCUMENT_FRAGMENT) info->checked = generation() + 1;
    }
    if (info->load != load_ || info->checked != generation() + 1) {
      RaiseRefused("The node is no longer part of its document");
    }
    return ElementOf(info->node.get());
  }

  // Reads the file here and hands the object its bytes. Fills `*error` as the object reports
  // it, and with our own reason for a NUL character anywhere, a declared encoding that
  // contradicts the byte-order mark, or markup too crowded to load in reasonable time. The
  // object reads the file itself: the digest is of the bytes read just before, while the file
  // had `stamp`.
  bool Load(const std::string& path, ParseError* error, const fs::FileStamp* stamp,
            std::optional<std::uint64_t>* digest) override {
    // A change between this read and the object's makes the digest another version's, which only
    // makes the next save load the file again.
    if (stamp != nullptr) *digest = DigestIfStamped(path, *stamp);
    LoseNodes();
    ++load_;
    MakeNursery();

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
      FillFormError(path, bytes, form, nul, "holds a NUL character, which XML does not allow",
                    error);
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

  // As the object serialises it, in the form of the file it was loaded from: where the object
  // wrote UTF-8 for a file of UTF-16 units, or dropped a UTF-8 mark, the text is put back into
  // that file's byte order and mark. Raises, naming `path`, when those bytes would not load back
  // as the same document (a declared encoding the object does not write).
  std::string Serialize(const std::string& path) override {
    if (!RootObject()) {
      RaiseRefused("The document has no root element: '" + path.substr(0, path.find('\0')) +
                   "' is not written");
    }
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
        RaiseRefused("'" + path.substr(0, path.find('\0')) +
                     "' is not written: the XML document object cannot write it faithfully in its "
                     "declared encoding (" +
                     encoding + ")");
      }
    }
    return bytes;
  }

  Element Root() override {
    handed_ = RootObject();
    return ElementOf(handed_.get());
  }

  Element NewElement(std::string_view name) override {
    ComRef<IXMLDOMElement> element;
    const Bstr text(name);
    Check(doc_->createElement(text.get(), element.Out()), "create an element");
    Check(nursery_->appendChild(element.get(), handed_.Out()), "hold a new element");
    return ElementOf(handed_.get());
  }

  void Append(Element parent_element, Element child_element) override {
    IXMLDOMNode* parent = ObjectOf(parent_element);
    IXMLDOMNode* child = ObjectOf(child_element);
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

  void SetRoot(Element root) override {
    IXMLDOMNode* element = ObjectOf(root);
    const ComRef<IXMLDOMNode> parent = Parent(element);
    if (parent && TypeOf(parent.get()) == NODE_DOCUMENT) return;
    if (!parent || TypeOf(parent.get()) != NODE_DOCUMENT_FRAGMENT) {
      RaiseRefused("The element to make the root is already attached");
    }
    ComRef<IXMLDOMElement> as_element;
    Check(element->QueryInterface(msxml::kIidXmlDomElement,
                                  reinterpret_cast<void**>(as_element.Out())),
          "use a node as an element");
    const bool replaces = static_cast<bool>(RootObject());
    ComRef<IXMLDOMNode> removed;
    Check(nursery_->removeChild(element, removed.Out()), "take a new element out");
    Check(doc_->putref_documentElement(as_element.get()), "set the root element");
    if (replaces) LoseNodes();
  }

  void Remove(Element target) override {
    IXMLDOMNode* element = ObjectOf(target);
    const ComRef<IXMLDOMNode> parent = Parent(element);
    if (!parent || TypeOf(parent.get()) != NODE_ELEMENT) {
      RaiseRefused("Only an element inside the root element can be removed");
    }
    ComRef<IXMLDOMNode> removed;
    Check(parent->removeChild(element, removed.Out()), "remove an element");
    LoseNodes();
  }

  void ReplaceChildren(Element target, std::string_view text) override {
    IXMLDOMNode* element = ObjectOf(target);
    const Bstr value(text);
    // Children go one by one, so references to them see them detached; the text then goes in
    // through the element's own text property, the one path that writes carriage returns as
    // references (a text node made apart saves them as line feeds under some versions).
    if (RemoveChildren(element)) LoseNodes();
    Check(element->put_text(value.get()), "set a text");
  }

  std::string Text(Element element) override {
    Bstr text;
    Check(ObjectOf(element)->get_text(text.Out()), "read a text");
    std::string value = text.Utf8();
    if (value.size() > kMaxTextLength) {
      RaiseRefused("The element's text is longer than a value may be (more than " +
                   std::to_string(kMaxTextLength) + " bytes)");
    }
    return value;
  }

  std::string Name(Element element) override {
    Bstr name;
    Check(ObjectOf(element)->get_nodeName(name.Out()), "read a name");
    return name.Utf8();
  }

  bool HasChildElements(Element parent) override {
    ComRef<IXMLDOMNode> child;
    Check(ObjectOf(parent)->get_firstChild(child.Out()), "read a child node");
    while (child) {
      if (TypeOf(child.get()) == NODE_ELEMENT) return true;
      ComRef<IXMLDOMNode> next;
      Check(child->get_nextSibling(next.Out()), "read a sibling");
      child = std::move(next);
    }
    return false;
  }

  void ChildElements(Element parent, NodeSet* out) override {
    if (selected_.size() > kMaxSelected) LoseNodes();
    ComRef<IXMLDOMNode> child;
    Check(ObjectOf(parent)->get_firstChild(child.Out()), "read a child node");
    while (child) {
      ComRef<IXMLDOMNode> next;
      Check(child->get_nextSibling(next.Out()), "read a sibling");
      if (TypeOf(child.get()) == NODE_ELEMENT) {
        out->push_back(ElementOf(child.get()));
        selected_.push_back(std::move(child));
      }
      child = std::move(next);
    }
  }

  void Select(std::string_view path, NodeSet* out) override {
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
      out->push_back(ElementOf(node.get()));
      selected_.push_back(std::move(node));
    }
  }

  Lookup SelectFirst(std::span<const std::string_view> steps) override {
    // The path text is built once every step is known good: a step holding "/" would otherwise
    // add levels to it.
    for (std::string_view step : steps) CheckStep(step);
    std::string path = "/*";
    for (std::string_view step : steps) path.append("/").append(step);
    NodeSet found;
    Select(path, &found);
    return {found.empty() ? nullptr : found[0], nullptr};
  }

 private:
  // A new, empty nursery in place of the old one.
  void MakeNursery() {
    ComRef<IXMLDOMDocumentFragment> fragment;
    Check(doc_->createDocumentFragment(fragment.Out()), "create a fragment");
    nursery_ = ComRef<IXMLDOMNode>::Adopt(fragment.get());
    nursery_->AddRef();
  }

  void LoseNodes() {
    AdvanceGeneration();
    selected_.clear();
  }

  // Removes every top-level node (the declaration, the root, comments ...).
  void Empty() { RemoveChildren(doc_.get()); }

  bool InNursery(IXMLDOMNode* node) const {
    const ComRef<IXMLDOMNode> parent = Parent(node);
    return parent && TypeOf(parent.get()) == NODE_DOCUMENT_FRAGMENT;
  }

  // The root element, or nothing.
  ComRef<IXMLDOMNode> RootObject() const {
    ComRef<IXMLDOMElement> root;
    Check(doc_->get_documentElement(root.Out()), "read the root element");
    if (!root) return {};
    ComRef<IXMLDOMNode> node = ComRef<IXMLDOMNode>::Adopt(root.get());
    node->AddRef();
    return node;
  }

  ComRef<IXMLDOMDocument2> doc_;
  ComRef<IXMLDOMNode> nursery_;
  std::uint64_t load_ = 0;
  FileForm form_;  // of the file last loaded; a new document's is UTF-8 without a mark
  // The elements of recent selections, which the NodeLists' entries point at.
  std::vector<ComRef<IXMLDOMNode>> selected_;
  // The element Root or NewElement handed out last, held until the layer has its own reference.
  ComRef<IXMLDOMNode> handed_;
};

}  // namespace

DocumentBackend* NewDocumentBackend() { return new DocumentState(); }

}  // namespace vantry::xml
