' A text built one character at a time, forty times over.
n = CLng(WScript.Arguments(0))
t = Timer
For r = 1 To 40
  s = ""
  i = 0
  While i < n
    s = s & "x"
    i = i + 1
  Wend
  If Len(s) <> n Then WScript.Echo "wrong length"
Next
d = Timer - t
If d < 0 Then d = d + 86400   ' Timer starts again from 0 at midnight
WScript.Echo Round(d * 1000)
