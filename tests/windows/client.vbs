' A late-binding client of Vantry.cVantry in VBScript, run by the platform's script host:
'   cscript //nologo client.vbs FOLDER
' FOLDER (a Windows path) holds malformed.xml; the settings files are made there. Wine's script
' host reports no script errors, so the last line, "RESULT: N failure(s)", is the verdict.
Option Explicit
Dim failures, folder
failures = 0
folder = WScript.Arguments(0)

Sub Check(ok, what)
  If Not ok Then
    failures = failures + 1
    WScript.Echo "FAILED: " & what
  End If
End Sub

Dim store, path
Set store = CreateObject("Vantry.cVantry")
path = folder & "\settings.xml"
Check store.OpenXMLFile(path) = True, "OpenXMLFile with a_bCreate omitted creates the file"
Check store.GetSetting("App", "Sec", "Missing") = "", "GetSetting with a_sDefault omitted"
Check store.GetSetting("App", "Sec", "Missing", "fallback") = "fallback", "GetSetting's default"

' Values that must come back exactly: spaces, markup, line ends, text beyond ASCII.
Dim names, values, i
names = Array("Spaces", "Markup", "Lines", "Latin")
values = Array("  two  spaces  ", "<a href=""x"">&amp; 'q'</a> ]]>", _
               "one" & vbCrLf & "two" & vbLf & "three" & vbCr, _
               "caf" & Chr(233) & " " & Chr(252) & "ber " & Chr(128))
For i = 0 To 3
  store.SaveSetting "App", "Values", names(i), values(i)
Next
For i = 0 To 3
  Check store.GetSetting("app", "values", names(i)) = values(i), "round trip of " & names(i)
Next

Dim fresh
Set fresh = WScript.CreateObject("Vantry.cVantry")
Check fresh.OpenXMLFile(path, False) = True, "a fresh object opens the saved file"
For i = 0 To 3
  Check fresh.GetSetting("APP", "VALUES", names(i)) = values(i), "fresh read of " & names(i)
Next

' Failures of OpenXMLFile reach the caller through the error information.
Dim closed
Set closed = CreateObject("Vantry.cVantry")
Check closed.GetSetting("App", "Sec", "Key", "x") = "", "GetSetting on a Closed instance"
On Error Resume Next
closed.OpenXMLFile folder & "\missing.xml", False
Check Err.Number = 53, "a missing file without create gives 53, not " & Err.Number
Check Err.Source <> "", "the missing file's error has a Source"
Check Err.Description = "File not found", "its Description: " & Err.Description
Err.Clear
closed.OpenXMLFile folder & "\malformed.xml", False
Check Err.Number <> 0, "a malformed file fails"
Check Err.Source = "XMLFilename", "a malformed file's Source: " & Err.Source
Err.Clear
On Error GoTo 0
Check closed.GetSetting("App", "Sec", "Key") = "", "a failed open leaves the instance Closed"

WScript.Echo "RESULT: " & failures & " failure(s)"
WScript.Quit failures
