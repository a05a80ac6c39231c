// VARIANT lifetime and conversion (VariantInit, VariantClear, VariantCopy, VariantChangeType).
// Part of platform/com; pure functions over caller-owned values. Conversions use the invariant
// locale: "." as the decimal point, no digit grouping.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/com/boundary.h"
#include "platform/com/bstr.h"
#include "platform/runtime/ascii_case.h"
#include "vantry/com_api.h"

namespace vantry::com {

namespace {

// A value taken out of a VARIANT, whatever its exact type.
struct Empty {};
// A view into the source's BSTR, not a copy. It is valid as long as the source VARIANT is
// unchanged, so the result has to be complete before the destination, which can be the same
// VARIANT, is cleared.
struct Text {
  std::u16string_view text;
};
// A borrowed pointer: no reference is added here. Write gets a reference of its own through
// QueryInterface when it stores an object.
struct Interface {
  IUnknown* pointer;
};
using Value = std::variant<Empty, std::int64_t, std::uint64_t, double, bool, Text, Interface>;

// The value of `v` (already followed through VT_BYREF into `base`), or a failure status.
Value Read(const VARIANT& v, VARTYPE base, const void* ref) {
  // Reads the member's type from the place that applies: through `ref` for a VT_BYREF value,
  // otherwise from the union itself. The cases below are thus the same for both.
  auto get = [&](auto member) {
    using T = std::remove_cvref_t<decltype(v.*member)>;
    if (ref != nullptr) return *static_cast<const T*>(ref);
    return v.*member;
  };
  switch (base) {
    case VT_EMPTY:
      return Empty{};
    case VT_I1:
      return std::int64_t{get(&VARIANT::cVal)};
    case VT_I2:
      return std::int64_t{get(&VARIANT::iVal)};
    case VT_I4:
      return std::int64_t{get(&VARIANT::lVal)};
    case VT_INT:
      return std::int64_t{get(&VARIANT::intVal)};
    case VT_I8:
      return std::int64_t{get(&VARIANT::llVal)};
    // Unsigned types of up to 32 bits fit in std::int64_t without loss. VT_UI8 alone needs the
    // unsigned alternative.
    case VT_UI1:
      return std::int64_t{get(&VARIANT::bVal)};
    case VT_UI2:
      return std::int64_t{get(&VARIANT::uiVal)};
    case VT_UI4:
      return std::int64_t{get(&VARIANT::ulVal)};
    case VT_UINT:
      return std::int64_t{get(&VARIANT::uintVal)};
    case VT_UI8:
      return std::uint64_t{get(&VARIANT::ullVal)};
    case VT_R4:
      return double{get(&VARIANT::fltVal)};
    case VT_R8:
    case VT_DATE:
      return double{get(&VARIANT::dblVal)};
    case VT_BOOL:
      // Any value other than 0 counts as true, not just VARIANT_TRUE (-1).
      return get(&VARIANT::boolVal) != VARIANT_FALSE;
    case VT_BSTR:
      return Text{BstrView(get(&VARIANT::bstrVal))};
    case VT_UNKNOWN:
      return Interface{get(&VARIANT::punkVal)};
    case VT_DISPATCH:
      return Interface{reinterpret_cast<IUnknown*>(get(&VARIANT::pdispVal))};
    case VT_NULL:
    case VT_ERROR:
      // These two are valid types that have no value to convert, so the failure is a mismatch.
      // Types that aren't handled at all get DISP_E_BADVARTYPE.
      Fail(DISP_E_TYPEMISMATCH);
    default:
      Fail(DISP_E_BADVARTYPE);
  }
}

std::u16string_view Trim(std::u16string_view text) {
  auto space = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// A number written in decimal (optional sign, digits, optional fraction and exponent), or
// nullopt. Integers that fit are kept exact.
std::optional<Value> ParseNumber(std::u16string_view text) {
  text = Trim(text);
  std::string ascii;
  for (char16_t c : text) {
    // Has to come before the narrowing below, which would otherwise turn some characters into
    // digits: U+0131 cut to a byte is 0x31, the digit 1.
    if (c > 0x7F) return std::nullopt;
    ascii.push_back(static_cast<char>(c));
  }
  // from_chars doesn't accept a leading plus sign.
  if (!ascii.empty() && ascii.front() == '+') ascii.erase(0, 1);
  const size_t digits_from = !ascii.empty() && ascii.front() == '-' ? 1 : 0;
  // from_chars would also take "inf" and "nan"; a number starts with a digit or a point.
  if (ascii.size() <= digits_from ||
      !(std::isdigit(static_cast<unsigned char>(ascii[digits_from])) ||
        ascii[digits_from] == '.')) {
    return std::nullopt;
  }
  const char* first = ascii.data();
  const char* last = first + ascii.size();
  std::int64_t integer = 0;
  auto [int_end, int_error] = std::from_chars(first, last, integer);
  // The whole text must be used up. For "12.5" the integer parse stops at the point, and the text
  // goes on to the parse as a real.
  if (int_error == std::errc() && int_end == last) return Value(integer);
  std::uint64_t above = 0;  // past the signed range, still an integer
  // 9223372036854775808 is one past the signed range and is kept exact here. The unsigned parse
  // takes no minus sign, so a negative number below the signed range becomes a real.
  auto [above_end, above_error] = std::from_chars(first, last, above);
  if (above_error == std::errc() && above_end == last) return Value(above);
  double real = 0;
  auto [real_end, real_error] = std::from_chars(first, last, real);
  // Comes before the range check, so "1e999x" is no number at all, while "1e999" is an overflow.
  if (real_end != last) return std::nullopt;
  if (real_error == std::errc::result_out_of_range) Fail(DISP_E_OVERFLOW);
  if (real_error != std::errc()) return std::nullopt;
  return Value(real);
}

// `value` as a number: integers stay integers, texts are parsed, booleans are -1 and 0.
Value AsNumber(const Value& value) {
  // The result is one of std::int64_t, std::uint64_t and double. The callers rely on this when
  // they take the last alternative without testing it. An empty VARIANT is 0, but an empty text is
  // no number and fails.
  if (std::holds_alternative<Empty>(value)) return std::int64_t{0};
  if (const bool* b = std::get_if<bool>(&value)) return std::int64_t{*b ? -1 : 0};
  if (const Text* t = std::get_if<Text>(&value)) {
    std::optional<Value> number = ParseNumber(t->text);
    if (!number) Fail(DISP_E_TYPEMISMATCH);
    return *number;
  }
  if (std::holds_alternative<Interface>(value)) Fail(DISP_E_TYPEMISMATCH);
  return value;
}

template <class T>
T ToInteger(const Value& value) {
  const Value number = AsNumber(value);
  constexpr auto kMin = std::numeric_limits<T>::min();
  if (const auto* i = std::get_if<std::int64_t>(&number)) {
    // in_range compares by value across signedness, so -1 for an unsigned type and 300 for a BYTE
    // both overflow and don't wrap.
    if (!std::in_range<T>(*i)) Fail(DISP_E_OVERFLOW);
    return static_cast<T>(*i);
  }
  if (const auto* u = std::get_if<std::uint64_t>(&number)) {
    if (!std::in_range<T>(*u)) Fail(DISP_E_OVERFLOW);
    return static_cast<T>(*u);
  }
  // Reals round half to even, as automation conversions do.
  const double rounded = std::nearbyint(std::get<double>(number));
  // The maximum plus one is a power of two, exact as a double; the maximum itself may round up
  // to it (2^63 - 1 does), and converting that is undefined.
  const double past_max = std::ldexp(1.0, std::numeric_limits<T>::digits);
  // Written as a negated range so that NaN, for which both comparisons are false, fails too. For a
  // BYTE the limit is 2^8 = 256: 255.4 rounds to 255 and passes, 255.5 rounds to 256 and
  // overflows.
  if (!(rounded >= static_cast<double>(kMin) && rounded < past_max)) Fail(DISP_E_OVERFLOW);
  return static_cast<T>(rounded);
}

double ToReal(const Value& value) {
  const Value number = AsNumber(value);
  // An integer beyond 2^53 may have no exact double and is then rounded; this isn't reported as an
  // overflow.
  if (const auto* i = std::get_if<std::int64_t>(&number)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&number)) return static_cast<double>(*u);
  return std::get<double>(number);
}

// The words are tried first, because AsNumber would refuse them. Other texts must be numbers: "0"
// is false, "2" is true, and "yes" fails with a type mismatch.
bool ToBool(const Value& value) {
  if (const Text* t = std::get_if<Text>(&value)) {
    const std::u16string_view text = Trim(t->text);
    if (runtime::SameIgnoringAsciiCase(text, "true")) return true;
    if (runtime::SameIgnoringAsciiCase(text, "false")) return false;
  }
  if (const bool* b = std::get_if<bool>(&value)) return *b;
  const Value number = AsNumber(value);
  if (const auto* r = std::get_if<double>(&number)) return *r != 0;
  if (const auto* u = std::get_if<std::uint64_t>(&number)) return *u != 0;
  return std::get<std::int64_t>(number) != 0;
}

std::u16string Ascii(const char* text) {
  std::u16string wide;
  for (; *text != 0; ++text) wide.push_back(static_cast<char16_t>(*text));
  return wide;
}

// `source` is needed because Read widens VT_R4 to double. The float 0.1 gives "0.1" with 7 digits
// but would give "0.100000001490116" with 15.
std::u16string ToText(const Value& value, VARTYPE source, USHORT flags) {
  char buffer[64];
  if (std::holds_alternative<Empty>(value)) return {};
  if (const Text* t = std::get_if<Text>(&value)) return std::u16string(t->text);
  if (const bool* b = std::get_if<bool>(&value)) {
    if ((flags & VARIANT_ALPHABOOL) != 0) return *b ? u"True" : u"False";
    // Without the flag a boolean is written as the number AsNumber gives for it, so the text
    // converts back to the same boolean.
    return *b ? u"-1" : u"0";
  }
  if (const auto* i = std::get_if<std::int64_t>(&value)) {
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(*i));
  } else if (const auto* u = std::get_if<std::uint64_t>(&value)) {
    std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(*u));
  } else if (const auto* r = std::get_if<double>(&value)) {
    // The significant digits the source type carries.
    std::snprintf(buffer, sizeof buffer, source == VT_R4 ? "%.7G" : "%.15G", *r);
  } else {
    Fail(DISP_E_TYPEMISMATCH);
  }
  return Ascii(buffer);
}

