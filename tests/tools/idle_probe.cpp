// A program that only waits (a minute, or the milliseconds given), without a window: the process
// tests run copies of it under names of their own.
#include <windows.h>
#include <cstdlib>

int main(int argc, char **argv) {
  Sleep(argc > 1 ? DWORD(atol(argv[1])) : 60000);
  return 0;
}
