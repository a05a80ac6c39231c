// libxml2's one-time initialisation and its quiet error handlers.
#include "platform/xml/libxml_setup.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <mutex>

namespace vantry::xml {
namespace {

// Errors of interest are collected per parse or reported by return codes; the rest is dropped.
void Quiet(void*, const char*, ...) {}

}  // namespace

void PrepareLibxml() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlThrDefSetGenericErrorFunc(nullptr, Quiet);
  });
  // libxml2 keeps the handler per thread; a thread that used it before keeps its own otherwise.
  thread_local const bool quiet_here = [] {
    xmlSetGenericErrorFunc(nullptr, Quiet);
    return true;
  }();
  static_cast<void>(quiet_here);
}

}  // namespace vantry::xml
