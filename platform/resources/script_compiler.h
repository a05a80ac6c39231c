// Compiles a resource script into the resource blob that vantry_add_resources places in a
// module's resource section. Part of platform/resources, used by the host tool vantry_rescomp.
// No state: thread-safe.
//
// The script is UTF-8 text in the form the Windows build's resource compiler reads, so that one
// script serves both builds (comments are "//": there "#" lines are preprocessor directives):
//   LANGUAGE <primary>, <sub>                                  language of the blocks below
//                                                              (default 9, 1: 1033)
//   STRINGTABLE BEGIN <id>, "text" ["more" ...] ... END        one STRING resource per id
//   <id> VERSIONINFO FILEVERSION 1,0,0,0 PRODUCTVERSION 1,0,0,0 [FILEFLAGSMASK n] [FILEFLAGS n]
//     [FILEOS n] FILETYPE 2 (DLL; 1 APP) [FILESUBTYPE n]       one VERSION resource
//   BEGIN BLOCK "StringFileInfo" BEGIN BLOCK "040904B0" BEGIN VALUE "key", "value" ... END END
//     BLOCK "VarFileInfo" BEGIN VALUE "Translation", 0x409, 1200 END END
//   <id> TYPELIB "file.tlb"                                    the file's bytes, as they are
// Braces may stand for BEGIN and END, commas separate like blanks.
// Numbers are decimal or 0x hex; ids 32-bit, languages 16-bit. Texts stay on one line, take the
// escapes of script_lexer.h and adjacent texts are joined. Relative file names are taken from
// the script's folder (a configured script can use absolute ones).
#pragma once

#include <string>
#include <string_view>

namespace vantry::resources {

// The blob for `script`, the text of the script file `script_path` (named in messages; relative
// paths of embedded files are taken from its folder). Raises kInvalidProcedureCall with
// "<script_path>:<line>: <what>" for the first error: bad syntax, a number out of range, a
// resource declared twice, a VERSIONINFO missing a statement, or an embedded file that cannot be
// read (then with the errno's text).
std::string CompileScript(std::string_view script, const std::string& script_path);

}  // namespace vantry::resources