// Fills `dest` (VT_EMPTY) with `value` converted to `vt`.
void Write(VARIANT& dest, const Value& value, VARTYPE source, USHORT flags, VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
      break;
    case VT_I1:
      dest.cVal = ToInteger<CHAR>(value);
      break;
    case VT_I2:
      dest.iVal = ToInteger<SHORT>(value);
      break;
    case VT_I4:
      dest.lVal = ToInteger<LONG>(value);
      break;
    case VT_INT:
      dest.intVal = ToInteger<INT>(value);
      break;
    case VT_I8:
      dest.llVal = ToInteger<LONGLONG>(value);
      break;
    case VT_UI1:
      dest.bVal = ToInteger<BYTE>(value);
      break;
    case VT_UI2:
      dest.uiVal = ToInteger<USHORT>(value);
      break;
    case VT_UI4:
      dest.ulVal = ToInteger<ULONG>(value);
      break;
    case VT_UINT:
      dest.uintVal = ToInteger<UINT>(value);
      break;
    case VT_UI8:
      dest.ullVal = ToInteger<ULONGLONG>(value);
      break;
    case VT_R4: {
      const double real = ToReal(value);
      // A finite value too large for a float is an overflow. Infinity and NaN have float forms and
      // pass through.
      if (std::isfinite(real) && std::fabs(real) > std::numeric_limits<float>::max()) {
        Fail(DISP_E_OVERFLOW);
      }
      dest.fltVal = static_cast<float>(real);
      break;
    }
    case VT_R8:
      dest.dblVal = ToReal(value);
      break;
    case VT_BOOL:
      dest.boolVal = ToBool(value) ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VT_BSTR:
      dest.bstrVal = NewBstr(ToText(value, source, flags));
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      if (std::holds_alternative<Empty>(value)) {
        dest.punkVal = nullptr;
        break;
      }
      const Interface* object = std::get_if<Interface>(&value);
      if (object == nullptr) Fail(DISP_E_TYPEMISMATCH);
      // A null object pointer stays null and needs no query. For other objects QueryInterface adds
      // the reference that `dest` then owns, and an object without the wanted interface is a type
      // mismatch.
      if (object->pointer == nullptr) {
        dest.punkVal = nullptr;
      } else if (FAILED(object->pointer->QueryInterface(
                     vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch,
                     reinterpret_cast<void**>(&dest.punkVal)))) {
        Fail(DISP_E_TYPEMISMATCH);
      }
      break;
    }
    case VT_NULL:
    case VT_ERROR:
      Fail(DISP_E_TYPEMISMATCH);
    default:
      Fail(DISP_E_BADVARTYPE);
  }
  // Set last: if a conversion above fails, `dest` is still VT_EMPTY, and clearing it doesn't touch
  // a value that was never completed.
  dest.vt = vt;
}

}  // namespace

}  // namespace vantry::com

