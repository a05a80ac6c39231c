// Tests of the document in memory: creation by name, selection, text, elements and node
// references. File behaviour (load, save, encodings, errors) is in document_file_test.cpp.
#include "platform/xml/document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "tests/testing/on_windows.h"
#include "tests/testing/temp_dir.h"

namespace vantry::xml {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Reads the texts in list order, so a matcher over the result checks both which nodes were
// selected and their order.
std::vector<std::string> Texts(const NodeList& nodes) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < nodes.size(); ++i) texts.push_back(nodes.at(i).Text());
  return texts;
}

// A document loaded from `xml`, through a file in `folder`.
std::shared_ptr<Document> LoadText(const TempDir& folder, const std::string& xml) {
  auto doc = CreateDocument("MSXML2.DOMDocument");
  // The name is fixed: a second call with the same folder overwrites the file, and a test can load
  // the same content again through folder.File("in.xml").
  const std::string file = folder.File("in.xml");
  WriteFile(file, xml);
  // EXPECT rather than ASSERT, because the fatal form returns without a value and does not compile
  // in a function that returns one. After a failed load the caller still gets the document.
  EXPECT_TRUE(doc->Load(file)) << doc->parse_error().reason;
  return doc;
}

TEST(DocumentFactory, KnownNameGivesAnEmptyDocumentOthersRaise) {
  auto doc = CreateDocument("MSXML2.DOMDocument");
  ASSERT_NE(doc, nullptr);
  EXPECT_FALSE(doc->DocumentElement());
  // The near misses, the known name with a digit added or its prefix left off, show that the whole
  // name has to match.
  for (const char* name : {"", "MSXML2.DOMDocument2", "Vantry.cVantry", "DOMDocument"}) {
    SCOPED_TRACE(name);
    try {
      CreateDocument(name);
      // Reached only when CreateDocument returned. The try block stands in for EXPECT_THROW
      // because the error's number is checked too.
      ADD_FAILURE() << "created";
    } catch (const runtime::RaisedError& error) {
      EXPECT_EQ(error.Number, runtime::kCannotCreateObject);
    }
  }
}

TEST(DocumentSelection, ResultsAreInDocumentOrderOverAllParents) {
  TempDir folder;
  auto doc = LoadText(folder,
                      "<settings><app><s><k>1</k><k>2</k></s><x/><s><k>3</k></s></app>"
                      "<other><s><k>no</k></s></other>"
                      "<p:app xmlns:p='urn:p'><s><k>prefixed</k></s></p:app>"
                      "<app xmlns='urn:d'><s><k>4</k></s></app></settings>");
  const Node root = doc->DocumentElement();
  // A step matches names written without a prefix: the app in the default namespace urn:d gives
  // "4", while p:app is passed over. The k under other stays out because its parent is not an app.
  EXPECT_THAT(Texts(root.SelectNodes("/*/app/s/k")), ElementsAre("1", "2", "3", "4"));
  // Doubled slashes and a trailing one give the same list here as the plain path.
  EXPECT_THAT(Texts(root.SelectNodes("/*//app/s//k/")), ElementsAre("1", "2", "3", "4"));
  EXPECT_EQ(root.SelectNodes("/*").at(0).Name(), "settings");
  // Every s lies two levels below settings, so this is empty only if a step looks at children and
  // not at deeper descendants.
  EXPECT_TRUE(root.SelectNodes("/*/s").empty());
  EXPECT_TRUE(root.SelectNodes("/*/app/k").empty());
  // Asked of any node, the path starts at the document.
  const Node k = root.SelectNodes("/*/app/s/k").at(2);
  // Item 2 is the k with text "3", which lies under app, yet the path reaches the k under other.
  EXPECT_THAT(Texts(k.SelectNodes("/*/other/s/k")), ElementsAre("no"));
}

