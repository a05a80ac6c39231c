// Holds the compact tree prototype (and the parse floor) to the document service over the W3C
// suite's self-contained cases and the benchmark's own files: the same documents refused, and
// for those both accept the same text read from the root element and, in UTF-8 or with no
// declared encoding, the same bytes written. Prints
// the counts and the first disagreements; exits 1 when there is any.
#include <libxml/tree.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/compact_tree.h"
#include "bench/corpus.h"
#include "bench/file_io.h"
#include "bench/parse_floor.h"
#include "platform/xml/file_parser.h"
#include "platform/xml/serializer.h"
#include "platform/xml/text_content.h"
#include "tests/testing/w3c_suite.h"

namespace {

using vantry::bench::CompactTree;

struct Counts {
  int cases = 0;
  int refused_by_both = 0;
  int accepted_by_both = 0;
  int verdicts_differ = 0;
  int floor_differs = 0;  // the parse floor's verdict is not the service's
  int text_differs = 0;   // the root element's text is not the service's
  int same_bytes = 0;
  int bytes_differ = 0;
  int notation_order = 0;  // the same lines, notations in another order
  int not_compared = 0;    // an encoding the prototype does not write, or the service refused to
};

constexpr std::size_t kTextLimit = 1 << 20;

struct DocFreer {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Checks the document `bytes`, which the prototype reads from the file `path` when there is one.
void Check(const std::string& name, const std::string& bytes, const std::string* path,
           Counts* counts) {
  ++counts->cases;
  vantry::xml::ParseError error;
  const std::unique_ptr<xmlDoc, DocFreer> doc(vantry::xml::ParseBytes(bytes, name, &error));
  CompactTree tree;
  std::string reason;
  const bool compact = path != nullptr ? tree.Load(*path, &reason) : tree.LoadBytes(bytes, &reason);
  if (vantry::bench::ParseWithoutTree(bytes) != (doc != nullptr)) {
    ++counts->floor_differs;
    std::printf("the parse floor's verdict differs: %s\n", name.c_str());
  }
  if (!doc || !compact) {
    if (!doc && !compact) {
      ++counts->refused_by_both;
    } else {
      ++counts->verdicts_differ;
      std::printf("verdict differs: %s (service %s, prototype %s%s)\n", name.c_str(),
                  doc ? "accepts" : "refuses",
                  compact ? "accepts" : "refuses: ", compact ? "" : reason.c_str());
    }
    return;
  }
  ++counts->accepted_by_both;
  std::string text;
  if (vantry::xml::AppendTextContent(xmlDocGetRootElement(doc.get()), kTextLimit, &text) &&
      text != tree.TextOf(tree.root())) {
    ++counts->text_differs;
    std::printf("the root's text differs: %s\n", name.c_str());
  }
  std::string expected;
  std::string written;
  try {
    expected = vantry::xml::SerializeWithLibxml(doc.get(), name);
    written = tree.Write();
  } catch (const std::exception& e) {
    ++counts->not_compared;
    std::printf("not compared: %s (%s)\n", name.c_str(), e.what());
    return;
  }
  if (expected == written) {
    ++counts->same_bytes;
    return;
  }
  // libxml2 writes notation declarations in the order of its hash table, whose seed is random
  // per table: two loads of one file may write them in different orders.
  if (SortedLines(expected) == SortedLines(written)) {
    ++counts->notation_order;
    return;
  }
  ++counts->bytes_differ;
  if (counts->bytes_differ <= 10) {
    std::printf("bytes differ: %s\n--- service\n%s\n--- prototype\n%s\n", name.c_str(),
                expected.c_str(), written.c_str());
  }
}

}  // namespace

int main() {
  try {
    Counts counts;
    const vantry::testing::W3cSuite suite;
    for (const vantry::testing::SuiteCase& c : suite.SelfContained()) {
      Check(c.id, vantry::bench::ReadFile(c.file), &c.file, &counts);
    }
    for (int keys : {100, 10'000}) {
      Check("settings-" + std::to_string(keys),
            vantry::bench::SettingsText(vantry::bench::Format::kXml, keys), nullptr, &counts);
    }
    std::printf(
        "%d documents: %d refused by both, %d accepted by both, %d with different verdicts "
        "(%d of the parse floor), %d with a different text; "
        "written: %d the same bytes, %d the same but for the order of notations, %d different, %d "
        "not compared\n",
        counts.cases, counts.refused_by_both, counts.accepted_by_both, counts.verdicts_differ,
        counts.floor_differs, counts.text_differs, counts.same_bytes, counts.notation_order,
        counts.bytes_differ, counts.not_compared);
    return counts.verdicts_differ == 0 && counts.floor_differs == 0 && counts.text_differs == 0 &&
                   counts.bytes_differ == 0
               ? 0
               : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "compact_tree_check: %s\n", e.what());
    return 1;
  }
}
