// One Windows writer of tests/windows/mixed-writers, run by the platform's script host:
//   cscript //nologo mixed_writer.js FILE NAME COUNT
// Sets COUNT keys NAME_0 ... of section "mixed" with raising calls, each through a new object
// that opens FILE (creating it when missing), and prints "ACK key" or "FAIL key number text"
// for each; the last line, "RESULT: N ok M failed", shows the script ran to its end.
var path = WScript.Arguments(0), name = WScript.Arguments(1), count = +WScript.Arguments(2);
var ok = 0, failed = 0;
for (var i = 0; i < count; i++) {
  try {
    var store = new ActiveXObject("Vantry.cVantry");
    store.OpenXMLFile(path);
    store.SetSetting("app", "mixed", name + "_" + i, "v" + i);
    WScript.Echo("ACK " + name + "_" + i);
    ok++;
  } catch (e) {
    WScript.Echo("FAIL " + name + "_" + i + " " + e.number + " " + e.description);
    failed++;
  }
}
WScript.Echo("RESULT: " + ok + " ok " + failed + " failed");
