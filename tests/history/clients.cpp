// The workload's store clients: writers through the library, the component from C and the shell
// tool, and readers that re-open the file for every few reads. Each runs in a process of its own.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "tests/history/c_writer.h"
#include "tests/history/spawn.h"
#include "tests/history/workload.h"
#include "tests/history/writer.h"
#include "vantry/settings_file.hpp"

namespace vantry::history {
namespace {

// Adapts three ways of writing the settings file to one interface and runs a polling reader beside
// them. A writer fills a WriterClient with callbacks that return an empty string for success or
// the failure's status as text, and hands it to RunWriter. The callbacks capture locals by
// reference, so they must not be called after the function that made them returns. The reader
// needs no callbacks: it loops until Stopped and logs its reads itself, taking error 53 to mean
// that there is no file.
constexpr int kFileNotFound = 53;

// The most specific name decides, so the key is tested before the section: the other way round,
// deleting a/s/k would erase all of a/s. An empty value is still a set, because the optional holds
// it.
void ApplyTo(vantry::settings_file& file, const Change& change) {
  if (change.value) {
    file.set(change.app, change.section, change.key, *change.value);
  } else if (!change.key.empty()) {
    file.erase(change.app, change.section, change.key);
  } else if (!change.section.empty()) {
    file.erase(change.app, change.section);
  } else {
    file.erase(change.app);
  }
}

// The cast gives %X the unsigned argument it requires. The result has ten characters, "0x" and
// eight digits, the length that RunShellWriter cuts from the tool's errors.
std::string Hex(HRESULT status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

}  // namespace

int RunLibraryWriter(const RunOptions& options, const std::string& process, unsigned seed) {
  std::optional<vantry::settings_file> file;
  WriterClient client;
  client.batches = true;
  client.open = [&]() -> std::string {
    // Lets go of the old instance before a new one is made. If the open fails the optional stays
    // empty, so apply, which dereferences it, needs a successful open before it.
    file.reset();
    try {
      file.emplace(SettingsFile(options));
      return "";
    } catch (const vantry::error& e) {
      return std::to_string(e.code().value());
    }
  };
  client.apply = [&](const std::vector<Change>& changes) -> std::string {
    try {
      if (changes.size() == 1) {
        ApplyTo(*file, changes[0]);
      } else {
        // An exception from any change skips commit() and is returned as the status of the whole
        // batch.
        vantry::batch batch(*file);
        for (const Change& change : changes) ApplyTo(*file, change);
        batch.commit();
      }
      return "";
    } catch (const vantry::error& e) {
      return std::to_string(e.code().value());
    }
  };
  return RunWriter(options, process, seed, client);
}

int RunCWriter(const RunOptions& options, const std::string& process, unsigned seed) {
  std::unique_ptr<CWriter, void (*)(CWriter*)> writer(nullptr, CWriterRelease);
  WriterClient client;
  client.open = [&]() -> std::string {
    HRESULT status = S_OK;
    // The new writer is created before reset releases the old one, so for a moment both exist. If
    // none is created, the status from the creation is what gets reported.
    writer.reset(CWriterCreate(&status));
    if (writer) status = CWriterOpen(writer.get(), SettingsFile(options).c_str());
    return FAILED(status) ? Hex(status) : "";
  };
  client.apply = [&](const std::vector<Change>& changes) -> std::string {
    // Looks at the first change alone, so it must be given one change at a time; unlike the
    // library writer, this client does not set batches.
    const Change& change = changes[0];
    const HRESULT status =
        change.value ? CWriterSet(writer.get(), change.app.c_str(), change.section.c_str(),
                                  change.key.c_str(), change.value->c_str())
                     : CWriterDelete(writer.get(), change.app.c_str(), change.section.c_str(),
                                     change.key.c_str());
    return FAILED(status) ? Hex(status) : "";
  };
  return RunWriter(options, process, seed, client);
}

int RunShellWriter(const RunOptions& options, const std::string& process, unsigned seed) {
  const std::string errors = options.folder + "/" + process + ".stderr";
  WriterClient client;
  // There is no open callback here: each change runs the tool anew with the file's path.
  client.apply = [&](const std::vector<Change>& changes) -> std::string {
    const Change& change = changes[0];
    std::vector<std::string> argv = {options.tool, change.value ? "set" : "unset",
                                     SettingsFile(options), change.app};
    // Empty names are left out, so the number of arguments gives the level: deleting section s of
    // a becomes "unset FILE a s".
    for (const std::string* name : {&change.section, &change.key}) {
      if (!name->empty()) argv.push_back(*name);
    }
    if (change.value) argv.push_back(*change.value);
    const ProgramExit exit = RunProgram(argv, errors);
    // unset exits 1 with nothing said when there was nothing to remove.
    if (exit.code == 0 || (exit.code == 1 && !change.value && exit.errors.empty())) return "";
    // Takes the first status in the error text, ten characters from "0x", or else a word such as
    // "exit3". Neither should contain a space, since the log separates its fields by spaces.
    const std::size_t status = exit.errors.find("0x");
    return status == std::string::npos ? "exit" + std::to_string(exit.code)
                                       : exit.errors.substr(status, 10);
  };
  return RunWriter(options, process, seed, client);
}

int RunReader(const RunOptions& options, const std::string& process, unsigned seed) {
  LogFile log(options.folder, process);
  std::mt19937 random(seed);
  while (!Stopped(options)) {
    std::vector<Change> keys;
    for (int i = 0; i < 3; ++i) keys.push_back(RandomKey(random));
    Operation op;
    op.verb = "read";
    op.kind = Kind::kRead;
    // Taken before the file is opened and shared by the three reads, because a value may date from
    // the load rather than from get(). Each end is taken after its own get(), so the interval
    // covers both.
    op.start = Now();
    try {
      // open_existing makes a missing file raise the error handled below.
      const vantry::settings_file file(SettingsFile(options), vantry::open_mode::open_existing);
      for (Change& key : keys) {
        key.value = file.get(key.app, key.section, key.key);
        op.end = Now();
        op.changes = {key};
        log.Add(op);
      }
    } catch (const vantry::error& e) {
      // A missing file holds no keys; a file that does not load says nothing.
      op.end = Now();
      op.ok = e.code().value() == kFileNotFound;
      if (op.ok) log.Comment(std::to_string(op.start) + " " + std::to_string(op.end) + " no file");
      if (!op.ok) op.status = std::to_string(e.code().value());
      for (const Change& key : keys) {
        op.changes = {key};
        // A key read before the error still holds its value, which must not be logged with this
        // outcome.
        op.changes[0].value.reset();
        log.Add(op);
      }
    }
    ::usleep(static_cast<useconds_t>(random() % 2001));  // up to 2 ms
  }
  return 0;
}

}  // namespace vantry::history
