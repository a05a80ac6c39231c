// Identifiers of the XML document object's interfaces that mingw-w64's libuuid lacks. Part of
// platform/xml/msxml; constants only.
#pragma once

#include <guiddef.h>

namespace vantry::xml::msxml {

inline constexpr GUID kIidXmlDomDocument2 = {
    0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
inline constexpr GUID kIidXmlDomElement = {
    0x2933BF86, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

}  // namespace vantry::xml::msxml
