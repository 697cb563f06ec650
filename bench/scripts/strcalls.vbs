' String functions on a 1 KB text: n rounds of concatenation, Mid, Replace and InStr.
n = CLng(WScript.Arguments(0))
text = Left(String(103, "x"), 0)
For k = 1 To 103
  text = text & "abcdefghij"
Next
text = Left(text, 1024)
t = Timer
i = 0
total = 0
While i < n
  a = text & "z"
  b = Mid(text, 100, 50)
  c = Replace(text, "abc", "xy")
  total = total + InStr(500, text, "j") + Len(b)
  i = i + 4
Wend
If total <> (n / 4) * 550 Then WScript.Echo "wrong total"
d = Timer - t
If d < 0 Then d = d + 86400   ' Timer starts again from 0 at midnight
WScript.Echo Round(d * 1000)
