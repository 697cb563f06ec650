' fib(20) through a user function, as many times as the argument says.
Function fib(n)
  If n < 2 Then
    fib = n
  Else
    fib = fib(n - 1) + fib(n - 2)
  End If
End Function
t = Timer
For r = 1 To CLng(WScript.Arguments(0))
  f = fib(20)
Next
d = Timer - t
If d < 0 Then d = d + 86400   ' Timer starts again from 0 at midnight
WScript.Echo Round(d * 1000)
