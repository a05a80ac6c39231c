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

' The second interface: existence, listing as safe arrays, deletion, batched saves.
Check fresh.HasSetting("App", "Values", "Markup") = True, "HasSetting of a saved key"
Check fresh.HasSetting("App", "Values", "Nothing") = False, "HasSetting of a missing key"
Dim all
all = fresh.GetAllSettings("App", "Values")
Check UBound(all, 1) = 3 And UBound(all, 2) = 1, "GetAllSettings gives 4 rows by 2 columns"
Check all(0, 0) = "spaces" And all(0, 1) = values(0), "GetAllSettings' first row"
Dim none
none = fresh.GetAllSettings("App", "NoSuchSection")
Check UBound(none, 1) = -1, "GetAllSettings of a missing section has no rows"
Dim apps
apps = fresh.GetApplications()
Check UBound(apps) = 0 And apps(0) = "app", "GetApplications lists app"
fresh.AutoSave = False
fresh.SetSetting "App", "Batch", "One", "1"
Check fresh.DeleteSetting("App", "Values", "Spaces") = True, "DeleteSetting of a key"
Dim before
Set before = CreateObject("Vantry.cVantry")
before.OpenXMLFile path, False
Check before.HasSetting("App", "Batch", "One") = False, "with AutoSave off nothing is written"
fresh.Save
Set before = CreateObject("Vantry.cVantry")
before.OpenXMLFile path, False
Check before.GetSetting("App", "Batch", "One") = "1", "Save writes the batch"
Check before.HasSetting("App", "Values", "Spaces") = False, "Save writes the deletion"
On Error Resume Next
fresh.SetSetting "App", "Bad Name", "Key", "x"
Check Err.Number <> 0 And Err.Description <> "", "SetSetting refuses a bad name with a reason"
Err.Clear
On Error GoTo 0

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
