// Document, Node, NodeList, Found and the factory, once for both builds: argument checks,
// reference counting, the file's version and error translation over the DocumentBackend the
// build links (document_backend.h).
#include "platform/xml/document.h"

#include <string>
#include <utility>

#include "platform/fs/atomic_file.h"
#include "platform/runtime/ascii_case.h"
#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "platform/xml/document_backend.h"
#include "platform/xml/document_errors.h"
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
    // Passed on untouched so that its number and description survive; without this handler the
    // catch-all below would convert refusals raised on purpose as well.
    throw;
  } catch (...) {
    throw runtime::ToRaisedError(std::current_exception());
  }
}

}  // namespace

StateRef::StateRef(DocumentBackend* state) : state_(state) {
  if (state_ != nullptr) ++state_->owners_;
}

StateRef::StateRef(const StateRef& other) : StateRef(other.state_) {}

StateRef::StateRef(StateRef&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

// The parameter is already a copy or a moved-in reference, so swapping suffices: the old state's
// owner count drops when the parameter is destroyed, and self-assignment never reaches zero in
// between.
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
    return Node(state_, state_->Acquire(nodes_[index]));
  });
}

// Takes over the reference that Acquire counted, which is why it does not call AddRef; the
// destructor gives it back.
Node::Node(StateRef state, NodeInfo* info) : state_(std::move(state)), info_(info) {}

