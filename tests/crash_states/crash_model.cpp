// The folder model behind the crash states, and their enumeration.
#include "tests/crash_states/crash_model.h"

#include <linux/falloc.h>
#include <linux/fs.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace vantry::crash_states {
namespace {

using Kind = Call::Kind;

// Applies a data call to `content`; a write only up to the file offset `cut_at` when given.
void ApplyData(std::string& content, const Call& call,
               std::optional<std::uint64_t> cut_at = std::nullopt) {
  const auto size = static_cast<std::uint64_t>(content.size());
  switch (call.kind) {
    case Kind::kWrite: {
      const std::uint64_t end = cut_at.value_or(call.offset + call.length);
      if (size < call.offset) content.resize(call.offset, '\0');
      content.replace(call.offset, std::min(end, std::max(size, call.offset)) - call.offset,
                      call.bytes, 0, end - call.offset);
      break;
    }
    case Kind::kTruncate:
      content.resize(call.length, '\0');
      break;
    case Kind::kFallocate: {
      const std::uint64_t end = call.offset + call.length;
      if ((call.flags & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)) != 0) {
        const std::uint64_t zero_end = std::min(end, size);
        if (call.offset < zero_end)
          content.replace(call.offset, zero_end - call.offset, zero_end - call.offset, '\0');
      }
      if ((call.flags & FALLOC_FL_KEEP_SIZE) == 0 && end > content.size()) content.resize(end);
      break;
    }
    default:
      throw std::logic_error("not a data call: " + Describe(call));
  }
}

// The model of the folder: its entries and files as the program sees them (live) and as they
// are on disk (durable), with the calls made since each was last flushed.
class FolderModel {
 public:
  explicit FolderModel(const std::vector<InitialFile>& initial) {
    for (const InitialFile& file : initial) {
      const std::string key = NewFile(file.file);
      files_[key].durable = files_[key].live = file.content;
      durable_names_[file.name] = live_names_[file.name] = key;
    }
  }

  // Makes `call`; records it in `unsupported` when the model cannot.
  void Apply(const Call& call, std::vector<std::string>& unsupported) {
    switch (call.kind) {
      case Kind::kCreate:
      case Kind::kLink: {
        const std::string key =
            call.kind == Kind::kCreate ? NewFile(call.file) : CurrentFile(call.file);
        live_names_[call.name] = key;
        pending_entries_.push_back(Entry{&call, key});
        break;
      }
      case Kind::kUnnamed:
        NewFile(call.file);
        break;
      case Kind::kRename:
      case Kind::kUnlink:
        ApplyEntry(live_names_, Entry{&call, {}});
        pending_entries_.push_back(Entry{&call, {}});
        break;
      case Kind::kWrite:
      case Kind::kTruncate:
      case Kind::kFallocate: {
        if (call.kind == Kind::kFallocate &&
            (call.flags &
             ~unsigned{FALLOC_FL_KEEP_SIZE | FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE}) != 0) {
          unsupported.push_back(Describe(call));
          break;
        }
        File& file = files_.at(CurrentFile(call.file));
        ApplyData(file.live, call);
        file.pending.push_back(&call);
        break;
      }
      case Kind::kSetAttribute:
      case Kind::kRemoveAttribute: {
        File& file = files_.at(CurrentFile(call.file));
        ApplyAttribute(file.live_attributes, call);
        file.pending_attributes.push_back(&call);
        break;
      }
      case Kind::kFlush:
        Flush(files_.at(CurrentFile(call.file)));
        break;
      case Kind::kFolderFlush:
        FlushFolder();
        break;
      case Kind::kSync:
        FlushFolder();
        for (auto& entry : files_) Flush(entry.second);
        break;
      case Kind::kUnsupported:
        unsupported.push_back(Describe(call));
        break;
      case Kind::kClose:
      case Kind::kMark:
        break;
    }
  }

  // The folder as the program sees it.
  FolderState View() const {
    FolderState view;
    for (const auto& [name, key] : live_names_) {
      view[name] = {key, files_.at(key).live, files_.at(key).live_attributes};
    }
    return view;
  }

