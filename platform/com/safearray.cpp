// Safe arrays in the platform's layout: a descriptor with the element type in the four bytes before
// it, the bounds last dimension first, and the elements with the first dimension varying fastest.
// Part of platform/com; an array is used by one thread at a time, as the platform requires.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/com/boundary.h"
#include "vantry/com_api.h"

namespace vantry::com {
namespace {

// Room kept before every descriptor we allocate: the platform puts an interface identifier
// (16 bytes) or the element type (the last 4) there.
constexpr size_t kPrefix = 16;
// Elements with one of these flags own something that must be released one by one. Arrays without
// them hold plain bytes and can skip that pass.
constexpr USHORT kTypeFlags = FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT;
// Memory we did not allocate: its elements are freed, the memory is not.
constexpr USHORT kForeignMemory = FADF_AUTO | FADF_STATIC | FADF_EMBEDDED;

// The element size of `vt` and the feature flag that says how elements are freed; 0 for a type
// no array holds.
ULONG ElementSize(VARTYPE vt, USHORT* features) {
  *features = FADF_HAVEVARTYPE;
  // A type that owns nothing leaves just FADF_HAVEVARTYPE in *features. The flag is also set when
  // 0 is returned, so callers must check the size before they use the flags.
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
      return 8;
    case VT_BSTR:
      *features |= FADF_BSTR;
      return sizeof(BSTR);
    // NOLINTBEGIN(bugprone-sizeof-expression): these elements are interface pointers
    case VT_UNKNOWN:
      *features |= FADF_UNKNOWN;
      return sizeof(IUnknown*);
    case VT_DISPATCH:
      *features |= FADF_DISPATCH;
      return sizeof(IDispatch*);
    // NOLINTEND(bugprone-sizeof-expression)
    case VT_VARIANT:
      *features |= FADF_VARIANT;
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

// Valid only where those four bytes exist: descriptors from AllocateDescriptor have them, and for
// others FADF_HAVEVARTYPE must be checked first, as SafeArrayGetVartype does.
DWORD* StoredType(SAFEARRAY* array) {
  return reinterpret_cast<DWORD*>(reinterpret_cast<char*>(array) - sizeof(DWORD));
}

// Dimension `dim` (1 is the first), kept last first.
SAFEARRAYBOUND& Bound(SAFEARRAY* array, UINT dim) { return array->rgsabound[array->cDims - dim]; }

// The number of elements in *count; false when their bytes would not fit in memory.
bool ElementCount(const SAFEARRAY* array, size_t* count) {
  size_t total = 1;
  for (USHORT d = 0; d < array->cDims; ++d) {
    const size_t n = array->rgsabound[d].cElements;
    // Dividing the limit tests the product before it is formed, since an unsigned product would
    // wrap unnoticed. A dimension of 0 elements is left out of the division and makes the total 0.
    if (n != 0 && total > std::numeric_limits<size_t>::max() / n) return false;
    total *= n;
  }
  if (array->cbElements != 0 && total > std::numeric_limits<size_t>::max() / array->cbElements) {
    return false;
  }
  *count = total;
  return true;
}

// Releases what the element at `element` owns and zeroes it.
void ClearElement(const SAFEARRAY* array, void* element) {
  if ((array->fFeatures & FADF_BSTR) != 0) {
    SysFreeString(*static_cast<BSTR*>(element));
  } else if ((array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) != 0) {
    // IDispatch derives from IUnknown, so both kinds of interface pointer can be released through
    // the base.
    IUnknown* object = *static_cast<IUnknown**>(element);
    if (object != nullptr) object->Release();
  } else if ((array->fFeatures & FADF_VARIANT) != 0) {
    VariantClear(static_cast<VARIANT*>(element));
  }
  // Zeroing matters for memory that outlives SafeArrayDestroy: a stale pointer left there could be
  // released a second time.
  std::memset(element, 0, array->cbElements);
}

// Copies `from` into the zeroed element `to`, as GetElement hands out and PutElement stores
// (`from` is the element itself for texts and interfaces, its address otherwise).
HRESULT CopyInto(const SAFEARRAY* array, const void* from, void* to) {
  if ((array->fFeatures & FADF_BSTR) != 0) {
    const BSTR text = static_cast<BSTR>(const_cast<void*>(from));
    if (text == nullptr) return S_OK;
    // Copying by byte length keeps embedded zero characters and odd lengths, which a copy up to
    // the first terminator would lose.
    BSTR copy = SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text));
    if (copy == nullptr) return E_OUTOFMEMORY;
    *static_cast<BSTR*>(to) = copy;
  } else if ((array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) != 0) {
    IUnknown* object = static_cast<IUnknown*>(const_cast<void*>(from));
    if (object != nullptr) object->AddRef();
    *static_cast<IUnknown**>(to) = object;
  } else if ((array->fFeatures & FADF_VARIANT) != 0) {
    // VariantCopy clears its destination first, so the destination has to be a valid empty
    // VARIANT.
    VariantInit(static_cast<VARIANT*>(to));
    return VariantCopy(static_cast<VARIANT*>(to), static_cast<const VARIANT*>(from));
  } else {
    std::memcpy(to, from, array->cbElements);
  }
  return S_OK;
}

// The value of the element at `element` in the form CopyInto takes.
const void* Source(const SAFEARRAY* array, const void* element) {
  // Texts and interfaces are stored as pointers, so the slot is read once to get the pointer
  // itself. SafeArrayPutElement does not need this step because its caller already passes the
  // pointer.
  if ((array->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH)) != 0) {
    return *static_cast<void* const*>(element);
  }
  return element;
}

