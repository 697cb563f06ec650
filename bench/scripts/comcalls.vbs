' COM member calls: a Dictionary's Item written and read n times each, over ten keys.
n = CLng(WScript.Arguments(0))
Set d = CreateObject("Scripting.Dictionary")
t = Timer
i = 0
sum = 0
While i < n
  k = i Mod 10
  d.Item(k) = i
  sum = sum + d.Item(k)
  i = i + 1
Wend
If sum <> n * (n - 1) / 2 Then WScript.Echo "wrong sum"
d = Timer - t
If d < 0 Then d = d + 86400   ' Timer starts again from 0 at midnight
WScript.Echo Round(d * 1000)
