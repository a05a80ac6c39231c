// A writer of the history checker's runs (tests/history) as a Windows program under Wine: the
// component created with CoCreateInstance of the registered Vantry.dll and driven through
// _cVantry2 by vtable, in the writers' loop the Linux writers run (tests/history/writer.h):
// opens kept for many operations, sets, deletes, batches (AutoSave off, the changes, Save) and
// reads of the instance's copy, each logged in the history log format.
//   vantry_history_client         one writer of the run named by the environment, as the
//                                 workload's --client hook gives it: VANTRY_HISTORY_FILE,
//                                 _LOG, _PROCESS, _OPS, _SECONDS, _SEED, _BATCH_DELETES; paths
//                                 are Unix paths, reached through Wine's Z: drive. Exit code 0
//                                 once the loop ran (whatever its operations answered), 2 for a
//                                 bad environment, 3 when the class cannot be created at all.
//   vantry_history_client clock   prints the history log's clock (ns) on a line for each line
//                                 read from standard input: the mixed run's clock check.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/history/writer.h"
#include "vantry/client.hpp"
#include "vantry/vantry.h"

namespace {

using vantry::Bstr;
using vantry::history::Change;

std::string Hex(HRESULT status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

std::string Status(HRESULT status) { return FAILED(status) ? Hex(status) : ""; }

// A Unix path as a Windows program names it: through the Z: drive, which maps to /.
std::string WindowsPath(std::string path) {
  if (path.empty() || path[0] != '/') return path;
  for (char& c : path) c = c == '/' ? '\\' : c;
  return "Z:" + path;
}

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    throw std::invalid_argument(std::string(name) + " is not set");
  }
  return value;
}

// One instance of the class at a time, bound to the run's file. The names and values of a run
// are ASCII, so their BSTRs are always made.
class Writer {
 public:
  explicit Writer(const std::string& file) : file_(file) {}

  HRESULT Create() {
    return CoCreateInstance(CLSID_cVantry, nullptr, CLSCTX_INPROC_SERVER, IID__cVantry2,
                            store_.PutVoid());
  }

  // A new instance bound to the file, creating it when missing.
  std::string Open() {
    HRESULT status = Create();
    if (SUCCEEDED(status)) status = Bind();
    return Status(status);
  }

  // One change saved at once, or a batch: AutoSave off, the changes, Save. A batch that fails
  // anywhere binds the instance anew, so that no later save writes what it left pending.
  std::string Apply(const std::vector<Change>& changes) {
    if (changes.size() == 1) return Status(Change1(changes[0]));
    HRESULT status = store_->put_AutoSave(VARIANT_FALSE);
    for (std::size_t i = 0; SUCCEEDED(status) && i < changes.size(); ++i) {
      status = Change1(changes[i]);
    }
    if (SUCCEEDED(status)) status = store_->Save();
    if (FAILED(status)) Bind();
    store_->put_AutoSave(VARIANT_TRUE);
    return Status(status);
  }

  // The key as the instance's copy holds it.
  std::string Read(Change& key) {
    const Bstr app(key.app), section(key.section), name(key.key), none;
    VARIANT_BOOL has = VARIANT_FALSE;
    HRESULT status = store_->HasSetting(app.get(), section.get(), name.get(), &has);
    key.value.reset();
    if (SUCCEEDED(status) && has != VARIANT_FALSE) {
      Bstr value;
      status = store_->GetSetting(app.get(), section.get(), name.get(), none.get(), value.Put());
      if (SUCCEEDED(status)) key.value = value.str();
    }
    return Status(status);
  }

 private:
  HRESULT Bind() {
    VARIANT_BOOL opened = VARIANT_FALSE;
    const HRESULT status = store_->OpenXMLFile(file_.get(), VARIANT_TRUE, &opened);
    return SUCCEEDED(status) && opened == VARIANT_FALSE ? E_FAIL : status;
  }

  HRESULT Change1(const Change& change) {
    const Bstr app(change.app), section(change.section), key(change.key);
    if (change.value) {
      return store_->SetSetting(app.get(), section.get(), key.get(), Bstr(*change.value).get());
    }
    VARIANT_BOOL removed = VARIANT_FALSE;
    return store_->DeleteSetting(app.get(), section.get(), key.get(), &removed);
  }

  Bstr file_;
  vantry::ComPtr<_cVantry2> store_;
};

int Clock() {
  for (std::string line; std::getline(std::cin, line);) {
    std::printf("%lld\n", static_cast<long long>(vantry::history::Now()));
    std::fflush(stdout);
  }
  return 0;
}

int RunWriter() {
  vantry::history::WriterOptions options;
  std::string file, process, log;
  unsigned seed = 0;
  try {
    file = WindowsPath(Variable("VANTRY_HISTORY_FILE"));
    process = Variable("VANTRY_HISTORY_PROCESS");
    log = Variable("VANTRY_HISTORY_LOG");
    options.ops = std::stoi(Variable("VANTRY_HISTORY_OPS"));
    options.seconds = std::stod(Variable("VANTRY_HISTORY_SECONDS"));
    seed = static_cast<unsigned>(std::stoul(Variable("VANTRY_HISTORY_SEED")));
    options.batch_deletes = Variable("VANTRY_HISTORY_BATCH_DELETES") == "1";
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantry_history_client: %s\n", e.what());
    return 2;
  }
  const std::string suffix = "/" + process + ".log";
  if (log.size() <= suffix.size() ||
      log.compare(log.size() - suffix.size(), suffix.size(), suffix) != 0) {
    std::fprintf(stderr, "vantry_history_client: the log %s is not FOLDER%s\n", log.c_str(),
                 suffix.c_str());
    return 2;
  }
  options.folder = WindowsPath(log.substr(0, log.size() - suffix.size()));
  Writer writer(file);
  // A class that cannot be created at all would turn the whole run into failed opens.
  if (const HRESULT status = writer.Create(); FAILED(status)) {
    std::fprintf(stderr, "vantry_history_client: CoCreateInstance of cVantry gives %s\n",
                 Hex(status).c_str());
    return 3;
  }
  vantry::history::WriterClient client;
  client.batches = true;
  client.open = [&] { return writer.Open(); };
  client.apply = [&](const std::vector<Change>& changes) { return writer.Apply(changes); };
  client.read = [&](Change& key) { return writer.Read(key); };
  return vantry::history::RunWriter(options, process, seed, client);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "clock") return Clock();
  if (argc != 1) {
    std::fprintf(stderr, "usage: vantry_history_client [clock]\n");
    return 2;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 3;
  int code = 0;
  try {
    code = RunWriter();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantry_history_client: %s\n", e.what());
    code = 2;
  }
  CoUninitialize();
  return code;
}
