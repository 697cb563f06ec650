' A text built one character at a time.
n = CLng(WScript.Arguments(0))
t = Timer
s = ""
i = 0
While i < n
  s = s & "x"
  i = i + 1
Wend
If Len(s) <> n Then WScript.Echo "wrong length"
WScript.Echo Round((Timer - t) * 1000)
