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
WScript.Echo Round((Timer - t) * 1000)
