// Tests of the document state: the children-by-name index stays fast for names chosen to
// collide, and the save's read-back covers exactly the changed elements.
#include "platform/xml/document_state.h"

#include <gtest/gtest.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/testing/temp_dir.h"

namespace vantry::xml {
namespace {

constexpr std::size_t kNames = 2000;    // the index's table has 4,096 slots for them
constexpr std::size_t kMissing = 1000;  // looked up, never added

// Names whose hashes under this process's index start their probes within 16 slots of each
// other in a table of 4,096: one run of slots for all of them, if the hash were the same in
// another process.
std::vector<std::string> ClusteredNames() {
  const ChildIndex index;
  std::vector<std::string> names;
  for (std::uint64_t i = 0; names.size() < kNames + kMissing; ++i) {
    std::string name = "k" + std::to_string(i);
    if (((index.HashOf(name) >> 7) & 0xFFF) < 16) names.push_back(std::move(name));
  }
  return names;
}

// The probes of looking up every name once, after the first kNames were added (each checked to
// be found, the rest missing).
std::size_t ProbesOfLookups(const std::vector<std::string>& names) {
  const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(xmlNewDoc(BAD_CAST "1.0"), &xmlFreeDoc);
  xmlNodePtr root = xmlNewDocNode(doc.get(), nullptr, BAD_CAST "r", nullptr);
  xmlDocSetRootElement(doc.get(), root);
  ChildIndex index;
  for (std::size_t i = 0; i < kNames; ++i) {
    index.Add(xmlNewChild(root, nullptr, BAD_CAST names[i].c_str(), nullptr));
  }
  std::size_t probes = 0;
  NodeSet found;
  for (std::size_t i = 0; i < names.size(); ++i) {
    found.clear();
    index.AppendNamed(names[i], &found);
    EXPECT_EQ(found.size(), i < kNames ? 1u : 0u) << names[i];
    if (!found.empty()) {
      EXPECT_STREQ(reinterpret_cast<const char*>(found[0]->name), names[i].c_str());
    }
    probes += index.ProbesFor(names[i]);
  }
  return probes;
}

// Names that collide in one process (someone running the same build) are spread in another: the
// hash is seeded per process. A hash fixed per build, or one with no seed, fails here.
TEST(ChildIndex, NamesCollidingInAnotherProcessAreFoundInFewProbes) {
  if (const char* out = std::getenv("VANTRY_CLUSTERED_NAMES_OUT")) {
    std::ofstream file(out);
    for (const std::string& name : ClusteredNames()) file << name << '\n';
    return;
  }
  // Here they do collide, so the probe count can tell: some 170,000 for these lookups.
  EXPECT_GT(ProbesOfLookups(ClusteredNames()), 20 * (kNames + kMissing));

  const testing::TempDir dir;
  std::string self(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
  ASSERT_GT(length, 0);
  self.resize(static_cast<std::size_t>(length));
  const std::string command = "VANTRY_CLUSTERED_NAMES_OUT='" + dir.File("names") + "' '" + self +
                              "' --gtest_filter=ChildIndex.* >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream file(dir.File("names"));
  std::vector<std::string> names;
  for (std::string name; std::getline(file, name);) names.push_back(name);
  ASSERT_EQ(names.size(), kNames + kMissing);
  // Spread, a lookup reads its first group and now and then one more.
  EXPECT_LE(ProbesOfLookups(names), 2 * names.size());
}

// A batch of a few hundred changed values still has only those elements read back at the save.
TEST(DocumentState, HundredsOfChangedElementsAreCheckedOneByOne) {
  DocumentState state;
  xmlNodePtr root = state.NewElement("r");
  state.SetRoot(root);
  state.MarkChecked();
  std::vector<xmlNodePtr> keys;
  for (int i = 0; i < 300; ++i) keys.push_back(xmlNewChild(root, nullptr, BAD_CAST "k", nullptr));
  for (xmlNodePtr key : keys) state.ReplaceChildren(key, "v");
  EXPECT_FALSE(state.save_check().whole);
  EXPECT_EQ(state.save_check().changed.size(), keys.size());
}

}  // namespace
}  // namespace vantry::xml
