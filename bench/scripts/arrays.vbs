' An array filled element by element, then summed (up to a million elements: this engine's ReDim
' of a global array fails).
Dim a(999999)
n = CLng(WScript.Arguments(0))
t = Timer
i = 0
While i < n
  a(i) = i Mod 1000
  i = i + 1
Wend
sum = 0
i = 0
While i < n
  sum = sum + a(i)
  i = i + 1
Wend
If sum <> (n \ 1000) * 499500 Then WScript.Echo "wrong sum"
d = Timer - t
If d < 0 Then d = d + 86400   ' Timer starts again from 0 at midnight
WScript.Echo Round(d * 1000)
