/*
 * Copies screen areas to the clipboard, opens help files and changes the desktop wallpaper. A
 * snapshot first works out a rectangle in screen coordinates, copies it into a bitmap, and hands
 * the bitmap and a palette to the clipboard, which then owns them. The wallpaper goes through the
 * shell's Active Desktop object when that works, otherwise through the registry and a system
 * parameter call.
 */
#include "builtins/windows/desktop.h"
#include "engine/error_numbers.h"
#include "builtins/system/clipboard.h"
#include <wininet.h>
#include <shellapi.h>
#include <shlobj.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

HPALETTE CreateSystemPaletteCopy(HDC dc) {
  int count = GetDeviceCaps(dc, SIZEPALETTE);
  // A device without a palette reports no entries; 20 are then used, so that a palette can still
  // be built.
  if (count <= 0) count = 20;
  std::vector<unsigned char> store(sizeof(LOGPALETTE) + count * sizeof(PALETTEENTRY));
  auto *palette = reinterpret_cast<LOGPALETTE *>(store.data());
  palette->palVersion = 0x300;
  palette->palNumEntries = WORD(count);
  GetSystemPaletteEntries(dc, 0, UINT(count), palette->palPalEntry);
  // The static colours at both ends keep their flags; the rest must not collapse onto them.
  int statics = GetSystemPaletteUse(dc) == SYSPAL_STATIC ? GetDeviceCaps(dc, NUMCOLORS) / 2 : 1;
  if (statics < 0) statics = 1;
  // With 256 entries and 20 static colours, entries 0 to 9 and 246 to 255 get no flag, and 10 to
  // 245 get PC_NOCOLLAPSE.
  for (int i = 0; i < count; ++i)
    palette->palPalEntry[i].peFlags = (i < statics || i >= count - statics) ? 0 : PC_NOCOLLAPSE;
  return CreatePalette(palette);
}

namespace {

int Clamp(int v, int low, int high) { return v < low ? low : v > high ? high : v; }

// The rectangle a request copies, in screen coordinates.
RECT SnapshotRect(int32_t request) {
  const bool several = GetSystemMetrics(SM_CMONITORS) >= 2;
  const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN), vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int vw = GetSystemMetrics(SM_CXVIRTUALSCREEN), vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  const int pw = GetSystemMetrics(SM_CXSCREEN), ph = GetSystemMetrics(SM_CYSCREEN);
  const int width = several ? vw : pw, height = several ? vh : ph;
  // The primary screen is the starting value and stays in force when a window is requested but
  // none is in the foreground.
  RECT r = {0, 0, pw, ph};
  if (request == 5 && (vx || vy || vw || vh)) r = {vx, vy, vx + vw, vy + vh};
  if (request >= 1 && request <= 4) {
    HWND window = GetForegroundWindow();
    // Requests 1 and 2 climb to the top-level window; 3 and 4 keep the window as it was returned.
    if (window && request <= 2) {
      HWND top = GetAncestor(window, GA_ROOT);
      if (top) window = top;
    }
    if (window) {
      if (request == 1 || request == 3) {
        GetClientRect(window, &r);
        // GetClientRect measures from the window's own corner, so both corners are mapped to the
        // screen as two points.
        MapWindowPoints(window, nullptr, reinterpret_cast<POINT *>(&r), 2);
      } else {
        GetWindowRect(window, &r);
      }
    }
  }
  const int left = several ? vx : 0, top = several ? vy : 0;
  // On a single screen 1920 wide, a window reaching from -8 to 1928 is cut to 0 to 1920.
  r.left = Clamp(r.left, left, width);
  r.right = Clamp(r.right, left, width);
  r.top = Clamp(r.top, top, height);
  r.bottom = Clamp(r.bottom, top, height);
  return r;
}

}  // namespace

int32_t SnapShot(BDS *ctx, int32_t request) {
  // A negative request is as invalid as one above 5.
  if (request < 0 || request > 5) {
    ctx->ErrorNumber = ERR_SNAPSHOT_REQUEST;
    return 0;
  }
  const RECT r = SnapshotRect(request);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  // The bitmap is made to match the screen, not the memory DC: a new memory DC holds a monochrome
  // bitmap, and a match to it would lose the colours.
  HBITMAP bitmap = memory ? CreateCompatibleBitmap(screen, r.right - r.left, r.bottom - r.top) : nullptr;
  HPALETTE palette = nullptr;
  int32_t error = 0;
  if (!bitmap) {
    error = ERR_SNAPSHOT_NO_MEMORY;
  } else if (!(palette = CreateSystemPaletteCopy(screen))) {
    error = ERR_SNAPSHOT_PALETTE;
  } else {
    HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
    HPALETTE oldPalette = SelectPalette(screen, palette, FALSE);
    RealizePalette(screen);
    BitBlt(memory, 0, 0, r.right - r.left, r.bottom - r.top, screen, r.left, r.top, SRCCOPY);
    SelectPalette(screen, oldPalette, FALSE);
    // The bitmap must be out of the DC before the clipboard gets it, and before it can be deleted.
    SelectObject(memory, oldBitmap);
    if (OpenClipboardForScript(ctx)) {
      EmptyClipboard();
      // Once SetClipboardData succeeds, the system owns the handle. Clearing the variable keeps
      // the cleanup below from deleting an object the clipboard still uses; a refused handle stays
      // ours and is deleted.
      if (SetClipboardData(CF_BITMAP, bitmap)) bitmap = nullptr;
      if (SetClipboardData(CF_PALETTE, palette)) palette = nullptr;
      CloseClipboard();
    } else {
      error = ERR_SNAPSHOT_CLIPBOARD;
    }
  }
  if (memory) DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  if (bitmap) DeleteObject(bitmap);
  if (palette) DeleteObject(palette);
  // The error waits in a local until both DCs and the remaining objects are released, so all
  // failures share one cleanup.
  if (error) {
    ctx->ErrorNumber = error;
    return 0;
  }
  return 1;
}

