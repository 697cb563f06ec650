/*
 * Sets up and tears down one script context in phases chosen by the host, all through DoDaDllInit.
 * The host asks for the interface check, then initialisation, the variable table and the string
 * heap, and at the end shutdown. Initialisation clears the whole context block, so it has to come
 * before the two phases that store the host's table and heap pointers in it. Phases after the
 * check hold the context locked while they work. The window classes belong to the process, not to
 * a context: the first initialisation registers them and a shutdown whose count has reached zero
 * removes them.
 */
#include "engine/entry.h"
#include "engine/callback_table.h"
#include "engine/context_defaults.h"
#include "engine/error_numbers.h"
#include "engine/message_pump.h"
#include "engine/messages.h"
#include "engine/process_state.h"
#include "engine/string_heap.h"
#include "engine/shutdown.h"
#include "builtins/system/system.h"
#include "builtins/windows/window_programs.h"
#include "dialogs/dialogs.h"
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

volatile LONG g_busy = 0;

// Serialises DoDaDllInit: a second call waits in steps of 50 ms.
struct BusyGuard {
  // The plain read only decides whether to sleep. Two waiting calls may both see 0, but the
  // exchange lets just one of them turn it into 1; the other goes round again. The flag does not
  // record its owner, so code running under the guard must not enter DoDaDllInit again on the same
  // thread.
  BusyGuard() {
    for (;;) {
      while (g_busy) Sleep(50);
      if (InterlockedCompareExchange(&g_busy, 1, 0) == 0) return;
    }
  }
  ~BusyGuard() { InterlockedDecrement(&g_busy); }
};

// Ties the lock to the block, so the early returns of the phases unlock too. A lock that failed
// leaves ctx null and is not undone.
struct ContextLock {
  HGLOBAL h;
  BDS *ctx;
  explicit ContextLock(HGLOBAL handle) : h(handle), ctx(LockContext(handle)) {}
  ~ContextLock() { if (ctx) UnlockContext(h); }
};

const char *const CLASS_NAMES[4] = {"kv8wcmmn", "kv9wcdlg", "kv0wcdl2", "kv0wcdl3"};
// Records the form in which the fourth class was registered, since UnregisterClasses has to use
// the same one.
bool g_dialog3Wide = false;

// The dialog windows' classes differ in their procedure and name only.
template <class Class>
Class DialogClass(WNDPROC proc, HINSTANCE inst, decltype(Class::lpszClassName) name) {
  Class d = {};
  d.style = CS_HREDRAW | CS_VREDRAW;
  d.lpfnWndProc = proc;
  d.cbWndExtra = 38;
  d.hInstance = inst;
  d.hCursor = LoadCursor(nullptr, IDC_ARROW);
  // Win32 takes a system colour index plus one as a class brush; the addition keeps index 0
  // distinct from a null brush.
  d.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  d.lpszClassName = name;
  return d;
}

bool RegisterClasses() {
  HINSTANCE inst = LibraryInstance();
  WNDCLASSA c = {};
  c.hInstance = inst;
  c.lpfnWndProc = MyMMNotifyProc;
  c.cbWndExtra = 8;
  c.lpszClassName = CLASS_NAMES[0];
  // A class that is already there counts as registered, so one left by an earlier registration
  // does not fail the initialisation.
  auto ok = [](ATOM a) { return a != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS; };
  if (!ok(RegisterClassA(&c))) return false;
  WNDPROC procs[2] = {MyDialogWndProc, MyDialogWndProc2};
  for (int i = 0; i < 2; ++i) {
    WNDCLASSA d = DialogClass<WNDCLASSA>(procs[i], inst, CLASS_NAMES[1 + i]);
    if (!ok(RegisterClassA(&d))) return false;
  }
  if (Os().nt) {
    WNDCLASSW d = DialogClass<WNDCLASSW>(MyDialogWndProc3, inst, L"kv0wcdl3");
    g_dialog3Wide = true;
    return ok(RegisterClassW(&d));
  }
  WNDCLASSA d = DialogClass<WNDCLASSA>(MyDialogWndProc3, inst, CLASS_NAMES[3]);
  return ok(RegisterClassA(&d));
}

void UnregisterClasses() {
  HINSTANCE inst = LibraryInstance();
  for (int i = 0; i < 3; ++i) UnregisterClassA(CLASS_NAMES[i], inst);
  if (g_dialog3Wide) UnregisterClassW(L"kv0wcdl3", inst);
  else UnregisterClassA(CLASS_NAMES[3], inst);
}

