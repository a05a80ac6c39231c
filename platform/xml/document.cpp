// Document, Node and the factory: argument checks and error translation over DocumentState.
#include "platform/xml/document.h"

#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <new>
#include <utility>

#include "platform/fs/atomic_file.h"
#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "platform/runtime/text.h"
#include "platform/xml/document_errors.h"
#include "platform/xml/document_state.h"
#include "platform/xml/file_parser.h"
#include "platform/xml/serializer.h"
#include "platform/xml/text_content.h"
#include "platform/xml/xml_chars.h"

namespace vantry::xml {
namespace {

// Runs `body`, turning any foreign exception (out of memory above all) into a RaisedError, so
// callers only ever see RaisedError.
template <typename Body>
decltype(auto) Translated(Body body) {
  try {
    return body();
  } catch (const runtime::RaisedError&) {
    throw;
  } catch (...) {
    throw runtime::ToRaisedError(std::current_exception());
  }
}

[[noreturn]] void RaiseRefused(const std::string& description) {
  throw runtime::RaisedError(runtime::kInvalidProcedureCall, std::string(kErrorSource),
                             description);
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The element's whole text content; see Node::Text.
std::string TextOf(xmlNodePtr element) {
  xmlNodePtr only = element->children;
  if (only == nullptr) return std::string();
  if (only->next == nullptr && only->type == XML_TEXT_NODE) {
    return std::string(reinterpret_cast<const char*>(only->content));
  }
  std::string text;
  if (!AppendTextContent(element, XML_MAX_TEXT_LENGTH, &text)) {
    RaiseRefused("The element's text is longer than a value may be (more than " +
                 std::to_string(XML_MAX_TEXT_LENGTH) + " bytes once its entities are expanded)");
  }
  return text;
}

bool HasElementChild(xmlNodePtr element) {
  for (xmlNodePtr child = element->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) return true;
  }
  return false;
}

}  // namespace

StateRef::StateRef(DocumentState* state) : state_(state) {
  if (state_ != nullptr) ++state_->owners_;
}

StateRef::StateRef(const StateRef& other) : StateRef(other.state_) {}

StateRef::StateRef(StateRef&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

StateRef& StateRef::operator=(StateRef other) noexcept {
  std::swap(state_, other.state_);
  return *this;
}

StateRef::~StateRef() {
  if (state_ != nullptr && --state_->owners_ == 0) delete state_;
}

Node NodeList::at(std::size_t index) const {
  return Translated([&] {
    if (index >= nodes_.size()) RaiseRefused("The node list has no item " + std::to_string(index));
    if (state_->generation() != generation_) {
      RaiseRefused("The node list is out of date: its document has lost nodes since the selection");
    }
    return Node(state_, state_->Acquire(nodes_[index]));
  });
}

Node::Node(StateRef state, NodeInfo* info) : state_(std::move(state)), info_(info) {}

Node::Node(const Found& found) {
  Translated([&] {
    if (found.element_ == nullptr) return;
    found.Check();
    *this = Node(StateRef(found.state_),
                 found.state_->Acquire(static_cast<xmlNodePtr>(found.element_)));
  });
}

Node::Node(const Node& other) : state_(other.state_), info_(other.info_) {
  if (info_ != nullptr) state_->AddRef(info_);
}

Node::Node(Node&& other) noexcept
    : state_(std::move(other.state_)), info_(std::exchange(other.info_, nullptr)) {}

Node& Node::operator=(Node other) noexcept {
  std::swap(state_, other.state_);
  std::swap(info_, other.info_);
  return *this;
}

Node::~Node() {
  if (info_ != nullptr) state_->Release(info_);
}

NodeList Node::SelectNodes(std::string_view path) const {
  return Translated([&] {
    if (info_ == nullptr) RaiseRefused("The node reference is nothing");
    state_->Resolve(info_);
    NodeList list;
    state_->Select(path, &list.nodes_);
    list.state_ = state_;
    list.generation_ = state_->generation();
    return list;
  });
}

Node Node::SelectFirst(std::span<const std::string_view> steps) const {
  return Translated([&] {
    if (info_ == nullptr) RaiseRefused("The node reference is nothing");
    state_->Resolve(info_);
    xmlNodePtr found = state_->SelectFirst(steps).element;
    return found == nullptr ? Node() : Node(state_, state_->Acquire(found));
  });
}

void Found::Check() const {
  if (element_ == nullptr) RaiseRefused("The node reference is nothing");
  if (state_->generation() != generation_) {
    RaiseRefused("The lookup's answer is out of date: its document has lost nodes since");
  }
}

Found Found::SelectFirst(std::span<const std::string_view> steps) const {
  return Translated([&] {
    Check();
    const PathIndex::Found answer = state_->SelectFirst(steps);
    Found found;
    if (answer.element != nullptr) {
      found.state_ = state_;
      found.element_ = answer.element;
      found.text_ = answer.text;
      found.generation_ = generation_;
    }
    return found;
  });
}

bool Found::HasChildElements() const {
  return Translated([&] {
    Check();
    return text_ == nullptr && HasElementChild(static_cast<xmlNodePtr>(element_));
  });
}

std::string Found::Text() const {
  return Translated([&] {
    Check();
    return text_ != nullptr ? std::string(text_) : TextOf(static_cast<xmlNodePtr>(element_));
  });
}

void Node::AppendChild(const Node& child) const {
  Translated([&] {
    if (info_ == nullptr || child.info_ == nullptr) RaiseRefused("The node reference is nothing");
    if (child.state_ != state_) RaiseRefused("The element to append belongs to another document");
    state_->Append(state_->Resolve(info_), state_->Resolve(child.info_));
  });
}

std::string Node::Text() const {
  return Translated([&] {
    if (info_ == nullptr) RaiseRefused("The node reference is nothing");
    return TextOf(state_->Resolve(info_));
  });
}

void Node::SetText(std::string_view value) const {
  Translated([&] {
    if (info_ == nullptr) RaiseRefused("The node reference is nothing");
    xmlNodePtr element = state_->Resolve(info_);
    // A longer text node would be written, then refused by every later load.
    if (value.size() > XML_MAX_TEXT_LENGTH) {
      RaiseRefused("The value is too long to be kept in an XML file (" +
                   std::to_string(value.size()) + " bytes)");
    }
    if (const std::string why = XmlTextRefusal(value); !why.empty()) {
      RaiseRefused("The value cannot be kept in an XML file: " + why);
    }
    // An empty view may have no data at all; libxml2 would then make a text node without
    // content, which readers take for a null string.
    const char* bytes = value.empty() ? "" : value.data();
    xmlNodePtr text = xmlNewDocTextLen(state_->doc(), reinterpret_cast<const xmlChar*>(bytes),
                                       static_cast<int>(value.size()));
    if (text == nullptr) throw std::bad_alloc();
    state_->ReplaceChildren(element, text);
  });
}

std::string Node::Name() const {
  return Translated([&] {
    if (info_ == nullptr) RaiseRefused("The node reference is nothing");
    xmlNodePtr element = state_->Resolve(info_);
    std::string name;
    if (element->ns != nullptr && element->ns->prefix != nullptr) {
      name = reinterpret_cast<const char*>(element->ns->prefix);
      name += ':';
    }
    name += reinterpret_cast<const char*>(element->name);
    return name;
  });
}

NodeList Node::ChildElements() const {
  return Translated([&] {
    if (info_ == nullptr) RaiseRefused("The node reference is nothing");
    NodeList list;
    for (xmlNodePtr child = state_->Resolve(info_)->children; child != nullptr;
         child = child->next) {
      if (child->type == XML_ELEMENT_NODE) list.nodes_.push_back(child);
    }
    list.state_ = state_;
    list.generation_ = state_->generation();
    return list;
  });
}

bool Node::HasChildElements() const {
  return Translated([&] {
    if (info_ == nullptr) RaiseRefused("The node reference is nothing");
    return HasElementChild(state_->Resolve(info_));
  });
}

void Node::Remove() const {
  Translated([&] {
    if (info_ == nullptr) RaiseRefused("The node reference is nothing");
    xmlNodePtr element = state_->Resolve(info_);
    if (element->parent == nullptr || element->parent->type != XML_ELEMENT_NODE) {
      RaiseRefused("Only an element inside the root element can be removed");
    }
    state_->Remove(element);
  });
}

Document::Document() : state_(Translated([] { return StateRef(new DocumentState()); })) {}

Document::~Document() = default;

void Document::SetAsync(bool) {}

bool Document::Load(const std::string& path) {
  return Translated([&] {
    ParseError error;
    version_.reset();
    const std::optional<fs::FileStamp> before = fs::StampOf(path);
    FileForm form;
    std::uint64_t digest = 0;
    const bool may_recur = before && fs::StampMayRecur(*before);
    xmlDocPtr doc = ParseFile(path, &error, &form, may_recur ? &digest : nullptr);
    state_->Replace(doc);
    state_->set_form(doc != nullptr ? form : FileForm());
    parse_error_ = std::move(error);
    if (doc != nullptr && before == fs::StampOf(path)) {
      version_.emplace(*before, may_recur ? std::optional(digest) : std::nullopt);
    }
    return doc != nullptr;
  });
}

const ParseError& Document::parse_error() const { return parse_error_; }

void Document::SetPreserveWhiteSpace(bool) {}

Node Document::DocumentElement() const {
  return Translated([&] {
    xmlNodePtr root = state_->root();
    return root == nullptr ? Node() : Node(state_, state_->Acquire(root));
  });
}

Found Document::Root() const {
  Found found;
  if (xmlNodePtr root = state_->root()) {
    found.state_ = state_.get();
    found.element_ = root;
    found.generation_ = state_->generation();
  }
  return found;
}

void Document::SetDocumentElement(const Node& element) {
  Translated([&] {
    if (element.info_ == nullptr) RaiseRefused("The node reference is nothing");
    if (element.state_ != state_) RaiseRefused("The element belongs to another document");
    state_->SetRoot(state_->Resolve(element.info_));
  });
}

static_assert(kMaxNameLength == XML_MAX_NAME_LENGTH, "a created name must load again");

Node Document::CreateElement(std::string_view name) {
  return Translated([&] {
    if (const std::string why = ElementNameRefusal(name); !why.empty()) RaiseRefused(why);
    if (!CanWriteName(state_->doc(), name)) {
      RaiseRefused(runtime::QuotedForMessage(name) +
                   " cannot be written in the document's encoding");
    }
    return Node(state_, state_->Acquire(state_->NewElement(name)));
  });
}

bool Document::Save(const std::string& path, const fs::FileLock& lock) const {
  return Translated([&] {
    const std::string bytes =
        Serialize(state_->doc(), state_->form(), path, state_->saved_size(), state_->save_check());
    state_->MarkChecked();
    state_->set_saved_size(bytes.size());
    if (!fs::WriteFileAtomically(path, bytes, lock)) return false;
    version_ = fs::VersionIfHolding(path, bytes);
    return true;
  });
}

bool Document::ChangedOnDisk(const std::string& path) const {
  return !version_ || !version_->StillAt(path);
}

std::shared_ptr<Document> CreateDocument(std::string_view prog_id) {
  return Translated([&] {
    // Programmatic identifiers are compared without regard to letter case, as the object model
    // does.
    if (!EqualsIgnoringAsciiCase(prog_id, "MSXML2.DOMDocument")) {
      throw runtime::RaisedError(
          runtime::kCannotCreateObject, std::string(kErrorSource),
          "Cannot create object: no document service is named '" + std::string(prog_id) + "'");
    }
    return std::make_shared<Document>();
  });
}

}  // namespace vantry::xml