SAFEARRAY* AllocateDescriptor(UINT dims) {
  // SAFEARRAY already contains one bound, hence dims - 1 more. With dims = 0 the unsigned
  // subtraction would wrap, so callers rule that out first. calloc leaves the lock count at 0 and
  // the data pointer null.
  const size_t size = kPrefix + sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND);
  char* block = static_cast<char*>(std::calloc(1, size));
  return block == nullptr ? nullptr : reinterpret_cast<SAFEARRAY*>(block + kPrefix);
}

void FreeDescriptor(SAFEARRAY* array) { std::free(reinterpret_cast<char*>(array) - kPrefix); }

// Each index is taken relative to its lower bound and weighted by the sizes of the dimensions
// before it. With 3 elements from 1 and then 4 from 0, the indexes {2, 3} give 1 * 1 + 3 * 3 = 10,
// which is byte 40 for 4-byte elements.
HRESULT ElementAddress(SAFEARRAY* array, const LONG* indexes, void** element) {
  if (array == nullptr || indexes == nullptr || element == nullptr) return E_INVALIDARG;
  if (array->cDims == 0) return DISP_E_BADINDEX;
  size_t offset = 0;
  size_t stride = 1;
  for (UINT dim = 1; dim <= array->cDims; ++dim) {
    const SAFEARRAYBOUND& bound = Bound(array, dim);
    // The difference is formed in 64 bits because it can leave the 32-bit range: 2147483647 - (-1)
    // is 2147483648. A dimension without elements rejects every index, so the null data pointer of
    // an empty array is not used.
    const std::int64_t at = std::int64_t{indexes[dim - 1]} - bound.lLbound;
    if (at < 0 || at >= std::int64_t{bound.cElements}) return DISP_E_BADINDEX;
    offset += static_cast<size_t>(at) * stride;
    stride *= bound.cElements;
  }
  *element = static_cast<char*>(array->pvData) + offset * array->cbElements;
  return S_OK;
}

}  // namespace
}  // namespace vantry::com

