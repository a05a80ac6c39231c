// A late-binding client of Vantry.cVantry in JScript, run by the platform's script host:
//   cscript //nologo client.js FOLDER
// The settings file is made in FOLDER (a Windows path); the last line, "RESULT: N failure(s)",
// is the verdict (Wine's script host reports no script errors).
var failures = 0;
function check(ok, what) {
  if (!ok) {
    failures++;
    WScript.Echo("FAILED: " + what);
  }
}

var folder = WScript.Arguments(0);
var path = folder + "\\jscript.xml";
var store = new ActiveXObject("Vantry.cVantry");
check(store.OpenXMLFile(path) === true, "OpenXMLFile with a_bCreate omitted creates the file");

// Text beyond Latin-1 and beyond the 16-bit plane (a surrogate pair).
var text = "\u4e2d\u6587 \u03a9mega \ud83d\ude00 \u00e9";
store.SaveSetting("App", "Sec", "Unicode", text);
check(store.GetSetting("APP", "SEC", "unicode") === text, "round trip of non-ASCII text");
check(store.GetSetting("App", "Sec", "Missing") === "", "GetSetting with a_sDefault omitted");

var fresh = new ActiveXObject("Vantry.cVantry");
check(fresh.OpenXMLFile(path, false) === true, "a fresh object opens the saved file");
check(fresh.GetSetting("app", "sec", "unicode") === text, "fresh read of non-ASCII text");

var other = new ActiveXObject("Vantry.cVantry");
try {
  other.OpenXMLFile(folder + "\\missing.xml", false);
  check(false, "a missing file without create must fail");
} catch (e) {
  check(e.number === -2146828235, "a missing file gives 0x800A0035, not " + e.number);
  check(e.description === "File not found", "its description: " + e.description);
}
check(other.GetSetting("App", "Sec", "Unicode") === "", "a failed open leaves the instance Closed");

WScript.Echo("RESULT: " + failures + " failure(s)");
WScript.Quit(failures);