// SelectFirst is the selection of the same path, item 0, without the path's text: over repeated
// names (the first match in document order may lie under a later parent), indexed parents,
// names of 16 and 17 bytes (the index compares the shorter in its slots), and misses.
TEST(DocumentSelection, FirstOfStepsIsTheFirstOfTheSamePath) {
  TempDir folder;
  // The first a has no s, so a lookup of a, s, k that stayed with the first match of each step
  // would find nothing. It has to go on to the second a.
  std::string xml = "<r><a><x/></a><a><s><k>under the second a</k></s></a>";
  // Makes n0 to n11, so among the cases below n11 is a hit and n12 a miss.
  for (int i = 0; i < 12; ++i) xml += "<n" + std::to_string(i) + "/>";
  xml += "<abcdefghijklmnop>16</abcdefghijklmnop><abcdefghijklmnopq>17</abcdefghijklmnopq>";
  xml += "<d><k>1</k><k>2</k></d><d><k>3</k></d><s><k>4</k></s><s/></r>";
  auto doc = LoadText(folder, xml);
  const Node root = doc->DocumentElement();
  // The names of 15 and 18 bytes are misses that share their beginning with the 16 and 17 byte
  // names, so a comparison of only part of a name would show. The case with an empty step becomes
  // a path with a doubled slash, and the case without steps is the root itself.
  const std::vector<std::vector<std::string_view>> cases = {
      {"a", "s", "k"},
      {"d", "k"},
      {"s", "k"},
      {"abcdefghijklmnop"},
      {"abcdefghijklmnopq"},
      {"abcdefghijklmno"},
      {"abcdefghijklmnopqr"},
      {"n11"},
      {"n12"},
      {"a", "", "s", "k"},
      {"a", "missing"},
      {},
  };
  for (int pass = 0; pass < 2; ++pass) {  // the second finds the indexes built
    for (const auto& steps : cases) {
      std::string path = "/*";
      for (std::string_view step : steps) path += "/" + std::string(step);
      SCOPED_TRACE(path);
      const NodeList all = root.SelectNodes(path);
      const Node first = root.SelectFirst(steps);
      const Found found = doc->Root().SelectFirst(steps);
      // Fatal, because the comparisons below read item 0, which raises when the list is empty.
      ASSERT_EQ(static_cast<bool>(first), !all.empty());
      ASSERT_EQ(static_cast<bool>(found), !all.empty());
      if (first) {
        EXPECT_EQ(first.Text(), all.at(0).Text());
        EXPECT_EQ(found.Text(), all.at(0).Text());
        EXPECT_EQ(found.HasChildElements(), all.at(0).HasChildElements());
        // A Found turned into a Node has to refer to the same element, not just to one with equal
        // text.
        EXPECT_EQ(Node(found).Name(), all.at(0).Name());
      }
    }
  }
  EXPECT_EQ(root.SelectFirst({}).Name(), "r");
  // Every step is checked, also past one that selects nothing, and also when the steps' bytes
  // run together as those of a lookup made before.
  const std::vector<std::string_view> refused[] = {{"missing", "a[1]"},
                                                   {"a b"},
                                                   {"p:a"},
                                                   {"*"},
                                                   {"a/s", "k"},
                                                   {"a\x01s", "k"},
                                                   {"\x01"
                                                    "a"}};
  // Joined with slashes, "a/s" and "k" give the same bytes as the steps a, s, k that the loop
  // above found, so an answer remembered by joined bytes alone would wrongly be returned here. The
  // last name is split into two literals because \x01a would be read as a single hex escape.
  for (const auto& steps : refused) {
    EXPECT_THROW(root.SelectFirst(steps), runtime::RaisedError);
    EXPECT_THROW(doc->Root().SelectFirst(steps), runtime::RaisedError);
  }
  auto empty = CreateDocument("MSXML2.DOMDocument");
  // The created element was never made the root, so even a lookup without steps, which elsewhere
  // gives the root, has nothing to return.
  EXPECT_FALSE(empty->CreateElement("a").SelectFirst({}));
}