Node::Node(const Found& found) {
  Translated([&] {
    if (found.element_ == nullptr) return;
    found.Check();
    *this = Node(StateRef(found.state_), found.state_->Acquire(found.element_));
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
  // Runs before the member state_ is destroyed, so the document state is still alive to take the
  // reference back, even when this node was its last owner.
  if (info_ != nullptr) state_->Release(info_);
}

Element Node::Resolved() const {
  if (info_ == nullptr) RaiseRefused("The node reference is nothing");
  return state_->Resolve(info_);
}

NodeList Node::SelectNodes(std::string_view path) const {
  return Translated([&] {
    Resolved();
    NodeList list;
    state_->Select(path, &list.nodes_);
    list.state_ = state_;
    list.generation_ = state_->generation();
    return list;
  });
}

Node Node::SelectFirst(std::span<const std::string_view> steps) const {
  return Translated([&] {
    Resolved();
    const Element found = state_->SelectFirst(steps).element;
    return found == nullptr ? Node() : Node(state_, state_->Acquire(found));
  });
}

void Node::AppendChild(const Node& child) const {
  Translated([&] {
    if (info_ == nullptr || child.info_ == nullptr) RaiseRefused("The node reference is nothing");
    if (child.state_ != state_) RaiseRefused("The element to append belongs to another document");
    state_->Append(Resolved(), child.Resolved());
  });
}

std::string Node::Text() const {
  return Translated([&] {
    const Element element = Resolved();
    return state_->Text(element);
  });
}

void Node::SetText(std::string_view value) const {
  Translated([&] {
    const Element element = Resolved();
    // A longer text node would be written, then refused by every later load.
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

std::string Node::Name() const {
  return Translated([&] {
    const Element element = Resolved();
    return state_->Name(element);
  });
}

NodeList Node::ChildElements() const {
  return Translated([&] {
    const Element element = Resolved();
    NodeList list;
    state_->ChildElements(element, &list.nodes_);
    list.state_ = state_;
    list.generation_ = state_->generation();
    return list;
  });
}

bool Node::HasChildElements() const {
  return Translated([&] {
    const Element element = Resolved();
    return state_->HasChildElements(element);
  });
}

void Node::Remove() const {
  Translated([&] {
    const Element element = Resolved();
    state_->Remove(element);
  });
}

Found::Found(DocumentBackend* state, Element element, const char* text) {
  if (element == nullptr) return;
  state_ = state;
  element_ = element;
  text_ = text;
  generation_ = state->generation();
  if (!state->answers_stay_put()) kept_ = Node(StateRef(state), state->Acquire(element));
}

void Found::Check() const {
  if (element_ == nullptr) RaiseRefused("The node reference is nothing");
  // A kept reference is checked as the Node it is; it keeps the element alive.
  if (kept_) {
    kept_.Resolved();
  } else if (state_->generation() != generation_) {
    RaiseRefused("The lookup's answer is out of date: its document has lost nodes since");
  }
}

Found Found::SelectFirst(std::span<const std::string_view> steps) const {
  return Translated([&] {
    Check();
    const DocumentBackend::Lookup found = state_->SelectFirst(steps);
    return Found(state_, found.element, found.text);
  });
}

bool Found::HasChildElements() const {
  return Translated([&] {
    Check();
    return text_ == nullptr && state_->HasChildElements(element_);
  });
}

std::string Found::Text() const {
  return Translated([&] {
    Check();
    return text_ != nullptr ? std::string(text_) : state_->Text(element_);
  });
}

Document::Document() : state_(Translated([] { return StateRef(NewDocumentBackend()); })) {}

Document::~Document() = default;

// Loads always run to their end before Load returns.
void Document::SetAsync(bool) {}

bool Document::Load(const std::string& path) {
  return Translated([&] {
    ParseError error;
    version_.reset();
    const std::optional<fs::FileStamp> before = fs::StampOf(path);
    const bool may_recur = before && fs::StampMayRecur(*before);
    std::optional<std::uint64_t> digest;
    const bool loaded =
        state_->Load(path, &error, may_recur ? &*before : nullptr, may_recur ? &digest : nullptr);
    parse_error_ = std::move(error);
    if (loaded && before == fs::StampOf(path)) version_.emplace(*before, digest);
    // Which file the bytes came from is unknown when the name changed while they were read.
    read_elsewhere_ = loaded && !version_;
    return loaded;
  });
}

const ParseError& Document::parse_error() const { return parse_error_; }

// White space is kept whatever is asked.
void Document::SetPreserveWhiteSpace(bool) {}

Node Document::DocumentElement() const {
  return Translated([&] {
    const Element root = state_->Root();
    return root == nullptr ? Node() : Node(state_, state_->Acquire(root));
  });
}

Found Document::Root() const {
  return Translated([&] { return Found(state_.get(), state_->Root(), nullptr); });
}

void Document::SetDocumentElement(const Node& element) {
  Translated([&] {
    if (element.info_ == nullptr) RaiseRefused("The node reference is nothing");
    if (element.state_ != state_) RaiseRefused("The element belongs to another document");
    state_->SetRoot(element.Resolved());
  });
}

Node Document::CreateElement(std::string_view name) {
  return Translated([&] {
    // A name that is no XML name would be written into a file no parser reads.
    if (const std::string why = ElementNameRefusal(name); !why.empty()) RaiseRefused(why);
    return Node(state_, state_->Acquire(state_->NewElement(name)));
  });
}

bool Document::Save(const std::string& path, const fs::FileLock& lock) const {
  return Translated([&] {
    const std::string bytes = state_->Serialize(path);
    if (!fs::WriteFileAtomically(path, bytes, lock)) return false;
    // Once the new file is in place a writer waiting for the lock may replace it before this
    // one's lock is released: only what this save wrote is taken as known.
    version_ = fs::VersionIfHolding(path, bytes);
    read_elsewhere_ = false;
    return true;
  });
}

bool Document::ReadFrom(const fs::FileLock& lock) const {
  if (!lock.held()) return true;
  return version_ ? lock.Holds(version_->stamp()) : !read_elsewhere_;
}

bool Document::ChangedOnDisk(const std::string& path) const {
  return !version_ || !version_->StillAt(path);
}

std::shared_ptr<Document> CreateDocument(std::string_view prog_id) {
  return Translated([&] {
    // Programmatic identifiers are compared without regard to letter case, as the object model
    // does.
    if (!runtime::SameIgnoringAsciiCase(prog_id, "MSXML2.DOMDocument")) {
      throw runtime::RaisedError(
          runtime::kCannotCreateObject, std::string(kErrorSource),
          "Cannot create object: no document service is named '" + std::string(prog_id) + "'");
    }
    return std::make_shared<Document>();
  });
}

}  // namespace vantry::xml
