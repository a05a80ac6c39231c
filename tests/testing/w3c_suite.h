// Test helper: the W3C XML conformance suite (testdata/xmlts20130923.zip), unzipped into a
// temporary folder, and its self-contained XML 1.0 cases read from the catalog. Test code only;
// reads the catalog with libxml2 itself, with the entity loading the product never does.
#pragma once

#include <string>
#include <vector>

#include "tests/testing/temp_dir.h"

namespace vantry::testing {

struct SuiteCase {
  std::string id;
  std::string type;  // "valid", "invalid", "not-wf" or "error"
  std::string file;  // absolute path of the case's document
};

class W3cSuite {
 public:
  // Unzips the suite; raises std::runtime_error when the zip is missing or cannot be unzipped.
  W3cSuite();

  // The cases that need no entity from outside their own file, of XML 1.0 (fifth edition),
  // leaving out those of the namespaces recommendation (namespace errors are not
  // well-formedness errors).
  const std::vector<SuiteCase>& SelfContained() const { return cases_; }

 private:
  TempDir folder_;
  std::vector<SuiteCase> cases_;
};

}  // namespace vantry::testing
