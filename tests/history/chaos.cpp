// The chaos process: between the store's saves it deletes the file, creates it anew, renames an
// older copy over it and edits it with sed, renamed in or copied over in place, all with tools
// that take no lock. Each step is prepared on a copy in FOLDER/chaos, so the content it leaves is
// known before it acts, and logged with the interval of the one command that touches the file.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <optional>

#include "tests/history/spawn.h"
#include "tests/history/workload.h"
#include "vantry/settings_file.hpp"

namespace vantry::history {
namespace {

struct Step {
  std::vector<std::string> command;  // the one command that touches the settings file
  std::vector<Change> content;       // what the file holds after it
};

class Chaos {
 public:
  Chaos(const RunOptions& options, unsigned seed)
      : file_(SettingsFile(options)), work_(options.folder + "/chaos"), random_(seed) {}

  // Now and then a copy of the file as it is, for a later restore.
  void MaybeKeepCopy() {
    if (random_() % 3 != 0 || !std::filesystem::exists(file_)) return;
    has_copy_ = Run({"cp", file_, Work("copy.xml")}) && Loads(Work("copy.xml"));
  }

  std::optional<Step> Prepare(const std::string& name) {
    try {
      if (name == "rm") {
        if (!std::filesystem::exists(file_)) return std::nullopt;
        return Step{{"rm", "-f", file_}, {}};
      }
      if (name == "recreate") {
        if (std::filesystem::exists(file_)) return std::nullopt;
        const std::string fresh = Work("fresh.xml");
        std::filesystem::remove(fresh);
        vantry::settings_file(fresh).set(Pick(kApps), Pick(kSections), Pick(kKeys), Value());
        return Step{{"mv", fresh, file_}, Content(fresh)};
      }
      if (name == "restore") {
        if (!has_copy_ || !Run({"cp", Work("copy.xml"), Work("restore.xml")})) return std::nullopt;
        return Step{{"mv", Work("restore.xml"), file_}, Content(Work("restore.xml"))};
      }
      // edit and inplace: sed on a copy, renamed in or copied over the file's own bytes.
      const std::string edited = Work("edited.xml");
      if (!std::filesystem::exists(file_) || !Run({"cp", file_, edited})) return std::nullopt;
      const std::vector<Change> before = Content(edited);
      std::string expression;
      if (!before.empty() && random_() % 2 == 0) {
        const Change& change = before[random_() % before.size()];
        expression = "s#>" + *change.value + "<#>" + Value() + "<#";
      } else {
        const std::string key = Pick(kKeys);
        expression = "s#<" + key + ">[^<]*</" + key + ">##g";
      }
      if (!Run({"sed", "-i", expression, edited})) return std::nullopt;
      return Step{{name == "edit" ? "mv" : "cp", edited, file_}, Content(edited)};
    } catch (const vantry::error&) {
      return std::nullopt;  // a copy that does not load: this step is not taken
    }
  }

  bool Run(const std::vector<std::string>& command) {
    return RunProgram(command, Work("stderr")).code == 0;
  }

  unsigned Below(unsigned bound) { return static_cast<unsigned>(random_() % bound); }

 private:
  std::string Work(const std::string& name) const { return work_ + "/" + name; }
  std::string Pick(const std::vector<std::string>& names) {
    return names[random_() % names.size()];
  }
  std::string Value() { return "chaos-" + std::to_string(values_++); }
  static bool Loads(const std::string& path) {
    try {
      Content(path);
      return true;
    } catch (const vantry::error&) {
      return false;
    }
  }

  std::string file_, work_;
  std::mt19937 random_;
  int values_ = 0;
  bool has_copy_ = false;
};

}  // namespace

int RunChaos(const RunOptions& options, const std::string& process, unsigned seed) {
  LogFile log(options.folder, process);
  Chaos chaos(options, seed);
  const std::vector<std::string> steps(options.chaos.begin(), options.chaos.end());
  while (!Stopped(options)) {
    ::usleep(1000 * (static_cast<unsigned>(options.chaos_pause_ms) + chaos.Below(100)));
    chaos.MaybeKeepCopy();
    const std::string& name = steps[chaos.Below(static_cast<unsigned>(steps.size()))];
    const std::optional<Step> step = chaos.Prepare(name);
    if (!step) continue;
    Operation op;
    op.verb = "chaos:" + name;
    op.kind = Kind::kChaos;
    op.changes = step->content;
    op.start = Now();
    const bool done = chaos.Run(step->command);
    op.end = Now();
    if (!done) {
      // Its effect on the file is unknown, so no history after it can be checked.
      std::cerr << process << ": " << step->command[0] << " failed\n";
      return 1;
    }
    log.Add(op);
  }
  return 0;
}

}  // namespace vantry::history
