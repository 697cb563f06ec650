/*
 * Reads machine facts, memory figures, Windows directories and desktop settings and hands them
 * back through a resultants. Text goes through Answer, which sets an error when it cannot be
 * stored, while WinResources writes its numbers into the result itself. A request outside the
 * known range sets ctx->ErrorNumber and leaves the result untouched. WinParmGetSet works from the
 * PARMS table: ReadParm fetches the current setting as text before ChangeParm applies a new one,
 * and that order matters because the answer is the setting as it was before the change.
 */
#include "builtins/windows/system_info.h"
#include "engine/error_numbers.h"
#include "builtins/data/strings_text.h"
#include "engine/messages.h"
#include "engine/number_text.h"
#include "engine/process_state.h"
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <string>

namespace {

template <class Ch>
void Answer(BDS *ctx, resultants *result, const Ch *text) {
  // An error already noted is kept, since WinParmGetSet answers with text even after it has set
  // ERR_NOT_SUPPORTED.
  if (!SetResultText<Ch>(ctx, result, text) && !ctx->ErrorNumber) ctx->ErrorNumber = ERR_HEAP_FULL;
}

struct MemoryFigures {
  uint64_t load, totalPhys, availPhys, totalPage, availPage, totalVirtual, availVirtual, availExtended;
};

MemoryFigures ReadMemory() {
  MemoryFigures m = {};
  MEMORYSTATUSEX ex = {};
  ex.dwLength = sizeof ex;
  if (GlobalMemoryStatusEx(&ex)) {
    m = {ex.dwMemoryLoad, ex.ullTotalPhys,    ex.ullAvailPhys,     ex.ullTotalPageFile,
         ex.ullAvailPageFile, ex.ullTotalVirtual, ex.ullAvailVirtual, ex.ullAvailExtendedVirtual};
    return m;
  }
  MEMORYSTATUS basic = {};
  basic.dwLength = sizeof basic;
  GlobalMemoryStatus(&basic);
  m = {basic.dwMemoryLoad,     basic.dwTotalPhys,     basic.dwAvailPhys,     basic.dwTotalPageFile,
       basic.dwAvailPageFile, basic.dwTotalVirtual, basic.dwAvailVirtual, 0};
  return m;
}

// The number of a WinParmSet text: at most 18 characters, blanks and a sign allowed, 0 without digits.
int32_t ParmNumber(const char *text) {
  char head[19] = "";
  if (text) {
    strncpy(head, text, 18);
    head[18] = 0;
  }
  return TextToIntA(head);
}

// The first letter decides, after an optional "@": "Yes", "@TRUE" and "10" give 1, "No" and an
// empty or null text give 0. Other texts count as on when their number is above 0, so "5" gives 1
// and "-3" gives 0.
int32_t ParmFlag(const char *text) {
  const char *p = text ? text : "";
  if (*p == '@') ++p;
  switch (*p) {
    case 'T': case 't': case 'Y': case 'y': case '1': return 1;
    case 'F': case 'f': case 'N': case 'n': case 0: return 0;
    default: return ParmNumber(text) > 0 ? 1 : 0;
  }
}

enum class Parm { Flag, Number, Mouse, Text, Pattern };

struct ParmRow {
  UINT get;          // 0: read elsewhere (WIN.INI, system.ini, metrics)
  UINT set;
  Parm kind;
  bool lowWord;      // the read value keeps only its low 16 bits
  const char *section, *key, *def;
};

// A row's place is its request number less 1, so moving a row changes what the requests mean.
// PARM_LANGUAGE and PARM_SWAPBUTTON must also keep naming the fifth and the nineteenth row.
constexpr ParmRow PARMS[20] = {
    {SPI_GETBEEP, SPI_SETBEEP, Parm::Flag, false, nullptr, nullptr, nullptr},
    {SPI_GETMOUSE, SPI_SETMOUSE, Parm::Mouse, false, nullptr, nullptr, nullptr},
    {SPI_GETBORDER, SPI_SETBORDER, Parm::Number, false, nullptr, nullptr, nullptr},
    {SPI_GETKEYBOARDSPEED, SPI_SETKEYBOARDSPEED, Parm::Number, true, nullptr, nullptr, nullptr},
    {0, SPI_LANGDRIVER, Parm::Text, false, "boot", "language.dll", ""},
    {SPI_ICONHORIZONTALSPACING, SPI_ICONHORIZONTALSPACING, Parm::Number, false, nullptr, nullptr, nullptr},
    {SPI_GETSCREENSAVETIMEOUT, SPI_SETSCREENSAVETIMEOUT, Parm::Number, false, nullptr, nullptr, nullptr},
    {SPI_GETSCREENSAVEACTIVE, SPI_SETSCREENSAVEACTIVE, Parm::Flag, false, nullptr, nullptr, nullptr},
    {SPI_GETGRIDGRANULARITY, SPI_SETGRIDGRANULARITY, Parm::Number, false, nullptr, nullptr, nullptr},
    {0, SPI_SETDESKWALLPAPER, Parm::Text, false, "DESKTOP", "WALLPAPER", "(NONE)"},
    {0, SPI_SETDESKPATTERN, Parm::Pattern, false, "DESKTOP", "Pattern", ""},
    {SPI_GETKEYBOARDDELAY, SPI_SETKEYBOARDDELAY, Parm::Number, false, nullptr, nullptr, nullptr},
    {SPI_ICONVERTICALSPACING, SPI_ICONVERTICALSPACING, Parm::Number, false, nullptr, nullptr, nullptr},
    {SPI_GETICONTITLEWRAP, SPI_SETICONTITLEWRAP, Parm::Flag, false, nullptr, nullptr, nullptr},
    {SPI_GETMENUDROPALIGNMENT, SPI_SETMENUDROPALIGNMENT, Parm::Flag, false, nullptr, nullptr, nullptr},
    {0, SPI_SETDOUBLECLKWIDTH, Parm::Number, false, "WINDOWS", "DoubleClickWidth", "4"},
    {0, SPI_SETDOUBLECLKHEIGHT, Parm::Number, false, "WINDOWS", "DoubleClickHeight", "4"},
    {0, SPI_SETDOUBLECLICKTIME, Parm::Number, false, "WINDOWS", "DoubleClickSpeed", "452"},
    {0, SPI_SETMOUSEBUTTONSWAP, Parm::Number, false, nullptr, nullptr, nullptr},
    {SPI_GETFASTTASKSWITCH, SPI_SETFASTTASKSWITCH, Parm::Flag, false, nullptr, nullptr, nullptr},
};

constexpr int32_t PARM_LANGUAGE = 5, PARM_SWAPBUTTON = 19;

// The current value of a parameter as text; false when the system refuses the query.
bool ReadParm(int32_t request, const ParmRow &row, std::string &text) {
  char buf[SCRATCH_TEXT] = "";
  // This request and the language one have no get code either, so they must be handled before the
  // WIN.INI branch: this row has no section or key, and the language driver is named in
  // system.ini.
  if (request == PARM_SWAPBUTTON) {
    text = GetSystemMetrics(SM_SWAPBUTTON) ? "1" : "0";
    return true;
  }
  if (request == PARM_LANGUAGE) {
    ReadSettingStringA(row.section, row.key, row.def, buf, sizeof buf, "system.ini", 0);
    text = buf;
    return true;
  }
  if (!row.get) {
    GetProfileStringA(row.section, row.key, row.def, buf, sizeof buf);
    text = buf;
    return true;
  }
  if (row.kind == Parm::Mouse) {
    int mouse[3] = {};
    bool ok = SystemParametersInfoA(row.get, 0, mouse, 0);
    snprintf(buf, sizeof buf, "%d %d %d", mouse[0], mouse[1], mouse[2]);
    text = buf;
    return ok;
  }
  // SPI_ICON*SPACING reads the spacing when its integer parameter is 0.
  int value = 0;
  bool ok = SystemParametersInfoA(row.get, 0, &value, 0);
  if (row.lowWord) value &= 0xFFFF;
  if (row.kind == Parm::Flag) value = value != 0;
  text = std::to_string(value);
  return ok;
}

// flags goes unchanged to SystemParametersInfoA, where it says whether the change is also saved in
// the user profile and announced to other windows.
bool ChangeParm(const ParmRow &row, const std::string &current, const char *value, int32_t flags) {
  switch (row.kind) {
    case Parm::Mouse: {
      char list[2050] = "";
      if (value) {
        strncpy(list, value, 2049);
        list[2049] = 0;
      }
      int mouse[3] = {};
      char *p = list;
      // Numbers that are missing stay 0, so "6 10" sets 6, 10 and 0. strtol leaves end at p when
      // it finds no number, which is how that is noticed.
      for (int &m : mouse) {
        char *end = p;
        long n = strtol(p, &end, 10);
        if (end != p) m = int(n);
        p = end;
      }
      return SystemParametersInfoA(row.set, 0, mouse, flags);
    }
    case Parm::Text:
      return SystemParametersInfoA(row.set, 0, const_cast<char *>(value ? value : ""), flags);
    case Parm::Pattern: {
      // An empty text applies the current pattern again, whereas for Parm::Text it is passed on as
      // empty.
      const char *text = value && *value ? value : current.c_str();
      return SystemParametersInfoA(row.set, 0, const_cast<char *>(text), flags);
    }
    case Parm::Flag:
      return SystemParametersInfoA(row.set, ParmFlag(value), nullptr, flags);
    default:
      // The number is cut to its low 16 bits: 70000 becomes 4464 and -1 becomes 65535. The null
      // pointer matters for the icon spacing codes, which serve for both reading and setting and
      // would read if given a place to write to.
      return SystemParametersInfoA(row.set, UINT(uint16_t(ParmNumber(value))), nullptr, flags);
  }
}

}  // namespace

