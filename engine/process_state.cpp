/*
 * Keeps process-wide state in file-local globals behind small accessors: Windows version facts, a
 * byte permutation, the module handle and text buffers. ReadOsFacts and BuildScramblePermutation
 * must run before the facts and the permutation mean anything. ScrambleBuffer uses the
 * permutation's forward half and UnscrambleByte its inverse, so rebuilding it makes bytes
 * scrambled earlier unreadable.
 */
#include "engine/process_state.h"
#include <cstdlib>

namespace {
OsFacts g_os;
ScrambleTable g_scramble;
bool g_classesRegistered = false;
char g_menuPopup[200], g_menuItem[200];
char *g_textWorkArea = nullptr;
HINSTANCE g_instance = nullptr;
}  // namespace

// Until a handle is set, this falls back to the module of the process's executable.
HINSTANCE LibraryInstance() { return g_instance ? g_instance : GetModuleHandleA(nullptr); }
void SetLibraryInstance(HINSTANCE h) { g_instance = h; }

const OsFacts &Os() { return g_os; }

void ReadOsFacts() {
  g_os = {};
  OSVERSIONINFOA v = {};
  v.dwOSVersionInfoSize = sizeof v;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  GetVersionExA(&v);
#pragma GCC diagnostic pop
  g_os.major = v.dwMajorVersion;
  g_os.minor = v.dwMinorVersion;
  // Folds the version into one comparable number: 6.1 gives 601.
  DWORD mm = v.dwMajorVersion * 100 + v.dwMinorVersion;
  if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    g_os.win9x = true;
    g_os.newShell = true;
    if (mm == 400) {
      g_os.win95 = true;
      // Windows 9x repeats the version in the build number's high word, so only the low word is
      // compared.
      g_os.win95Early = LOWORD(v.dwBuildNumber) < 1001;
    }
    g_os.win98 = mm == 410;
    g_os.winMe = mm == 490;
    g_os.win98OrMe = g_os.win98 || g_os.winMe;
  } else if (v.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    g_os.nt = true;
    g_os.newShell = v.dwMajorVersion >= 4;
    g_os.nt5 = mm >= 500;
    g_os.nt51 = mm >= 501;
    g_os.nt6 = mm >= 600;
    g_os.nt61 = mm >= 601;
    g_os.nt62 = mm >= 602;
    g_os.nt63 = mm >= 603;
    g_os.major7 = v.dwMajorVersion >= 7;
  }
  CPINFOEXA cp;
  // The && order matters: cp is read only once GetCPInfoExA has filled it.
  g_os.dbcs = GetSystemMetrics(SM_DBCSENABLED) && GetCPInfoExA(CP_ACP, 0, &cp) && cp.MaxCharSize > 1;
  if (g_os.nt5) {
    using Fn = BOOL(WINAPI *)(HANDLE, PBOOL);
    // Looked up at run time because not every NT 5 system exports it; without it wow64 stays
    // false.
    if (auto fn = reinterpret_cast<Fn>(GetProcAddress(GetModuleHandleA("KERNEL32"), "IsWow64Process"))) {
      BOOL w = FALSE;
      if (fn(GetCurrentProcess(), &w)) g_os.wow64 = w != FALSE;
    }
  }
}

ScrambleTable &Scramble() { return g_scramble; }

void BuildScramblePermutation() {
  for (auto &b : g_scramble.inv) b = 255;
  for (int i = 0; i < 256; ++i) {
    int r = rand() % (256 - i);
    // The r-th value still free (255 marks free; only the last draw assigns index 255).
    for (int v = 0; v < 256; ++v) {
      // r drops only on free values, since && skips the decrement for taken ones.
      if (g_scramble.inv[v] == 255 && r-- == 0) {
        g_scramble.fwd[i] = uint8_t(v);
        g_scramble.inv[v] = uint8_t(i);
        break;
      }
    }
  }
}

int ScrambleBuffer(BDS *, uint8_t *buf, uint64_t length) {
  // The position wraps at 256. If fwd[65] is 10, a 65 at position 3 is stored as 10 ^ 3 = 9;
  // undoing it takes 9 ^ 3 = 10, then inv[10] = 65.
  for (uint64_t i = 0; i < length; ++i) buf[i] = g_scramble.fwd[buf[i]] ^ uint8_t(i);
  return 1;
}

bool ClassesRegistered() { return g_classesRegistered; }
void SetClassesRegistered(bool on) { g_classesRegistered = on; }
char *MenuTextPopup() { return g_menuPopup; }
char *MenuTextItem() { return g_menuItem; }
char *TextWorkArea() { return g_textWorkArea; }
// Stores just the pointer; a block set earlier is not freed here.
void SetTextWorkArea(char *p) { g_textWorkArea = p; }
