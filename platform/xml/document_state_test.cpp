// Tests of the children-by-name index: names chosen to collide under an unkeyed hash are looked
// up in a bounded number of probes.
#include "platform/xml/document_state.h"

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vantry::xml {
namespace {

// The unkeyed hash the index once used (a multiply and a fold per eight bytes): anyone could
// compute names that fill one run of its slots.
std::uint32_t UnkeyedHash(std::string_view name) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
  std::uint64_t hash = name.size();
  std::size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, name.data() + i, 8);
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 32;
  }
  std::uint64_t tail = 0;
  for (std::size_t shift = 0; i < name.size(); ++i, shift += 8) {
    tail |= std::uint64_t{static_cast<unsigned char>(name[i])} << shift;
  }
  hash = (hash ^ tail) * kMultiplier;
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

// `count` names whose unkeyed hashes all fall in the first 32 slots of a table of 16,384 (the
// size the index grows to for 8,000 names), so that table holds them in one run.
std::vector<std::string> ClusteredNames(std::size_t count) {
  std::vector<std::string> names;
  for (std::uint64_t i = 0; names.size() < count; ++i) {
    std::string name = "k" + std::to_string(i);
    if ((UnkeyedHash(name) & 0x3FFF) < 32) names.push_back(std::move(name));
  }
  return names;
}

TEST(ChildIndex, NamesCollidingUnderAnUnkeyedHashAreFoundInFewProbes) {
  constexpr std::size_t kNames = 8000;
  const std::vector<std::string> names = ClusteredNames(kNames + 1000);
  const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(xmlNewDoc(BAD_CAST "1.0"), &xmlFreeDoc);
  xmlNodePtr root = xmlNewDocNode(doc.get(), nullptr, BAD_CAST "r", nullptr);
  xmlDocSetRootElement(doc.get(), root);
  ChildIndex index;
  for (std::size_t i = 0; i < kNames; ++i) {
    index.Add(xmlNewChild(root, nullptr, BAD_CAST names[i].c_str(), nullptr));
  }
  // Under the unkeyed hash, these lookups read some 36 million slots (half the run each).
  const std::size_t before = index.probes();
  NodeSet found;
  for (std::size_t i = 0; i < kNames; ++i) {
    found.clear();
    index.AppendNamed(names[i], &found);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_STREQ(reinterpret_cast<const char*>(found[0]->name), names[i].c_str());
  }
  for (std::size_t i = kNames; i < names.size(); ++i) {
    found.clear();
    index.AppendNamed(names[i], &found);
    ASSERT_TRUE(found.empty());
  }
  // The key is random, so the counts vary from run to run (the adds, growth included, came to
  // 33,000 for 8,000 names once); the unkeyed hash's 36 million is far beyond either bound.
  EXPECT_LE(index.probes() - before, 8 * names.size());
  EXPECT_LE(before, 8 * kNames);  // the adds, too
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