int64_t PhaseInit(HGLOBAL h, uint64_t value5, const char *text6) {
  if (!h) return 0;
  ContextLock lock(h);
  BDS *ctx = lock.ctx;
  if (!ctx) return INIT_ANSWER_SLOT_SIZE;
  // The registered flag doubles as the mark of the process's first initialisation. Shutdown clears
  // it along with the classes, after which the next initialisation counts as first again.
  bool first = !ClassesRegistered();
  if (first) ReadOsFacts();
  // The host's block need not be zeroed: start from a clean context, keeping only what a repeated
  // initialisation of the same context may reuse.
  HMODULE video = ctx->VideoLibrary;
  // The four entries travel with the library handle: when the handle is found to be current
  // further down, they are used again without a new lookup.
  FARPROC drawDib[4];
  memcpy(drawDib, ctx->DrawDibEntries, sizeof drawDib);
  int32_t mapSize = ctx->DefaultMapSize;
  memset(ctx, 0, sizeof *ctx);
  ctx->VideoLibrary = video;
  memcpy(ctx->DrawDibEntries, drawDib, sizeof drawDib);
  ctx->DefaultMapSize = mapSize;
  SetContextDefaults(ctx, reinterpret_cast<HINSTANCE>(value5));
  lstrcpynA(ctx->ProductName, text6 ? text6 : "", sizeof ctx->ProductName);
  SeedRandomFromClock();
  if (first) BuildScramblePermutation();
  Sleep(0);
  PumpMessagesFast(ctx);
  if (first) {
    ClearDlgPointTable();
    LoadMyString(ctx, MSG_POPUP_MENU_SUFFIX, MenuTextPopup(), 200);
    LoadMyString(ctx, MSG_MENU_ITEM_SUFFIX, MenuTextItem(), 200);
    // Failing here leaves the registered flag unset, so the next initialisation repeats the
    // first-time steps.
    if (!RegisterClasses()) return 0;
    SetClassesRegistered(true);
    ctx->DefaultMapSize = 64;
  }
  PumpMessagesFast(ctx);
  // These functions are looked up at run time, so the module still loads on a system that lacks
  // one. A missing export gives a null entry, which has to be tested before a call.
  if (Os().nt5) {
    ctx->BlockInputEntry = reinterpret_cast<decltype(ctx->BlockInputEntry)>(
        GetProcAddress(GetModuleHandleA("USER32"), "BlockInput"));
    if (HMODULE adv = GetModuleHandleA("ADVAPI32"))
      ctx->RegDeleteKeyExWEntry = reinterpret_cast<decltype(ctx->RegDeleteKeyExWEntry)>(
          GetProcAddress(adv, "RegDeleteKeyExW"));
    HMODULE k = GetModuleHandleA("KERNEL32");
    ctx->CancelWaitableTimerEntry =
        reinterpret_cast<decltype(ctx->CancelWaitableTimerEntry)>(GetProcAddress(k, "CancelWaitableTimer"));
    ctx->CreateWaitableTimerWEntry =
        reinterpret_cast<decltype(ctx->CreateWaitableTimerWEntry)>(GetProcAddress(k, "CreateWaitableTimerW"));
    ctx->SetWaitableTimerEntry =
        reinterpret_cast<decltype(ctx->SetWaitableTimerEntry)>(GetProcAddress(k, "SetWaitableTimer"));
  }
  // The kept handle may be leftover bytes of an uncleared block, so it counts only when it equals
  // the module loaded now. Then the saved entries still hold, and no second LoadLibrary adds a
  // reference.
  if (ctx->VideoLibrary && GetModuleHandleA("msvfw32.dll") == ctx->VideoLibrary) return INIT_ANSWER_SLOT_SIZE;
  // The error mode applies to the whole process, so the previous value goes back right after the
  // load.
  UINT oldMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
  ctx->VideoLibrary = LoadLibraryA("msvfw32.dll");
  SetErrorMode(oldMode);
  static const char *const drawDibNames[4] = {"DrawDibOpen", "DrawDibRealize", "DrawDibDraw", "DrawDibClose"};
  // The order of the names fixes the index of each entry: 0 open, 1 realize, 2 draw, 3 close.
  // Without the library all four are null.
  for (int i = 0; i < 4; ++i)
    ctx->DrawDibEntries[i] = ctx->VideoLibrary ? GetProcAddress(ctx->VideoLibrary, drawDibNames[i]) : nullptr;
  return INIT_ANSWER_SLOT_SIZE;
}