void WinSysInfo(BDS *ctx, resultants *result) {
  SYSTEM_INFO si = {};
  using NativeInfo = void(WINAPI *)(LPSYSTEM_INFO);
  NativeInfo native = nullptr;
  // Under WOW64 GetSystemInfo describes the emulated 32-bit machine, so the native function is
  // preferred. It is looked up at run time so that the program still loads on a system that lacks
  // it.
  if (Os().wow64 && Os().nt51)
    native = reinterpret_cast<NativeInfo>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetNativeSystemInfo")));
  if (native) native(&si);
  else GetSystemInfo(&si);
  char name[MAX_COMPUTERNAME_LENGTH + 1] = "";
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size)) name[0] = 0;
  char text[SCRATCH_TEXT];
  snprintf(text, sizeof text, "%s\t%u\t%lu\t%lu\t%lu\t%lu\t%lu\t%u\t%u", name, unsigned(si.wProcessorArchitecture),
           static_cast<unsigned long>(si.dwPageSize),
           static_cast<unsigned long>(uint32_t(si.dwActiveProcessorMask)),
           static_cast<unsigned long>(si.dwNumberOfProcessors), static_cast<unsigned long>(si.dwProcessorType),
           static_cast<unsigned long>(si.dwAllocationGranularity), unsigned(si.wProcessorLevel),
           unsigned(si.wProcessorRevision));
  Answer<char>(ctx, result, text);
}

