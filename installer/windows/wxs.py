#!/usr/bin/env python3
"""Writes the WiX source of one architecture's installer from what DllRegisterServer wrote.

Usage: wxs.py ARCH FOLDER ADDED VANTRY_DLL VANTRY_BASE_DLL > vantry.wxs
  ARCH     x86 or x64 (the product's version is wixl's variable Version: wixl -D Version=1.0.0)
  FOLDER   the Windows folder the captured registration was made from (its text is replaced by
           the install folder, and FOLDER\\Vantry.dll by the installed file)
  ADDED    the registry lines the registration added (wine-run --registry form)
The registration becomes the package's own Registry table: the installer writes and removes
every key itself, so nothing runs the module at install or uninstall time. The keys are given
below HKCR, which a package for the machine writes to HKLM\Software\Classes in the component's
registry view (given below HKLM, Wine's installer writes a 32-bit component's keys below
Wow6432Node by name, even those of the part both views share). Each component takes its
package's view: a 32-bit component of the x64 package would, under Wine, again write the shared
keys below Wow6432Node. Keys of the view the
two architectures share (everything below the classes root but CLSID and Interface) that name
no file of the package go in a component both packages hold under one identifier, so the
installer keeps them while either package is installed (it counts a component's products).
"""
import re
import sys
from xml.sax.saxutils import quoteattr

# Generated once; never change them: they tie versions of one package together (upgrade code)
# and one package's keys across versions (component identifiers).
UPGRADE_CODE = {"x86": "{92CDCA67-4A67-4BD6-918C-D8C67772BB20}",
                "x64": "{B672E226-F944-4921-8835-5A651F51BD2E}"}
REGISTRATION_COMPONENT = {"x86": "{9DE83F16-D76C-4A8A-9CB4-7C546A36727F}",
                          "x64": "{D23CD822-4966-43A3-B0A8-35818D542EEA}"}
SHARED_COMPONENT = "{12E5080F-403C-4B82-81E4-FB2194C8B59E}"

CLASSES = "Software\\Classes\\"
WOW = CLASSES + "Wow6432Node\\"
REDIRECTED = ("CLSID\\", "Interface\\")  # the keys each view has apart


def fail(message):
    sys.exit("wxs.py: " + message)


def unescape(text):
    """A string of Wine's registry files without its quotes' escapes."""
    out, i = [], 0
    simple = {"\\": "\\", '"': '"', "n": "\n", "r": "\r", "t": "\t"}
    while i < len(text):
        if text[i] != "\\":
            out.append(text[i])
            i += 1
        elif i + 1 < len(text) and text[i + 1] in simple:
            out.append(simple[text[i + 1]])
            i += 2
        else:
            fail("unsupported escape in %r" % text)
    return "".join(out)


def parse(lines):
    """(key below HKLM, value name or "" for the default, text) for every value added to the
    machine's classes root."""
    values = []
    for line in lines:
        m = re.fullmatch(r"(HKLM|HKCU) \[(.*?)\](.*)", line)
        if m is None:
            fail("unexpected line: " + line)
        hive, key, rest = m.group(1), unescape(m.group(2)), m.group(3)
        if not key.startswith(CLASSES):
            continue  # Wine's own bookkeeping and its programs' settings
        if hive == "HKCU":
            fail("the registration wrote to the user's classes: " + line)
        if rest == "":
            continue  # a key alone: the installer makes the keys its values need
        m = re.fullmatch(r' (@|"(?:[^"\\]|\\.)*")="((?:[^"\\]|\\.)*)"', rest)
        if m is None:
            fail("a value that is not text: " + line)
        name, data = m.group(1), m.group(2)
        values.append((key, "" if name == "@" else unescape(name[1:-1]), unescape(data)))
    return values


def in_view(values, arch):
    """The values as the module's own view sees them, below the classes root. Wine writes the
    Interface keys to both views; a 64-bit package takes the 64-bit view, a 32-bit one the
    32-bit view (Wow6432Node) and the shared keys."""
    wow = {(k[len(WOW):], n): d for k, n, d in values if k.startswith(WOW)}
    plain = {(k[len(CLASSES):], n): d for k, n, d in values if not k.startswith(WOW)}
    if arch == "x64":
        return plain
    view = dict(wow)
    for (key, name), data in plain.items():
        if (key, name) not in wow and not key.startswith(REDIRECTED):
            view[(key, name)] = data
    return view


