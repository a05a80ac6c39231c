// Encoding and decoding of compiled type libraries. Part of platform/com; pure functions. Every
// field is written in declaration order; texts are a 32-bit length and UTF-8 bytes.
#include "platform/com/typelib_binary.h"

#include <cstring>

#include "platform/com/boundary.h"

namespace vantry::com::typelib {

namespace {

class Writer {
 public:
  void U8(std::uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
  void U16(std::uint16_t v) { Little(v, 2); }
  void U32(std::uint32_t v) { Little(v, 4); }
  void I32(std::int32_t v) { Little(static_cast<std::uint32_t>(v), 4); }
  void I64(std::int64_t v) { Little(static_cast<std::uint64_t>(v), 8); }
  void F64(double v) {
    std::uint64_t raw;
    std::memcpy(&raw, &v, sizeof raw);
    Little(raw, 8);
  }
  void Text(const std::string& text) {
    U32(static_cast<std::uint32_t>(text.size()));
    bytes_ += text;
  }
  void Guid(const GUID& g) {
    U32(g.Data1);
    U16(g.Data2);
    U16(g.Data3);
    for (std::uint8_t b : g.Data4) U8(b);
  }
  std::string& bytes() { return bytes_; }

 private:
  void Little(std::uint64_t v, int count) {
    for (int i = 0; i < count; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::string bytes_;
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  std::uint8_t U8() {
    Need(1);
    return static_cast<std::uint8_t>(bytes_[pos_++]);
  }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Little(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Little(4)); }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  std::int64_t I64() { return static_cast<std::int64_t>(Little(8)); }
  double F64() {
    const std::uint64_t raw = Little(8);
    double v;
    std::memcpy(&v, &raw, sizeof v);
    return v;
  }
  std::string Text() {
    const std::uint32_t size = U32();
    Need(size);
    std::string text(bytes_.substr(pos_, size));
    pos_ += size;
    return text;
  }
  GUID Guid() {
    GUID g;
    g.Data1 = U32();
    g.Data2 = U16();
    g.Data3 = U16();
    for (std::uint8_t& b : g.Data4) b = U8();
    return g;
  }
  // A count of items each at least `min_item_bytes` long: bounded by what is left.
  std::uint32_t Count(size_t min_item_bytes) {
    const std::uint32_t count = U32();
    if (count > (bytes_.size() - pos_) / min_item_bytes) Fail(TYPE_E_INVDATAREAD);
    return count;
  }
  bool AtEnd() const { return pos_ == bytes_.size(); }

 private:
  void Need(size_t count) const {
    if (bytes_.size() - pos_ < count) Fail(TYPE_E_INVDATAREAD);
  }
  std::uint64_t Little(int count) {
    Need(static_cast<size_t>(count));
    std::uint64_t v = 0;
    for (int i = 0; i < count; ++i) {
      v |= std::uint64_t{static_cast<std::uint8_t>(bytes_[pos_++])} << (8 * i);
    }
    return v;
  }

  std::string_view bytes_;
  size_t pos_ = 0;
};

void WriteType(Writer& w, const Type& t) {
  w.U16(t.base);
  w.U8(t.by_ref ? 1 : 0);
}

Type ReadType(Reader& r) {
  Type t;
  t.base = r.U16();
  const std::uint8_t by_ref = r.U8();
  if (by_ref > 1) Fail(TYPE_E_INVDATAREAD);
  t.by_ref = by_ref == 1;
  return t;
}

bool KnownBase(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_INT:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_BOOL:
    case VT_BSTR:
    case VT_ERROR:
    case VT_VARIANT:
    case VT_UNKNOWN:
    case VT_DISPATCH:
    case VT_HRESULT:
    case VT_VOID:
      return true;
    default:
      return false;
  }
}

// The checks a decoded library must pass before any object describes it.
void Validate(const Library& lib) {
  auto check = [](bool ok) {
    if (!ok) Fail(TYPE_E_INVDATAREAD);
  };
  check(!lib.name.empty());
  for (size_t i = 0; i < lib.types.size(); ++i) {
    const TypeEntry& t = lib.types[i];
    check(!t.name.empty());
    check(t.kind == TKIND_INTERFACE || t.kind == TKIND_DISPATCH || t.kind == TKIND_COCLASS);
    if (t.kind == TKIND_COCLASS) {
      check(t.functions.empty() && t.base == kBaseNone);
      for (const Implemented& impl : t.implemented) {
        check(impl.type < lib.types.size() && lib.types[impl.type].kind != TKIND_COCLASS);
      }
      continue;
    }
    check(t.implemented.empty());
    // A base is a built-in interface or an interface declared earlier.
    check(t.base == kBaseIUnknown || t.base == kBaseIDispatch ||
          (t.base < i && lib.types[t.base].kind != TKIND_COCLASS));
    for (const Function& f : t.functions) {
      check(!f.name.empty() && f.slot < t.vtable_slots && KnownBase(f.result.base));
      for (size_t p = 0; p < f.params.size(); ++p) {
        const Param& param = f.params[p];
        check(!param.name.empty() && KnownBase(param.type.base));
        check(param.type.base != VT_VOID && param.type.base != VT_HRESULT);
        // A return value is the last parameter, written through a pointer.
        if ((param.flags & PARAMFLAG_FRETVAL) != 0) {
          check(p + 1 == f.params.size() && param.type.by_ref);
        }
        if ((param.flags & PARAMFLAG_FOUT) != 0) check(param.type.by_ref);
        check(((param.flags & PARAMFLAG_FHASDEFAULT) != 0) == param.default_value.has_value());
        if (param.default_value) {
          const VARTYPE vt = param.default_value->vt;
          check(vt == VT_BSTR || vt == VT_BOOL || vt == VT_I4 || vt == VT_I2 || vt == VT_UI1 ||
                vt == VT_R4 || vt == VT_R8 || vt == VT_I1 || vt == VT_UI2 || vt == VT_UI4 ||
                vt == VT_I8 || vt == VT_UI8 || vt == VT_INT || vt == VT_UINT);
        }
      }
    }
  }
}

}  // namespace

std::string Encode(const Library& lib) {
  Writer w;
  w.bytes() += kMagic;
  w.U16(kFormatVersion);
  w.Text(lib.name);
  w.Guid(lib.guid);
  w.U16(lib.major);
  w.U16(lib.minor);
  w.U32(lib.lcid);
  w.U16(lib.flags);
  w.Text(lib.help);
  w.Text(lib.help_file);
  w.U32(static_cast<std::uint32_t>(lib.imports.size()));
  for (const std::string& import : lib.imports) w.Text(import);
  w.U32(static_cast<std::uint32_t>(lib.types.size()));
  for (const TypeEntry& t : lib.types) {
    w.U32(static_cast<std::uint32_t>(t.kind));
    w.Text(t.name);
    w.Guid(t.guid);
    w.U16(t.major);
    w.U16(t.minor);
    w.U16(t.flags);
    w.Text(t.help);
    w.U32(t.base);
    w.U16(t.vtable_slots);
    w.U32(static_cast<std::uint32_t>(t.functions.size()));
    for (const Function& f : t.functions) {
      w.Text(f.name);
      w.I32(f.id);
      w.U16(f.invoke_kind);
      w.U16(f.flags);
      w.U16(f.slot);
      w.Text(f.help);
      WriteType(w, f.result);
      w.U32(static_cast<std::uint32_t>(f.params.size()));
      for (const Param& p : f.params) {
        w.Text(p.name);
        WriteType(w, p.type);
        w.U16(p.flags);
        if (p.default_value) {
          w.U16(p.default_value->vt);
          w.I64(p.default_value->integer);
          w.F64(p.default_value->real);
          w.Text(p.default_value->text);
        }
      }
    }
    w.U32(static_cast<std::uint32_t>(t.implemented.size()));
    for (const Implemented& impl : t.implemented) {
      w.U32(impl.type);
      w.I32(impl.flags);
    }
  }
  return std::move(w.bytes());
}

Library Decode(std::string_view bytes) {
  if (bytes.substr(0, kMagic.size()) != kMagic) Fail(TYPE_E_UNSUPFORMAT);
  Reader r(bytes.substr(kMagic.size()));
  if (r.U16() != kFormatVersion) Fail(TYPE_E_UNSUPFORMAT);
  Library lib;
  lib.name = r.Text();
  lib.guid = r.Guid();
  lib.major = r.U16();
  lib.minor = r.U16();
  lib.lcid = r.U32();
  lib.flags = r.U16();
  lib.help = r.Text();
  lib.help_file = r.Text();
  lib.imports.resize(r.Count(4));
  for (std::string& import : lib.imports) import = r.Text();
  lib.types.resize(r.Count(40));
  for (TypeEntry& t : lib.types) {
    const std::uint32_t kind = r.U32();
    if (kind > TKIND_UNION) Fail(TYPE_E_INVDATAREAD);
    t.kind = static_cast<TYPEKIND>(kind);
    t.name = r.Text();
    t.guid = r.Guid();
    t.major = r.U16();
    t.minor = r.U16();
    t.flags = r.U16();
    t.help = r.Text();
    t.base = r.U32();
    t.vtable_slots = r.U16();
    t.functions.resize(r.Count(20));
    for (Function& f : t.functions) {
      f.name = r.Text();
      f.id = r.I32();
      f.invoke_kind = r.U16();
      f.flags = r.U16();
      f.slot = r.U16();
      f.help = r.Text();
      f.result = ReadType(r);
      f.params.resize(r.Count(9));
      for (Param& p : f.params) {
        p.name = r.Text();
        p.type = ReadType(r);
        p.flags = r.U16();
        if ((p.flags & PARAMFLAG_FHASDEFAULT) != 0) {
          DefaultValue& d = p.default_value.emplace();
          d.vt = r.U16();
          d.integer = r.I64();
          d.real = r.F64();
          d.text = r.Text();
        }
      }
    }
    t.implemented.resize(r.Count(8));
    for (Implemented& impl : t.implemented) {
      impl.type = r.U32();
      impl.flags = r.I32();
    }
  }
  if (!r.AtEnd()) Fail(TYPE_E_INVDATAREAD);
  Validate(lib);
  return lib;
}

}  // namespace vantry::com::typelib