void WinResources(BDS *ctx, resultants *result, int32_t request, int32_t format) {
  const MemoryFigures m = ReadMemory();
  uint64_t value;
  switch (request) {
    case 0: value = m.availPhys + m.availPage; break;
    case 1: case 16: value = m.availVirtual; break;
    case 2: case 3: case 4: value = 100 - m.load; break;
    case 10: value = m.load; break;
    case 11: value = m.totalPhys; break;
    case 12: value = m.availPhys; break;
    case 13: value = m.totalPage; break;
    case 14: value = m.availPage; break;
    case 15: value = m.totalVirtual; break;
    case 17: value = m.availExtended; break;
    default: ctx->ErrorNumber = ERROR_WINRESOURCES_REQUEST; return;
  }
  // Values up to 2147483647 fit the integer result. Larger ones, such as 4294967296 for 4 GB,
  // become exact text for format 1 and a double otherwise.
  if (value < 0x80000000ull) {
    result->i = int32_t(value);
    result->type = TF_INT;
  } else if (format == 1) {
    Answer<char>(ctx, result, std::to_string(value).c_str());
  } else {
    result->f = double(value);
    result->type = TF_FLOAT;
  }
}

void DirWindowsW(BDS *ctx, resultants *result, int32_t request) {
  if (request < 0 || request > 2) {
    ctx->ErrorNumber = ERROR_DIRWINDOWS_REQUEST;
    return;
  }
  wchar_t dir[MAX_PATH + 2] = L"";
  UINT n = 0;
  if (request == 1) {
    n = GetSystemDirectoryW(dir, MAX_PATH);
  } else if (request == 2 && Os().nt5) {
    using SharedDir = UINT(WINAPI *)(LPWSTR, UINT);
    auto shared = reinterpret_cast<SharedDir>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetSystemWindowsDirectoryW")));
    if (shared) n = shared(dir, MAX_PATH);
  }
  // A return of MAX_PATH or more is the size needed and not a length, so it counts as a failure
  // like 0. The Windows directory then stands in for the one asked for; request 0 gets it by the
  // same path.
  if (!n || n >= MAX_PATH) n = GetWindowsDirectoryW(dir, MAX_PATH);
  if (n >= MAX_PATH) n = 0;
  dir[n] = 0;
  CharUpperW(dir);
  // A root such as "C:\" is 3 characters long and ends in its backslash already. The longest path
  // here has MAX_PATH - 1 characters, so dir has room for the added backslash and the closing 0.
  if (n > 3 && dir[n - 1] != L'\\') {
    dir[n] = L'\\';
    dir[n + 1] = 0;
  }
  Answer<wchar_t>(ctx, result, dir);
}

void WinParmGetSet(BDS *ctx, resultants *result, int32_t request, const char *value, int32_t flags, int32_t set) {
  if (request < 1 || request > 20) {
    ctx->ErrorNumber = ERROR_WINPARM_REQUEST;
    return;
  }
  const ParmRow &row = PARMS[request - 1];
  std::string current;
  bool ok = ReadParm(request, row, current);
  // A setting that cannot be read is not changed either.
  if (set && ok) ok = ChangeParm(row, current, value, flags);
  if (!ok) ctx->ErrorNumber = ERR_NOT_SUPPORTED;
  Answer<char>(ctx, result, current.c_str());
}