TEST(DocumentSelection, RefusedPathsRaiseAndAnEmptyDocumentSelectsNothing) {
  TempDir folder;
  auto doc = LoadText(folder, "<r><a>1</a></r>");
  // The whole path is checked, also past a step that selects nothing.
  for (const char* path :
       {"/*/a[1]", "/*/*", "//a", "/*/a|/*/b", "/*/a or b", "/r/a", "/*/missing/a[1]"}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(doc->DocumentElement().SelectNodes(path), runtime::RaisedError);
  }
  auto empty = CreateDocument("MSXML2.DOMDocument");
  // The orphan belongs to the document but is not in its tree. Paths start at the document, so the
  // orphan does not find even itself.
  Node orphan = empty->CreateElement("a");
  EXPECT_TRUE(orphan.SelectNodes("/*/a").empty());
  EXPECT_TRUE(orphan.SelectNodes("/*").empty());
}

// Elements with many children are looked up through an index; it must stay exact while the
// document changes.
TEST(DocumentSelection, IndexStaysExactAcrossAppendsTextAndRootChanges) {
  auto doc = CreateDocument("MSXML2.DOMDocument");
  doc->SetDocumentElement(doc->CreateElement("vantry"));
  const Node root = doc->DocumentElement();
  std::vector<std::string> even;
  for (int i = 0; i < 600; ++i) {
    const Node child = doc->CreateElement(i % 2 == 0 ? "even" : "k" + std::to_string(i));
    // Appended before its text is set, so the text of a child already in the tree changes between
    // lookups.
    root.AppendChild(child);
    if (i % 2 == 0) {
      child.SetText(std::to_string(i));
      even.push_back(std::to_string(i));
    }
    // Looks at each of the first 40 steps and then at every 97th, since a check at all 600 would
    // compare ever longer lists.
    if (i % 97 == 0 || i < 40) {  // lookups before, at and after the index is built
      SCOPED_TRACE(i);
      ASSERT_THAT(Texts(root.SelectNodes("/*/even")), ElementsAreArray(even));
      // i | 1 is i itself when odd and the next number when even: at i = 4 it asks for k5, which
      // does not exist yet, and at i = 5 for k5 again, now present. A name once looked up in vain
      // must be found after its append.
      ASSERT_EQ(root.SelectNodes("/*/k" + std::to_string(i | 1)).size(), i % 2 == 1 ? 1u : 0u);
    }
  }
  EXPECT_EQ(root.SelectNodes("/*/k599").size(), 1u);
  EXPECT_TRUE(root.SelectNodes("/*/k600").empty());
  // Setting the text removes all 600 children, so the index must forget them. The append after it
  // must then give one match, not the 300 earlier ones as well.
  root.SetText("flat");
  EXPECT_TRUE(root.SelectNodes("/*/even").empty());
  root.AppendChild(doc->CreateElement("even"));
  EXPECT_EQ(root.SelectNodes("/*/even").size(), 1u);
  // The new root has the old one's name but no children, so an index kept by name or path would
  // still find the old "even".
  doc->SetDocumentElement(doc->CreateElement("vantry"));
  EXPECT_TRUE(doc->DocumentElement().SelectNodes("/*/even").empty());
}

TEST(DocumentSelection, ListsRaiseOutOfRangeAndOnceTheDocumentLostNodes) {
  TempDir folder;
  auto doc = LoadText(folder, "<r><k><x/></k><k/></r>");
  const NodeList keys = doc->DocumentElement().SelectNodes("/*/k");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_THROW(keys.at(2), runtime::RaisedError);
  keys.at(1).AppendChild(doc->CreateElement("y"));  // an append frees nothing
  EXPECT_EQ(keys.at(1).Name(), "k");
  // Taken after the append, so the only change that can make this list stale is the SetText below,
  // which removes the x it holds.
  const NodeList x = doc->DocumentElement().SelectNodes("/*/k/x");
  keys.at(0).SetText("gone");
  EXPECT_THROW(x.at(0), runtime::RaisedError);
  EXPECT_THROW(NodeList().at(0), runtime::RaisedError);
}

