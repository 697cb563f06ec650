' The counting loop: two statements and a While test per iteration.
n = CLng(WScript.Arguments(0))
t = Timer
i = 0
k = 0
While i < n
  i = i + 1
  k = k + 2
Wend
d = Timer - t
If d < 0 Then d = d + 86400   ' Timer starts again from 0 at midnight
WScript.Echo Round(d * 1000)