// Here value3 is the handle of the host's variable table and value5 its capacity in slots, which
// is kept in 16 bits. Initialisation must have run, because the probe window below needs its
// class.
int64_t PhaseVarTable(HWND window, HGLOBAL h, uint64_t value3, uint64_t value5, const char *text6,
                      const char *text7) {
  if (!h) return 0;
  ContextLock lock(h);
  BDS *ctx = lock.ctx;
  if (!ctx) return 0;
  lstrcpynA(ctx->SettingsSection, text6 ? text6 : "", sizeof ctx->SettingsSection);
  lstrcpynA(ctx->SettingsFile, text7 ? text7 : "", sizeof ctx->SettingsFile);
  ctx->VarTableHandle = reinterpret_cast<HGLOBAL>(value3);
  ctx->VarTableCapacity = uint16_t(value5);
  ctx->VarTableUsed = 0;
  ctx->Decimals = -1;
  ctx->ContextHandle = h;
  ctx->HostWindow = window;
  HWND parent = window ? GetParent(window) : nullptr;
  ctx->ScriptWindow = parent ? parent : window;
  VarScope &s = ctx->Scopes[0];
  s.id = 0;
  s.handle = ctx->VarTableHandle;
  // Scope 0 takes the counter's value and moves it on: from 0 it gets serial 0 and the next scope
  // 1. CurrentSerial and CurrentTick repeat the scope's values and must stay equal to them.
  s.serial = ctx->SerialCounter++;
  s.tick = GetTickCount();
  s.capacity = ctx->VarTableCapacity;
  s.used = 0;
  s.mark = NO_SLOT;
  ctx->CurrentScope = 0;
  ctx->CurrentSerial = s.serial;
  ctx->CurrentTick = s.tick;
  auto *table = static_cast<VarSlot *>(GlobalLock(ctx->VarTableHandle));
  if (!table) return 0;
  // Slot 0 becomes an uninitialised placeholder and both used counts go to 1, so it is counted as
  // taken. The other slots are not cleared.
  memset(&table[0], 0, sizeof(VarSlot));
  table[0].value.type = TF_UNINIT;
  table[0].value.i = -1;
  ctx->VarTableUsed = 1;
  s.used = 1;
  GlobalUnlock(ctx->VarTableHandle);
  SetTextWorkArea(ctx->WorkText2);
  // A window that is never shown, created only to learn where Windows puts the bottom edge of a
  // default-sized window. When it cannot be created the field keeps its value.
  HWND probe = CreateWindowExA(0, "kv8wcmmn", "x", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, LibraryInstance(), h);
  if (probe) {
    RECT r;
    GetWindowRect(probe, &r);
    ctx->DefaultWindowBottom = r.bottom;
    DestroyWindow(probe);
  }
  PumpMessagesFast(ctx);
  return 1;
}

int64_t PhaseHeap(HGLOBAL h, uint64_t value3, uint64_t value5, const char *text7) {
  if (!h) return 0;
  ContextLock lock(h);
  BDS *ctx = lock.ctx;
  if (!ctx) return 0;
  // Stored before the test, so a null address also replaces any earlier heap pointer.
  ctx->HeapRegion = ctx->HeapBase = reinterpret_cast<uint8_t *>(value3);
  if (!value3) return 0;
  InitStringHeap(ctx, value5);
  PumpMessagesFast(ctx);
  DWORD n = GetCurrentDirectoryA(SCRATCH_TEXT, ctx->CurrentDirectory);
  // A result of SCRATCH_TEXT or more means the path did not fit. The colon test leaves out network
  // paths, which have no drive letter.
  if (n && n < SCRATCH_TEXT && ctx->CurrentDirectory[1] == ':') {
    // Windows keeps each drive's current directory in a hidden variable: for C:\Work this sets
    // "=C:" to "C:\Work".
    char name[4] = {'=', ctx->CurrentDirectory[0], ':', 0};
    SetEnvironmentVariableA(name, ctx->CurrentDirectory);
  }
  // The parameter carries an address here, not a text. Null, or a first byte of zero, leaves the
  // descriptor unset.
  if (text7 && *text7) ctx->HostHeapDescriptor = reinterpret_cast<uint8_t *>(const_cast<char *>(text7));
  return 1;
}

int64_t PhaseShutdown(HGLOBAL h, uint64_t value5, const char *text7) {
  if (!h) return 0;
  ContextLock lock(h);
  BDS *ctx = lock.ctx;
  if (!ctx) return 0;
  // Stored first, so the teardown works with the callback passed in this call.
  ctx->HostCallback = reinterpret_cast<ParentCallback>(const_cast<char *>(text7));
  ShutdownContext(ctx);
  // value5 is the address of a count. The classes go only when it reads zero, and after
  // ShutdownContext, since Windows refuses to unregister a class that still has windows. A null
  // address keeps them.
  auto *count = reinterpret_cast<const uint64_t *>(value5);
  if (count && *count == 0) {
    UnregisterClasses();
    SetClassesRegistered(false);
  }
  return 1;
}

}  // namespace

