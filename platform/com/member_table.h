// What the generic dispatch needs to know of a member, copied once out of an ITypeInfo (its
// FUNCDESC, names and defaults, with the libffi call prepared), and the table of all members of an
// interface that the runtime's own type infos build on first use and keep. Part of platform/com
// (internal). Tables are immutable once built and may be read from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/variant.h"
#include "vantry/com_typelib.h"

namespace vantry::com {

struct PreparedCall;  // the libffi description of the slot's signature

struct MemberParam {
  VARTYPE vt = VT_EMPTY;  // the base type; a reference passes a pointer to it
  bool by_ref = false;
  USHORT flags = 0;  // PARAMFLAG_*
  bool has_default = false;
  bool passable = true;         // false when passed by value with a type no call can carry
  UniqueVariant default_value;  // when has_default
};

struct DispatchMember {
  DispatchMember();
  DispatchMember(DispatchMember&&) noexcept;
  DispatchMember& operator=(DispatchMember&&) noexcept;
  ~DispatchMember();

  // Passes `values` (the instance's address first, then one per argument the call carries: the
  // visible parameters, then the retval's pointer) to the vtable slot. The slot's status, or S_OK
  // for a member that returns none; DISP_E_MEMBERNOTFOUND for a slot offset that is not one and
  // DISP_E_BADVARTYPE for a signature libffi cannot describe, both raised as ComError.
  HRESULT Call(void* instance, void** values) const;

  MEMBERID id = 0;
  INVOKEKIND invoke_kind = INVOKE_FUNC;
  SHORT vtable_offset = 0;
  bool returns_status = false;      // the slot returns an HRESULT
  std::vector<std::string> names;   // lower-cased: the member, then its parameters
  std::vector<MemberParam> params;  // the parameters a caller passes (the retval excluded)
  bool has_retval = false;
  bool retval_is_pointer = false;  // a retval must be declared as a pointer
  VARTYPE retval_vt = VT_EMPTY;    // what it points to

 private:
  friend void PrepareCall(DispatchMember& member);
  std::unique_ptr<PreparedCall> prepared_;
};

using MemberMatch = std::function<bool(const DispatchMember&)>;

// A member or parameter name as the table keeps it, for comparing names without regard to case.
std::string FoldedName(std::u16string_view name);

// The first member of `info` or of its base interfaces (nearest first, in declaration order) that
// `match` accepts, with its call prepared; no member after it is described. nullopt when none
// does. Raises ComError with the failing status of the type info, or std::bad_alloc.
std::optional<DispatchMember> FindMember(ITypeInfo* info, const MemberMatch& match);

// Every member of an interface and of its bases, in the order FindMember visits them.
class MemberTable {
 public:
  // Describes all of `info`'s members; raises as FindMember does.
  explicit MemberTable(ITypeInfo* info);

  // The first member `match` accepts, or null; owned by the table. A template, so that the search
  // makes no indirect call per member.
  template <class Match>
  const DispatchMember* Find(const Match& match) const {
    for (const DispatchMember& member : members_) {
      if (match(member)) return &member;
    }
    return nullptr;
  }

 private:
  std::vector<DispatchMember> members_;
};

// A table built on the first Get and kept: what a type info holds for the dispatch over it. A
// failed build leaves nothing behind, so the next Get tries again. Thread-safe.
class MemberTableSlot {
 public:
  // The table of `owner` (the type info holding this slot). Raises as MemberTable's constructor.
  const MemberTable& Get(ITypeInfo* owner);

 private:
  std::atomic<const MemberTable*> built_{nullptr};
  std::mutex building_;
  std::unique_ptr<const MemberTable> table_;
};

// Answered by the runtime's own type infos, which keep their member table for as long as they
// live; DispInvoke and DispGetIDsOfNames ask for it and describe other type infos on each call.
class IMemberTableOwner : public IUnknown {
 public:
  // The table of this type info. Raises as MemberTable's constructor.
  virtual const MemberTable& Members() = 0;
};

// The runtime's private identifier of IMemberTableOwner, never registered.
extern const IID IID_IMemberTableOwner;
template <>
inline const IID& IidOf<IMemberTableOwner>() {
  return IID_IMemberTableOwner;
}

}  // namespace vantry::com
