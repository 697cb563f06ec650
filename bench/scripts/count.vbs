' The counting loop: two statements and a While test per iteration.
n = CLng(WScript.Arguments(0))
t = Timer
i = 0
k = 0
While i < n
  i = i + 1
  k = k + 2
Wend
WScript.Echo Round((Timer - t) * 1000)