TEST(DocumentText, ReadIsAllDescendantTextAndWriteReplacesEverything) {
  TempDir folder;
  auto doc = LoadText(folder,
                      "<!DOCTYPE r [<!ENTITY e 'ent'>]>"
                      "<r><k> a <b>bold</b><!--c--><?p i?><![CDATA[<&>]]>&e;&amp;</k></r>");
  const Node k = doc->DocumentElement().SelectNodes("/*/k").at(0);
  // The text, b's content, the CDATA section, the expanded entity e and &amp; are joined in order,
  // with the leading space kept. The comment and the processing instruction add nothing.
  EXPECT_EQ(k.Text(), " a bold<&>ent&");
  const Node b = k.SelectNodes("/*/k/b").at(0);
  // The value is taken as text, not markup: "<" and "&" read back as given and create no element.
  k.SetText("<new & text>");
  EXPECT_EQ(k.Text(), "<new & text>");
  EXPECT_TRUE(k.SelectNodes("/*/k/b").empty());
  EXPECT_THROW(b.Text(), runtime::RaisedError);  // it went with the old content
}

TEST(DocumentText, AnEmptyValueWithoutDataIsTheEmptyText) {
  if (testing::kOnWindows)
    GTEST_SKIP() << "the XML document object writes an element with empty text as <k/>";
  TempDir folder;
  auto doc = LoadText(folder, "<r><k>old</k></r>");
  const Node k = doc->DocumentElement().SelectNodes("/*/k").at(0);
  // A default string_view has a null data pointer as well as size 0, unlike "", so the setter must
  // not depend on the pointer.
  k.SetText(std::string_view());
  EXPECT_EQ(k.Text(), "");
  const std::string file = folder.File("out.xml");
  doc->Save(file);
  EXPECT_EQ(ReadFile(file), "<r><k></k></r>\n");
}

TEST(DocumentText, ValuesXmlCannotCarryAreRefusedAndChangeNothing) {
  TempDir folder;
  // The x beside the text lets the loop see whether a refused value had already removed the old
  // children.
  auto doc = LoadText(folder, "<r><k>old<x/></k></r>");
  const Node k = doc->DocumentElement().SelectNodes("/*/k").at(0);
  // The first value needs its length of 3, as a string made from the literal alone would end at
  // the NUL. The byte sequences are U+FFFE, an encoded surrogate, a lead byte without its
  // continuation, and a byte that UTF-8 does not use.
  const std::string values[] = {
      std::string("a\0b", 3),    "\x01", "bell\a", "\xEF\xBF\xBE", "\xED\xA0\x80", "\xC3", "\xFF",
      std::string(10000001, 'x')};  // NOLINT(bugprone-string-constructor): past the 10 MB limit
  for (const std::string& value : values) {
    SCOPED_TRACE(value.size() > 20 ? "long" : ::testing::PrintToString(value));
    EXPECT_THROW(k.SetText(value), runtime::RaisedError);
    EXPECT_EQ(k.Text(), "old");
    EXPECT_EQ(k.SelectNodes("/*/k/x").size(), 1u);
  }
}

