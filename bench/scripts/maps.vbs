' A map: n keys inserted, then each looked up, five times over.
n = CLng(WScript.Arguments(0))
t = Timer
For r = 1 To 5
  Set m = CreateObject("Scripting.Dictionary")
  m.CompareMode = 1
  i = 0
  While i < n
    m("k" & i) = i
    i = i + 1
  Wend
  sum = 0
  i = 0
  While i < n
    sum = sum + m("k" & i)
    i = i + 1
  Wend
  If sum <> n * (n - 1) / 2 Then WScript.Echo "wrong sum"
Next
d = Timer - t
If d < 0 Then d = d + 86400   ' Timer starts again from 0 at midnight
WScript.Echo Round(d * 1000)