extern "C" {

// Overwrites without releasing anything, so it is for new storage or for a value whose contents
// have been freed or handed on. VariantClear is the one that frees first.
void VariantInit(VARIANTARG* v) {
  if (v == nullptr) return;
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* v) {
  if (v == nullptr) return E_INVALIDARG;
  // An array is destroyed when the VARIANT owns it. With VT_BYREF set the data belongs to someone
  // else, so both branches are passed over and the VARIANT is merely reset.
  if ((v->vt & (VT_BYREF | VT_ARRAY)) == VT_ARRAY) {
    if ((v->vt & VT_TYPEMASK) > VT_UINT) return DISP_E_BADVARTYPE;
    const HRESULT destroyed = SafeArrayDestroy(v->parray);
    // On failure `v` keeps its type and its array, so the caller still owns them.
    if (FAILED(destroyed)) return destroyed;
  } else if ((v->vt & VT_BYREF) == 0) {
    switch (v->vt) {
      case VT_BSTR:
        SysFreeString(v->bstrVal);
        break;
      case VT_UNKNOWN:
      case VT_DISPATCH:
        if (v->punkVal != nullptr) v->punkVal->Release();
        break;
      case VT_RECORD:
      case VT_DECIMAL:
      case VT_CY:
        return DISP_E_BADVARTYPE;
      default:
        if ((v->vt & VT_ARRAY) != 0 || (v->vt & VT_TYPEMASK) > VT_UINT) return DISP_E_BADVARTYPE;
        break;
    }
  }
  // Leaves VT_EMPTY behind, so a second clear finds nothing to free.
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  if (dest == src) return S_OK;
  if ((src->vt & VT_BYREF) == 0 && (src->vt == VT_RECORD || src->vt == VT_DECIMAL ||
                                    src->vt == VT_CY || (src->vt & VT_TYPEMASK) > VT_UINT)) {
    return DISP_E_BADVARTYPE;
  }
  // The bitwise copy is already complete for plain values and for VT_BYREF, where both VARIANTs
  // then refer to the same storage. Owned contents are replaced or given another reference below.
  VARIANT copy = *src;
  if ((src->vt & VT_BYREF) == 0) {
    if ((src->vt & VT_ARRAY) != 0) {
      const HRESULT copied = SafeArrayCopy(src->parray, &copy.parray);
      if (FAILED(copied)) return copied;
    } else if (src->vt == VT_BSTR && src->bstrVal != nullptr) {
      // By bytes: a text may hold an odd number of them.
      copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal),
                                           SysStringByteLen(src->bstrVal));
      if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
    } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal != nullptr) {
      src->punkVal->AddRef();
    }
  }
  // Follows the copying, so a failed copy leaves `dest` as it was. It also matters when `dest`
  // owns the last reference to something `src` leads to.
  const HRESULT cleared = VariantClear(dest);
  if (FAILED(cleared)) {
    // The duplicate made above has no owner once `dest` can't take it.
    VariantClear(&copy);
    return cleared;
  }
  *dest = copy;
  return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt) {
  using namespace vantry::com;
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  // Fail and Check leave by exception, and none may pass through this C interface, so the whole
  // conversion runs inside Guard.
  return Guard([&] {
    const bool by_ref = (src->vt & VT_BYREF) != 0;
    VARTYPE base = static_cast<VARTYPE>(src->vt & ~VT_BYREF);
    const VARIANT* from = src;
    const void* ref = by_ref ? src->byref : nullptr;
    if (by_ref && base == VT_VARIANT) {
      // A reference to a VARIANT converts what that VARIANT holds.
      from = src->pvarVal;
      // One level of reference is followed. If the inner VARIANT is itself by reference, the
      // conversion is refused.
      if (from == nullptr || (from->vt & VT_BYREF) != 0) Fail(DISP_E_BADVARTYPE);
      base = from->vt;
      // The value now lies in the inner VARIANT's own union, so Read must take it from there and
      // not through the outer pointer.
      ref = nullptr;
    } else if (by_ref && ref == nullptr) {
      Fail(E_INVALIDARG);
    }
    VARIANT result;
    VariantInit(&result);
    if ((base & VT_ARRAY) != 0 || (vt & VT_ARRAY) != 0) {
      // Arrays convert to nothing but their own type.
      if (base != vt) Fail(DISP_E_TYPEMISMATCH);
      VARIANT array;
      VariantInit(&array);
      array.vt = base;
      // Borrows the array from the source: `array` exists to give VariantCopy a plain VT_ARRAY
      // value and is never cleared, since that would destroy the caller's data.
      array.parray = ref != nullptr ? *static_cast<SAFEARRAY* const*>(ref) : from->parray;
      Check(VariantCopy(&result, &array));
    } else if (base == vt && ref == nullptr) {
      // An equal type is copied and not converted. VT_NULL to VT_NULL thus succeeds although Read
      // refuses it, and a BSTR keeps an odd byte count.
      Check(VariantCopy(&result, from));
    } else {
      try {
        Write(result, Read(*from, base, ref), base, flags, vt);
      } catch (...) {
        VariantClear(&result);
        throw;
      }
    }
    // Only now may `dest` (which can be `src`) be overwritten.
    const HRESULT cleared = VariantClear(dest);
    if (FAILED(cleared)) {
      VariantClear(&result);
      return cleared;
    }
    *dest = result;
    return S_OK;
  });
}

}  // extern "C"