  // Every state a power loss now may leave, passed to `add`.
  template <typename Add>
  void CrashStates(Add add) const {
    std::map<std::string, std::vector<FileState>> contents;  // by file, computed once
    std::map<std::string, std::string> names = durable_names_;
    for (std::size_t kept = 0;; ++kept) {
      std::vector<std::string> keys;
      for (const auto& [name, key] : names) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
        if (!contents.contains(key)) contents[key] = StatesAfterCrash(key, files_.at(key));
      }
      // Every combination of one content per file; names of one file share it.
      std::vector<std::size_t> choice(keys.size(), 0);
      for (;;) {
        FolderState state;
        for (const auto& [name, key] : names) {
          const auto at = std::find(keys.begin(), keys.end(), key) - keys.begin();
          state[name] = contents[key][choice[static_cast<std::size_t>(at)]];
        }
        add(std::move(state));
        std::size_t digit = 0;
        while (digit < keys.size() && ++choice[digit] == contents[keys[digit]].size()) {
          choice[digit++] = 0;
        }
        if (digit == keys.size()) break;
      }
      if (kept == pending_entries_.size()) break;
      ApplyEntry(names, pending_entries_[kept]);
    }
  }

 private:
  struct File {
    std::string durable, live;
    std::vector<const Call*> pending;  // data calls since the last flush, in order
    Attributes durable_attributes, live_attributes;
    std::vector<const Call*> pending_attributes;  // attribute calls since the last flush
  };

  static void Flush(File& file) {
    file.durable = file.live;
    file.pending.clear();
    file.durable_attributes = file.live_attributes;
    file.pending_attributes.clear();
  }

  static void ApplyAttribute(Attributes& attributes, const Call& call) {
    if (call.kind == Kind::kSetAttribute) {
      attributes[call.name] = call.bytes;
    } else {
      attributes.erase(call.name);
    }
  }

  // Every content after a crash with every attribute set after it: the durable attributes,
  // then after each prefix of the pending attribute calls.
  static std::vector<FileState> StatesAfterCrash(const std::string& key, const File& file) {
    std::vector<Attributes> attribute_sets{file.durable_attributes};
    Attributes attributes = file.durable_attributes;
    for (const Call* call : file.pending_attributes) {
      ApplyAttribute(attributes, *call);
      if (std::find(attribute_sets.begin(), attribute_sets.end(), attributes) ==
          attribute_sets.end()) {
        attribute_sets.push_back(attributes);
      }
    }
    std::vector<FileState> states;
    for (const std::string& content : ContentsAfterCrash(file)) {
      for (const Attributes& set : attribute_sets) states.push_back({key, content, set});
    }
    return states;
  }
  // An entry call, with the file a create or link gave the name.
  struct Entry {
    const Call* call;
    std::string key;
  };

  // A new file of id `id`. An inode number freed by an unlink can come back for a new file
  // while the old name may still return after a crash: each use is a file of its own.
  std::string NewFile(const std::string& id) {
    std::string key = id + "#" + std::to_string(++generation_[id]);
    files_[key] = File{};
    return key;
  }

  std::string CurrentFile(const std::string& id) const {
    const auto found = generation_.find(id);
    if (found == generation_.end()) {
      throw std::runtime_error("a call on a file the folder never held: " + id);
    }
    return id + "#" + std::to_string(found->second);
  }

  static void ApplyEntry(std::map<std::string, std::string>& names, const Entry& entry) {
    const Call& call = *entry.call;
    if (call.kind == Kind::kCreate || call.kind == Kind::kLink) {
      names[call.name] = entry.key;
      return;
    }
    const auto from = names.find(call.name);
    if (from == names.end()) {
      throw std::runtime_error("an entry call on a name the folder does not hold: " +
                               Describe(call));
    }
    if (call.kind == Kind::kUnlink) {
      names.erase(from);
    } else if ((call.flags & RENAME_EXCHANGE) != 0) {
      std::swap(from->second, names.at(call.to));
    } else {
      const std::string key = from->second;
      names.erase(from);
      names[call.to] = key;
    }
  }

  void FlushFolder() {
    durable_names_ = live_names_;
    pending_entries_.clear();
  }

  // The durable bytes, then after each prefix of the pending calls, the last write of the
  // prefix also cut at each page boundary inside it; each distinct content once.
  static std::vector<std::string> ContentsAfterCrash(const File& file) {
    std::vector<std::string> contents{file.durable};
    std::string base = file.durable;
    const auto add = [&](const std::string& content) {
      if (std::find(contents.begin(), contents.end(), content) == contents.end()) {
        contents.push_back(content);
      }
    };
    for (const Call* call : file.pending) {
      if (call->kind == Kind::kWrite) {
        for (std::uint64_t cut = (call->offset / kPageBytes + 1) * kPageBytes;
             cut < call->offset + call->length; cut += kPageBytes) {
          std::string partial = base;
          ApplyData(partial, *call, cut);
          add(partial);
        }
      }
      ApplyData(base, *call);
      add(base);
    }
    return contents;
  }

  std::map<std::string, File> files_;
  std::map<std::string, unsigned> generation_;
  std::map<std::string, std::string> durable_names_, live_names_;
  std::vector<Entry> pending_entries_;  // since the folder's last flush, in order
};

}  // namespace

CrashStates EnumerateCrashStates(const std::vector<InitialFile>& initial,
                                 const std::vector<Call>& calls) {
  CrashStates result;
  FolderModel model(initial);
  std::map<FolderState, std::size_t> index;
  result.acknowledged.push_back(model.View());
  for (std::size_t at = 0;; ++at) {
    CrashStates::Point point;
    point.before_call = at;
    point.acknowledged = result.acknowledged.size() - 1;
    model.CrashStates([&](FolderState state) {
      const auto [found, added] = index.try_emplace(std::move(state), result.states.size());
      if (added) result.states.push_back(found->first);
      if (std::find(point.states.begin(), point.states.end(), found->second) ==
          point.states.end()) {
        point.states.push_back(found->second);
      }
    });
    result.points.push_back(std::move(point));
    if (at == calls.size()) break;
    model.Apply(calls[at], result.unsupported);
    if (calls[at].kind == Kind::kMark) result.acknowledged.push_back(model.View());
  }
  result.final_view = model.View();
  return result;
}

}  // namespace vantry::crash_states
