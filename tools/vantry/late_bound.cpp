// Late-bound calls through IDispatch, as a script host makes them.
#include "tools/vantry/late_bound.h"

#include <string>

namespace vantry::tools {
LateBoundObject::LateBoundObject(std::string_view prog_id) {
  const Bstr name(prog_id);
  CLSID clsid{};
  SetErrorInfo(0, nullptr);  // what a failure reports must be this lookup's own
  const HRESULT status = CLSIDFromProgID(name.get(), &clsid);
  if (status == CO_E_CLASSSTRING) throw NotRegisteredError(status, ModuleFile());
  // Any other failure (a registry that cannot be read, a damaged one) is the runtime's to tell.
  ThrowIfFailed(status);
  ThrowIfFailed(
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, dispatch_.PutVoid()));
}

Variant LateBoundObject::Call(std::string_view name, std::vector<Variant> args) {
  // Invoke takes the arguments last first.
  std::vector<VARIANT> reversed;
  reversed.reserve(args.size());
  for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(*it->get());
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  return Invoke(name, DISPATCH_METHOD, params);
}

void LateBoundObject::Put(std::string_view name, Variant value) {
  // A property's new value is the one argument named DISPID_PROPERTYPUT.
  VARIANT argument = *value.get();
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{&argument, &put, 1, 1};
  Invoke(name, DISPATCH_PROPERTYPUT, params);
}

Variant LateBoundObject::Invoke(std::string_view name, WORD flags, DISPPARAMS& params) {
  const Bstr wide_name(name);
  LPOLESTR names[] = {wide_name.get()};
  DISPID id = DISPID_UNKNOWN;
  HRESULT status = dispatch_->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  if (FAILED(status)) throw ComError(status, std::string(name), "no such member");

  Variant result;
  EXCEPINFO excep_info{};
  UINT arg_err = 0;
  // A property put gives no result.
  status =
      dispatch_->Invoke(id, IID_NULL, 0, flags, &params,
                        flags == DISPATCH_METHOD ? result.get() : nullptr, &excep_info, &arg_err);
  if (FAILED(status)) throw ErrorFromExcepInfo(status, excep_info);
  return result;
}

}  // namespace vantry::tools
