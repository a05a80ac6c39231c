// A late-bound client of one component instance, calling it the way a script host does: the class
// from its programmatic identifier, IDispatch, member names to dispatch ids, then Invoke with
// VARIANT arguments. Part of tools/vantry. The instance lives as long as this object; one thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/common/com_client.h"

namespace vantry::tools {

class LateBoundObject {
 public:
  // A new instance of the class registered as `prog_id` (not empty). Raises ComError with the
  // status and error information of the failed lookup or creation (which name the registry files
  // and what is wrong with them); for CO_E_CLASSSTRING (not registered) the description adds how
  // to register the module.
  explicit LateBoundObject(std::string_view prog_id);

  // Calls method `name` with `args` in the order the method declares them (omitted trailing
  // optional ones get their declared defaults). Returns the result (VT_EMPTY for none); raises
  // ComError with the member's status, source and description when it fails.
  Variant Call(std::string_view name, std::vector<Variant> args);

  // Sets property `name` to `value`; raises ComError as Call does.
  void Put(std::string_view name, Variant value);

 private:
  // Invokes member `name` as `flags` says (a method, a property put), with `params` last first.
  Variant Invoke(std::string_view name, WORD flags, DISPPARAMS& params);

  ComPtr<IDispatch> dispatch_;
};

}  // namespace vantry::tools
