// The document service's refusal as a raised error.
#include "platform/xml/document_errors.h"

#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"

namespace vantry::xml {

void RaiseRefused(const std::string& description) {
  throw runtime::RaisedError(runtime::kInvalidProcedureCall, std::string(kErrorSource),
                             description);
}

}  // namespace vantry::xml
