// Starts Wine's background processes (services, the desktop window process) detached from any
// test's output pipes: run once with its standard handles on /dev/null before the tests.
#include <windows.h>

int main() {
  HWND w = CreateWindowExA(0, "STATIC", "warmup", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  if (w) DestroyWindow(w);
  return 0;
}
