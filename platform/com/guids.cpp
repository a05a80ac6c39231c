// The well-known interface identifiers exported by the runtime, with the platform's values.
// Part of platform/com; constant data.
#include <cstdint>

#include "vantry/com_interfaces.h"
#include "vantry/com_typelib.h"

namespace {

constexpr GUID StandardIid(std::uint32_t data1) {
  return {data1, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
}

}  // namespace

extern "C" {
const IID IID_IUnknown = StandardIid(0x00000000);
const IID IID_IClassFactory = StandardIid(0x00000001);
const IID IID_IDispatch = StandardIid(0x00020400);
const IID IID_ITypeInfo = StandardIid(0x00020401);
const IID IID_ITypeLib = StandardIid(0x00020402);
const IID IID_IErrorInfo = {
    0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_ICreateErrorInfo = {
    0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_ISupportErrorInfo = {
    0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
}
