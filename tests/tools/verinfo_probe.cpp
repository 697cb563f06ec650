// A DLL that holds nothing but a version resource of known texts, for the version-information tests.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