extern "C" {

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
  using namespace vantry::com;
  USHORT features = 0;
  const ULONG size = ElementSize(vt, &features);
  // cDims is a USHORT, so more than 0xFFFF dimensions would be cut off when stored. Checking here
  // also protects the subtraction in AllocateDescriptor.
  if (size == 0 || dims == 0 || dims > 0xFFFF || bounds == nullptr) return nullptr;
  SAFEARRAY* array = AllocateDescriptor(dims);
  if (array == nullptr) return nullptr;
  array->cDims = static_cast<USHORT>(dims);
  array->fFeatures = features;
  array->cbElements = size;
  *StoredType(array) = vt;
  // The caller lists the first dimension first and the descriptor keeps it last: with three
  // dimensions bounds[0] goes to rgsabound[2]. Bound relies on this order.
  for (UINT d = 0; d < dims; ++d) array->rgsabound[dims - 1 - d] = bounds[d];
  size_t count = 0;
  if (!ElementCount(array, &count)) {
    FreeDescriptor(array);
    return nullptr;
  }
  // An array without elements is valid and keeps a null data pointer. Otherwise the zeroed memory
  // makes every element a null pointer, an empty VARIANT or 0.
  if (count > 0) {
    array->pvData = std::calloc(count, size);
    if (array->pvData == nullptr) {
      FreeDescriptor(array);
      return nullptr;
    }
  }
  return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lower, ULONG count) {
  SAFEARRAYBOUND bound{count, lower};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  using namespace vantry::com;
  if (array == nullptr) return S_OK;
  // A lock means that someone may still hold a pointer into the data, so nothing is released until
  // the count is back to 0.
  if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  size_t count = 0;
  if (array->pvData != nullptr && ElementCount(array, &count) && (array->fFeatures & kTypeFlags)) {
    char* data = static_cast<char*>(array->pvData);
    for (size_t i = 0; i < count; ++i) ClearElement(array, data + i * array->cbElements);
  }
  // For foreign memory the call ends with the elements cleared and both the data and the
  // descriptor left to their owner.
  if ((array->fFeatures & kForeignMemory) == 0) {
    std::free(array->pvData);
    FreeDescriptor(array);
  }
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array == nullptr ? 0 : array->cDims; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array == nullptr ? 0 : array->cbElements; }

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  using namespace vantry::com;
  if (array == nullptr || vt == nullptr) return E_INVALIDARG;
  // The stored type is preferred because it is exact. The feature flags can stand in for it for
  // pointer and VARIANT elements, but plain numbers carry no flag and give DISP_E_BADVARTYPE.
  if ((array->fFeatures & FADF_HAVEVARTYPE) != 0) {
    *vt = static_cast<VARTYPE>(*StoredType(array));
  } else if ((array->fFeatures & FADF_BSTR) != 0) {
    *vt = VT_BSTR;
  } else if ((array->fFeatures & FADF_UNKNOWN) != 0) {
    *vt = VT_UNKNOWN;
  } else if ((array->fFeatures & FADF_DISPATCH) != 0) {
    *vt = VT_DISPATCH;
  } else if ((array->fFeatures & FADF_VARIANT) != 0) {
    *vt = VT_VARIANT;
  } else {
    return DISP_E_BADVARTYPE;
  }
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  using namespace vantry::com;
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dim == 0 || dim > array->cDims) return DISP_E_BADINDEX;
  *bound = Bound(array, dim).lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  using namespace vantry::com;
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dim == 0 || dim > array->cDims) return DISP_E_BADINDEX;
  // The upper bound is inclusive: 3 elements from 1 end at 3, and an empty dimension from 0 ends
  // at -1. The sum uses 64 bits so that a negative lower bound is not converted to unsigned.
  const SAFEARRAYBOUND& b = Bound(array, dim);
  *bound = static_cast<LONG>(std::int64_t{b.lLbound} + b.cElements - 1);
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  // One more lock would wrap the count to 0, and SafeArrayDestroy would then take the array for
  // unlocked.
  if (array->cLocks == std::numeric_limits<ULONG>::max()) return E_UNEXPECTED;
  ++array->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, PVOID* data) {
  if (array == nullptr || data == nullptr) return E_INVALIDARG;
  // The lock taken here stays in place on success, so each successful call needs a matching
  // SafeArrayUnaccessData before the array can be destroyed.
  const HRESULT locked = SafeArrayLock(array);
  if (FAILED(locked)) return locked;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, LONG* indexes, PVOID* element) {
  return vantry::com::ElementAddress(array, indexes, element);
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indexes, PVOID value) {
  using namespace vantry::com;
  if (value == nullptr) return E_INVALIDARG;
  void* element = nullptr;
  const HRESULT found = ElementAddress(array, indexes, &element);
  if (FAILED(found)) return found;
  // CopyInto returns early for a null text without writing, so the zeroing is what makes the
  // caller receive null. Whatever `value` held before is overwritten, not released.
  if ((array->fFeatures & kTypeFlags) != 0) std::memset(value, 0, array->cbElements);
  return CopyInto(array, Source(array, element), value);
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indexes, PVOID value) {
  using namespace vantry::com;
  void* element = nullptr;
  const HRESULT found = ElementAddress(array, indexes, &element);
  if (FAILED(found)) return found;
  // For texts and interfaces `value` is the pointer to store, so null is a legal element. For
  // other types it is an address that must be read.
  const bool by_address = (array->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH)) == 0;
  if (value == nullptr && by_address) return E_INVALIDARG;
  // Copied aside first: on failure the old element stays, and `value` may be that element.
  alignas(VARIANT) unsigned char copy[sizeof(VARIANT)] = {};
  if (array->cbElements > sizeof copy) return E_INVALIDARG;
  const HRESULT copied = CopyInto(array, value, copy);
  if (FAILED(copied)) return copied;
  ClearElement(array, element);
  // The bytes move into the element together with what they own, so the local copy must not be
  // cleared afterwards.
  std::memcpy(element, copy, array->cbElements);
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) {
  using namespace vantry::com;
  if (copy == nullptr) return E_INVALIDARG;
  *copy = nullptr;
  if (array == nullptr) return S_OK;
  if (array->cDims == 0) return E_INVALIDARG;
  size_t count = 0;
  if (!ElementCount(array, &count)) return E_OUTOFMEMORY;
  SAFEARRAY* result = AllocateDescriptor(array->cDims);
  if (result == nullptr) return E_OUTOFMEMORY;
  result->cDims = array->cDims;
  // Both blocks of the copy come from calloc whatever the source used, so the foreign-memory flags
  // are dropped. Otherwise SafeArrayDestroy would not free them.
  result->fFeatures = static_cast<USHORT>(array->fFeatures & ~kForeignMemory);
  result->cbElements = array->cbElements;
  std::memcpy(result->rgsabound, array->rgsabound, array->cDims * sizeof(SAFEARRAYBOUND));
  // The element type or interface identifier before the descriptor, where the array has one.
  if ((array->fFeatures & (FADF_HAVEVARTYPE | FADF_HAVEIID)) != 0) {
    std::memcpy(reinterpret_cast<char*>(result) - kPrefix, reinterpret_cast<char*>(array) - kPrefix,
                kPrefix);
  }
  if (count > 0) {
    result->pvData = std::calloc(count, array->cbElements);
    if (result->pvData == nullptr) {
      FreeDescriptor(result);
      return E_OUTOFMEMORY;
    }
  }
  const char* from = static_cast<const char*>(array->pvData);
  char* to = static_cast<char*>(result->pvData);
  for (size_t i = 0; i < count; ++i) {
    const HRESULT copied =
        CopyInto(array, Source(array, from + i * array->cbElements), to + i * array->cbElements);
    if (FAILED(copied)) {
      // Elements not yet reached are still zero, and clearing them does nothing, so the normal
      // destroy also works for a half-filled copy.
      SafeArrayDestroy(result);
      return copied;
    }
  }
  *copy = result;
  return S_OK;
}

}  // extern "C"