// A time of 1000007 and a tick count of 1000 give seed 7. Seed 1 is avoided because it repeats the
// sequence of a generator that was never seeded; a tick count of 0 is replaced to avoid dividing
// by zero.
void SeedRandomFromClock() {
  unsigned seed;
  do {
    DWORD tick = GetTickCount();
    seed = unsigned(time(nullptr) % (tick ? tick : 1));
  } while (seed == 1);
  srand(seed);
}

void SetContextDefaults(BDS *ctx, HINSTANCE hostInstance) {
  ctx->HostInstance = hostInstance;
  ctx->WaitCursor = LoadCursor(nullptr, IDC_WAIT);
  ctx->ArrowCursor = ctx->CurrentCursor = LoadCursor(nullptr, IDC_ARROW);
  // script loading and the statement loop
  InitTempValue(&ctx->LastValue, 0);
  ctx->IncludeMode = 3;
  ctx->SourceFileName[0] = 0;
  // A negative offset means that no statement is current; the error reports test for it before
  // looking up a line.
  ctx->LineOffset = -1;
  ctx->LastLineScript = nullptr;
  ctx->LastLineFunction = NO_SLOT;
  ctx->DefiningUdf = ctx->SkipDefinition = ctx->PendingError = ctx->PumpOptions = 0;
  ctx->FirstLine = 1;
  ctx->Breakable = 0;
  ctx->AssignState = 0;
  // The developers' switch that the tests run a second time with: every statement read from its
  // text, none compiled.
  char compiled[8];
  DWORD n = GetEnvironmentVariableA("QOR_COMPILED_LINES", compiled, sizeof compiled);
  // The length is 0 when the variable is not set and at least 8 when its value does not fit; both
  // leave the switch off and the buffer unread. Case is ignored.
  ctx->CompiledLinesOff = n && n < sizeof compiled && !lstrcmpiA(compiled, "off");
  // error handling
  ctx->CancelHandlerMode = -1;
  ctx->ErrorHandlerMode = 0;
  ctx->CancelHandlerName[0] = ctx->ErrorHandlerName[0] = 0;
  ctx->ForceContinue = ctx->HandlerKind = 0;
  ctx->ExtenderErrorText[0] = 0;
  // user functions and scopes
  ctx->UdfCount = 0;
  ctx->UdfHighestBlock = -1;
  memset(ctx->UdfBlocks, 0, sizeof ctx->UdfBlocks);
  memset(ctx->UdfRecords, 0, sizeof ctx->UdfRecords);
  ctx->CurrentUdf = NO_SLOT;
  ctx->CurrentUdfBody = 1;
  memset(ctx->Scopes, 0, sizeof ctx->Scopes);
  ctx->SerialCounter = 0;
  ctx->CurrentScope = 0;
  // string heap
  ctx->HeapEnd = 0;
  ctx->HostHeapDescriptor = nullptr;
  // reports
  ctx->NoDialogMode = 0;
  ctx->ErrorLogPath[0] = ctx->LastMessageText[0] = ctx->LastMessageCaption[0] = 0;
  ctx->MoreErrorInfo = nullptr;
  ctx->SupportPageAddress[0] = 0;
  ctx->SupportPageOption = LoadMyString(ctx, 61, ctx->SupportPageAddress, sizeof ctx->SupportPageAddress) ? 1 : 0;
  ctx->Sounds = ReadSettingInt("MAIN", "Sounds", 0, "PLMKORVL.INI", 0) != 0;
  // the areas' own fields
  SetDataDefaults(ctx);
  SetFileDefaults(ctx);
  SetWindowDefaults(ctx);
  SetSystemDefaults(ctx);
  SetDialogDefaults(ctx);
  SetHostDefaults(ctx);
}

// The meaning of value3, value5, text6 and text7 changes with the phase, so each must be read as
// its phase function does. An unknown phase answers 0.
extern "C" int64_t DoDaDllInit(HWND window, HGLOBAL context, uint64_t value3, int16_t phase, uint64_t value5,
                              const char *text6, const char *text7) {
  BusyGuard busy;
  switch (phase) {
    case PHASE_CHECK:
      // Only bits 8 to 15 are compared: 0x1305 passes, 0x1400 does not.
      if ((value3 & 0xFF00) == 0x1300) return int64_t(CONTEXT_MIN_SIZE);
      MessageBoxA(GetFocus(), "Version Interface Incompatible", "DLL mismatch", MB_SETFOREGROUND);
      return 0;
    case PHASE_INIT: return PhaseInit(context, value5, text6);
    case PHASE_VARTABLE: return PhaseVarTable(window, context, value3, value5, text6, text7);
    case PHASE_HEAP: return PhaseHeap(context, value3, value5, text7);
    case PHASE_SHUTDOWN: return PhaseShutdown(context, value5, text7);
    default: return 0;
  }
}
