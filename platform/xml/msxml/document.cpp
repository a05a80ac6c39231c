// Document, Node and the factory over the platform's XML document object: argument checks and
// error translation over DocumentState.
#include "platform/xml/document.h"

#include <new>
#include <string>
#include <utility>

#include "platform/fs/atomic_file.h"
#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "platform/runtime/text.h"
#include "platform/xml/document_errors.h"
#include "platform/xml/msxml/com_errors.h"
#include "platform/xml/msxml/document_state.h"
#include "platform/xml/selection_path.h"
#include "platform/xml/xml_chars.h"

namespace vantry::xml {
namespace {

using msxml::Bstr;
using msxml::Check;
using msxml::ComRef;
using msxml::RaiseRefused;

// The longest text the service hands to the object, as loads accept it.
constexpr std::size_t kMaxTextLength = 10000000;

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

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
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
      RaiseRefused("The node list is out of date: its document has changed since the selection");
    }
    IXMLDOMNode* element = DocumentState::ElementAt(nodes_, index);
    element->AddRef();
    return Node(state_, state_->Acquire(ComRef<IXMLDOMNode>::Adopt(element)));
  });
}

Node::Node(StateRef state, NodeInfo* info) : state_(std::move(state)), info_(info) {}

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
  // MSXML evaluates the path itself, so the path text is built here, once every step is known
  // good: a step holding "/" would otherwise add levels to it.
  Translated([&] {
    for (std::string_view step : steps) CheckStep(step);
  });
  std::string path = "/*";
  for (std::string_view step : steps) path.append("/").append(step);
  NodeList found = SelectNodes(path);
  return found.size() == 0 ? Node() : found.at(0);
}

// MSXML hands out counted references only, so a Found keeps one and forwards to it.
Node::Node(const Found& found) : Node(found.kept_) {}

Found Found::SelectFirst(std::span<const std::string_view> steps) const {
  Found found;
  found.kept_ = kept_.SelectFirst(steps);
  return found;
}

bool Found::HasChildElements() const { return kept_.HasChildElements(); }

std::string Found::Text() const { return kept_.Text(); }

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
    Bstr text;
    Check(state_->Resolve(info_)->get_text(text.Out()), "read a text");
    std::string value = text.Utf8();
    if (value.size() > kMaxTextLength) {
      RaiseRefused("The element's text is longer than a value may be (more than " +
                   std::to_string(kMaxTextLength) + " bytes)");
    }
    return value;
  });
}

void Node::SetText(std::string_view value) const {
  Translated([&] {
    if (info_ == nullptr) RaiseRefused("The node reference is nothing");
    IXMLDOMNode* element = state_->Resolve(info_);
    if (value.size() > kMaxTextLength) {
      RaiseRefused("The value is too long to be kept in an XML file (" +
                   std::to_string(value.size()) + " bytes)");
    }
    if (const std::string why = XmlTextRefusal(value); !why.empty()) {
      RaiseRefused("The value cannot be kept in an XML file: " + why);
    }
    state_->ReplaceChildren(element, value);
  });
}

NodeList Node::ChildElements() const {
  return Translated([&] {
    if (info_ == nullptr) RaiseRefused("The node reference is nothing");
    NodeList list;
    state_->ChildElements(state_->Resolve(info_), &list.nodes_);
    list.state_ = state_;
    list.generation_ = state_->generation();
    return list;
  });
}

bool Node::HasChildElements() const {
  return Translated([&] {
    if (info_ == nullptr) RaiseRefused("The node reference is nothing");
    return state_->HasChildElements(state_->Resolve(info_));
  });
}

void Node::Remove() const {
  Translated([&] {
    if (info_ == nullptr) RaiseRefused("The node reference is nothing");
    state_->Remove(state_->Resolve(info_));
  });
}

std::string Node::Name() const {
  return Translated([&] {
    if (info_ == nullptr) RaiseRefused("The node reference is nothing");
    Bstr name;
    Check(state_->Resolve(info_)->get_nodeName(name.Out()), "read a name");
    return name.Utf8();
  });
}

Document::Document() : state_(Translated([] { return StateRef(new DocumentState()); })) {}

Document::~Document() = default;

// Loads are always synchronous: the object was set so when it was made.
void Document::SetAsync(bool) {}

bool Document::Load(const std::string& path) {
  return Translated([&] {
    ParseError error;
    version_.reset();
    const std::optional<fs::FileStamp> before = fs::StampOf(path);
    // The object reads the file itself: where the stamp may recur, the bytes are read for their
    // digest just before. A change between the two reads makes the digest another version's,
    // which only makes the next save load the file again.
    std::optional<std::uint64_t> digest;
    if (before && fs::StampMayRecur(*before)) digest = fs::DigestIfStamped(path, *before);
    const bool loaded = state_->Load(path, &error);
    parse_error_ = std::move(error);
    if (loaded && before == fs::StampOf(path)) version_.emplace(*before, digest);
    return loaded;
  });
}

const ParseError& Document::parse_error() const { return parse_error_; }

// White space is kept whatever is asked: the object was set so before its first load.
void Document::SetPreserveWhiteSpace(bool) {}

Node Document::DocumentElement() const {
  return Translated([&] {
    ComRef<IXMLDOMNode> root = state_->Root();
    return root ? Node(state_, state_->Acquire(std::move(root))) : Node();
  });
}

Found Document::Root() const {
  Found found;
  found.kept_ = DocumentElement();
  return found;
}

void Document::SetDocumentElement(const Node& element) {
  Translated([&] {
    if (element.info_ == nullptr) RaiseRefused("The node reference is nothing");
    if (element.state_ != state_) RaiseRefused("The element belongs to another document");
    state_->SetRoot(state_->Resolve(element.info_));
  });
}

Node Document::CreateElement(std::string_view name) {
  return Translated([&] {
    // The object would take names that are not XML names and write a file no parser reads.
    if (const std::string why = ElementNameRefusal(name); !why.empty()) RaiseRefused(why);
    return Node(state_, state_->Acquire(state_->NewElement(name)));
  });
}

bool Document::Save(const std::string& path, const fs::FileLock& lock) const {
  return Translated([&] {
    if (!state_->Root()) {
      RaiseRefused("The document has no root element: '" + path.substr(0, path.find('\0')) +
                   "' is not written");
    }
    const std::string bytes = state_->Serialize(path);
    if (!fs::WriteFileAtomically(path, bytes, lock)) return false;
    // Once the new file is in place a writer waiting for the lock may replace it before this
    // one's lock is released: only what this save wrote is taken as known.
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
    if (!SameIgnoringAsciiCase(prog_id, "MSXML2.DOMDocument")) {
      throw runtime::RaisedError(
          runtime::kCannotCreateObject, std::string(kErrorSource),
          "Cannot create object: no document service is named '" + std::string(prog_id) + "'");
    }
    return std::make_shared<Document>();
  });
}

}  // namespace vantry::xml
