// Module entry point of KVRUN64I.dll; the exports themselves live in the core library.
#include "engine/context.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID) {
  SetLibraryInstance(instance);
  return TRUE;
}