int32_t WinHelp(BDS *ctx, const char *file, const char *command, const char *parameter) {
  if (!_stricmp(command, "HTML")) {
    char target[1280];
    // Joins file and topic in the viewer's own form: guide.chm with intro.htm becomes
    // guide.chm::/intro.htm. An empty parameter opens the file alone.
    if (*parameter) snprintf(target, sizeof target, "%s::/%s", file, parameter);
    else snprintf(target, sizeof target, "%s", file);
    const auto code = reinterpret_cast<INT_PTR>(
        ShellExecuteA(ctx->HostWindow, nullptr, "HH.EXE", target, nullptr, SW_SHOWNORMAL));
    // ShellExecute reports success with a value above 32; lower ones are error codes.
    return code > 32 ? 1 : 0;
  }
  struct HelpCommand {
    const char *name;
    UINT command;
    // Tells whether the parameter is passed on as a text pointer; the commands without it get 0.
    bool text;
  };
  static const HelpCommand commands[] = {
      {"CONTENTS", HELP_CONTENTS, false}, {"KEY", HELP_KEY, true},     {"PARTIALKEY", HELP_PARTIALKEY, true},
      {"COMMAND", HELP_COMMAND, true},    {"QUIT", HELP_QUIT, false}, {"HELPONHELP", HELP_HELPONHELP, false},
  };
  for (const auto &c : commands)
    if (!_stricmp(command, c.name))
      return WinHelpA(ctx->ScriptWindow, file, c.command, c.text ? reinterpret_cast<ULONG_PTR>(parameter) : 0) ? 1 : 0;
  // Kept out of the table because its parameter is a decimal number, not text. Text that does not
  // start with a number gives context 0.
  if (!_stricmp(command, "CONTEXT"))
    return WinHelpA(ctx->ScriptWindow, file, HELP_CONTEXT, ULONG_PTR(strtol(parameter, nullptr, 10))) ? 1 : 0;
  ctx->ErrorNumber = ERR_WINHELP_SUBCOMMAND;
  return 0;
}

namespace {

const GUID kActiveDesktopClass = {0x75048700, 0xEF1F, 0x11D0, {0x98, 0x88, 0x00, 0x60, 0x97, 0xDE, 0xAC, 0xF9}};
const GUID kActiveDesktopInterface = {0xF490EB00, 0x1240, 0x11D1, {0x98, 0x88, 0x00, 0x60, 0x97, 0xDE, 0xAC, 0xF9}};

}  // namespace

int SetActiveDesktopWallpaper(BDS *ctx, const char *file, int32_t mode) {
  const HRESULT init = CoInitialize(nullptr);
  IActiveDesktop *desktop = nullptr;
  bool done = false;
  if (SUCCEEDED(CoCreateInstance(kActiveDesktopClass, nullptr, CLSCTX_INPROC_SERVER, kActiveDesktopInterface,
                                 reinterpret_cast<void **>(&desktop)))) {
    WALLPAPEROPT options = {8, DWORD(mode == 1 ? WPSTYLE_TILE : mode == 2 ? WPSTYLE_STRETCH : WPSTYLE_CENTER)};
    const UINT codePage = ctx->CodePage ? ctx->CodePage : CP_ACP;
    // A character never takes more wide units than it has bytes, so the byte length plus the
    // terminator is enough.
    std::vector<wchar_t> wide(strlen(file) + 1);
    MultiByteToWideChar(codePage, 0, file, -1, wide.data(), int(wide.size()));
    // The chain stops at the first failure, so changes are applied only when both the style and
    // the file were accepted.
    done = SUCCEEDED(desktop->SetWallpaperOptions(&options, 0)) && SUCCEEDED(desktop->SetWallpaper(wide.data(), 0)) &&
           SUCCEEDED(desktop->ApplyChanges(AD_APPLY_ALL));
    desktop->Release();
  }
  // Only a successful CoInitialize is balanced. When COM is already set up in another mode the
  // call fails, yet the object can still be tried. Release comes first, while COM is still
  // available.
  if (SUCCEEDED(init)) CoUninitialize();
  return done ? 1 : 0;
}

// Repaints minimised windows only. It returns TRUE for each window, since FALSE would end the
// enumeration.
extern "C" BOOL CALLBACK WinEnumXXXIcon(HWND window, LPARAM) {
  if (IsIconic(window)) InvalidateRect(window, nullptr, TRUE);
  return TRUE;
}

void Wallpaper(BDS *ctx, const char *file, int32_t mode) {
  if (SetActiveDesktopWallpaper(ctx, file, mode)) return;
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    // Mode 1 writes tile 1 and style 0, mode 2 writes tile 0 and style 2, and other modes write 0
    // for both. The length of 2 below counts the digit and its terminator.
    const char *tile = mode == 1 ? "1" : "0", *style = mode == 2 ? "2" : "0";
    RegSetValueExA(key, "TileWallpaper", 0, REG_SZ, reinterpret_cast<const BYTE *>(tile), 2);
    RegSetValueExA(key, "WallpaperStyle", 0, REG_SZ, reinterpret_cast<const BYTE *>(style), 2);
    RegCloseKey(key);
  }
  // Comes after the registry values because the system reads the style from them when it sets the
  // wallpaper. It runs even if the key could not be opened.
  SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char *>(file), SPIF_UPDATEINIFILE | SPIF_SENDCHANGE);
  if (!*file) {
    InvalidateRect(GetDesktopWindow(), nullptr, TRUE);
    EnumWindows(WinEnumXXXIcon, 0);
  }
}