TEST(DocumentElements, NamesMustBeXmlNamesWithoutColon) {
  auto doc = CreateDocument("MSXML2.DOMDocument");
  for (const char* name : {"vantry", "_a", "a-b.c1", "\xC3\xA9t\xC3\xA9", "A"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(doc->CreateElement(name).Name(), name);
  }
  // A digit or hyphen is refused only as the first character: "a-b.c1" passes above. The last name
  // is a UTF-8 sequence cut off after its lead byte.
  for (const char* name : {"", "1a", "a b", "p:a", "a/b", "-a", "a&b", "<a>", "\xC3"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(doc->CreateElement(name), runtime::RaisedError);
  }
  // The longest name both backends take, as libxml2 loads it; a longer one is refused by its
  // length, with its start and its size rather than the whole name in the message.
  EXPECT_EQ(doc->CreateElement(std::string(50000, 'n')).Name().size(), 50000u);
  try {
    doc->CreateElement(std::string(50001, 'n'));
    ADD_FAILURE() << "created";
  } catch (const runtime::RaisedError& error) {
    EXPECT_EQ(error.Description, "'" + std::string(40, 'n') +
                                     "...' (50001 bytes) is longer than an element name may be "
                                     "(50000 bytes at most)");
  }
}

TEST(DocumentElements, AppendRefusesAttachedElementsCyclesAndOtherDocuments) {
  auto doc = CreateDocument("MSXML2.DOMDocument");
  auto other = CreateDocument("MSXML2.DOMDocument");
  const Node root = doc->CreateElement("r");
  doc->SetDocumentElement(root);
  const Node a = doc->CreateElement("a");
  const Node b = doc->CreateElement("b");
  a.AppendChild(b);  // building a detached branch is fine
  EXPECT_THROW(b.AppendChild(a), runtime::RaisedError);
  EXPECT_THROW(a.AppendChild(a), runtime::RaisedError);
  // b already has the parent a. An append does not move an element, it raises.
  EXPECT_THROW(root.AppendChild(b), runtime::RaisedError);
  EXPECT_THROW(root.AppendChild(other->CreateElement("c")), runtime::RaisedError);
  EXPECT_THROW(root.AppendChild(Node()), runtime::RaisedError);
  EXPECT_THROW(doc->SetDocumentElement(b), runtime::RaisedError);
  // The refused calls must have left a detached and b inside it, or this append or the selection
  // after it would fail.
  root.AppendChild(a);
  EXPECT_EQ(root.SelectNodes("/*/a/b").size(), 1u);
  EXPECT_THROW(Node().Text(), runtime::RaisedError);
}

TEST(DocumentElements, ReplacedRootInvalidatesItsNodesOnly) {
  auto doc = CreateDocument("MSXML2.DOMDocument");
  doc->SetDocumentElement(doc->CreateElement("old"));
  const Node old_root = doc->DocumentElement();
  const Node old_child = doc->CreateElement("k");
  old_root.AppendChild(old_child);
  // Created before the root is replaced but never attached, so it is not part of the tree that
  // goes and can still be appended to the new root.
  const Node spare = doc->CreateElement("spare");
  const Node fresh = doc->CreateElement("vantry");
  doc->SetDocumentElement(fresh);
  doc->SetDocumentElement(fresh);  // already the root: nothing to do
  EXPECT_THROW(old_root.Text(), runtime::RaisedError);
  EXPECT_THROW(old_child.SetText("x"), runtime::RaisedError);
  EXPECT_THROW(old_child.SelectNodes("/*"), runtime::RaisedError);
  fresh.AppendChild(spare);
  EXPECT_EQ(doc->DocumentElement().SelectNodes("/*/spare").size(), 1u);
  EXPECT_EQ(fresh.Name(), "vantry");
}

TEST(DocumentElements, NodesOutliveTheirDocumentAndGoStaleOnLoad) {
  TempDir folder;
  Node kept;
  {
    auto doc = LoadText(folder, "<r><k>v</k></r>");
    kept = doc->DocumentElement().SelectNodes("/*/k").at(0);
    // Never attached, yet the load below makes it stale too, unlike a change of root, which spares
    // detached elements.
    const Node loose = doc->CreateElement("loose");
    const std::string_view k[] = {"k"};
    const Found found = doc->Root().SelectFirst(k);
    // Loads the same file again. Equal content does not help: references from before the load
    // raise, so kept has to be selected anew.
    ASSERT_TRUE(doc->Load(folder.File("in.xml")));
    EXPECT_THROW(kept.Text(), runtime::RaisedError);
    EXPECT_THROW(loose.Name(), runtime::RaisedError);
    // A lookup's answer raises too, rather than read what the load freed.
    EXPECT_THROW(found.Text(), runtime::RaisedError);
    EXPECT_THROW(found.HasChildElements(), runtime::RaisedError);
    EXPECT_THROW(Node(found).Name(), runtime::RaisedError);
    kept = doc->DocumentElement().SelectNodes("/*/k").at(0);
  }
  EXPECT_EQ(kept.Text(), "v");  // the reference keeps the content alive
}

}  // namespace
}  // namespace vantry::xml