def formatted(text, folder):
    """`text` as a formatted field of the Registry table, the capture's folder replaced."""
    if text.startswith("#"):
        fail("a value starting with '#' would be read as a number: " + text)
    text = re.sub(r"[\[\]]", lambda m: "[\\" + m.group(0) + "]", text)
    for file_id in ("Vantry.dll", "VantryBase.dll"):
        text = replace_ignoring_case(text, folder + "\\" + file_id, "[#" + file_id + "]")
    text = replace_ignoring_case(text, folder, "[INSTALLDIR]")
    if folder.lower() in text.lower():
        fail("the capture's folder is left in " + text)
    return text


def replace_ignoring_case(text, old, new):
    return re.sub(re.escape(old), lambda m: new, text, flags=re.IGNORECASE)


def registry_elements(entries, indent):
    out = []
    for i, ((key, name), data) in enumerate(sorted(entries.items())):
        attrs = 'Root="HKCR" Key=%s' % quoteattr(key)
        if name:
            attrs += " Name=%s" % quoteattr(name)
        attrs += ' Type="string" Value=%s' % quoteattr(data)
        if i == 0:
            attrs += ' KeyPath="yes"'
        out.append(indent + "<RegistryValue %s/>" % attrs)
    return "\n".join(out)


def main():
    if len(sys.argv) != 6:
        fail("usage: wxs.py ARCH FOLDER ADDED VANTRY_DLL VANTRY_BASE_DLL")
    arch, folder, added, vantry, base = sys.argv[1:]
    if arch not in UPGRADE_CODE:
        fail("unknown architecture " + arch)
    with open(added, encoding="utf-8") as f:
        view = in_view(parse([line.rstrip("\n") for line in f if line.strip()]), arch)
    own, shared = {}, {}
    for (key, name), data in view.items():
        text = formatted(data, folder)
        bucket = own if key.startswith(REDIRECTED) or "[#" in text else shared
        bucket[(key, name)] = text
    if not own:
        fail("the capture holds no registration of the class")
    win64 = ' Win64="yes"' if arch == "x64" else ""
    bits = "64" if arch == "x64" else "32"
    program_files = "ProgramFiles64Folder" if arch == "x64" else "ProgramFilesFolder"
    files = "\n".join(
        '          <Component Id="%s" Guid="*"%s>\n'
        '            <File Id="%s" Name="%s" Source=%s KeyPath="yes"/>\n'
        "          </Component>" % (name.replace(".", "_"), win64, name, name, quoteattr(source))
        for name, source in (("Vantry.dll", vantry), ("VantryBase.dll", base)))
    print(f"""<?xml version="1.0" encoding="utf-8"?>
<!-- Generated by installer/windows/wxs.py from the keys Vantry.dll's DllRegisterServer wrote. -->
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Vantry ({bits}-bit)" Language="1033" Version="$(var.Version)"
           Manufacturer="Vantry" UpgradeCode="{UPGRADE_CODE[arch]}">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"
             Description="Vantry settings store component ({bits}-bit)"/>
    <MajorUpgrade DowngradeErrorMessage="A newer version of Vantry ({bits}-bit) is already installed."/>
    <Media Id="1" Cabinet="vantry.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="{program_files}">
        <Directory Id="INSTALLDIR" Name="Vantry">
{files}
          <Component Id="Registration" Guid="{REGISTRATION_COMPONENT[arch]}"{win64}>
{registry_elements(own, "            ")}
          </Component>
          <Component Id="SharedRegistration" Guid="{SHARED_COMPONENT}"{win64}>
{registry_elements(shared, "            ")}
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Complete" Level="1">
      <ComponentRef Id="Vantry_dll"/>
      <ComponentRef Id="VantryBase_dll"/>
      <ComponentRef Id="Registration"/>
      <ComponentRef Id="SharedRegistration"/>
    </Feature>
  </Product>
</Wix>""")


if __name__ == "__main__":
    main()
