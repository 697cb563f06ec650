// Hosting of ActiveX controls, web pages and HTML documents in child windows of the class
// "QorComWin": the window procedure, the host object that is the control's OLE container, and the
// entries the dialog code calls on such a window.
#pragma once
#include "engine/context.h"
#include <ole2.h>
#include <ocidl.h>

// The creation block handed as lpParam of CreateWindowExW for a "QorComWin" window. The window text
// names what to host: "MSHTML:" + HTML text, a URL (any text with ':'), or a CLSID / ProgID.
struct ComControlCreateBlock {
  uint32_t size;             // must be sizeof(ComControlCreateBlock)
  uint32_t reserved4;
  BDS *context;
  const char *licenceKey;    // ANSI; null: the control is created without a licence key
  const void *initData;      // the control's persistent state, may be null
  uint32_t initSize;         // bytes of initData (0: none)
  uint32_t reserved36;
  uint64_t font;             // HFONT of the ambient font (0: default)
  uint32_t backColor;        // COLORREF of the ambient background (0xFFFFFFFF: default)
  uint32_t dialogField;      // the dialog code's; not read here
  uint32_t scriptsAllowed;   // nonzero: scripts of a hosted page may run
  uint32_t reserved60;
};
static_assert(sizeof(ComControlCreateBlock) == 64, "creation block layout");
static_assert(offsetof(ComControlCreateBlock, font) == 40 && offsetof(ComControlCreateBlock, scriptsAllowed) == 56,
              "creation block layout");

constexpr const wchar_t *COM_HOST_CLASS = L"QorComWin";
constexpr uint32_t COM_HOST_DEFAULT_COLOR = 0xFFFFFFFF;
// The message a dialog's loop forwards a keyboard message with (lParam: the MSG).
constexpr UINT WM_FORWARDMSG_HOST = 0x037F;

// Registers the window class (once, when GetClassInfoW does not find it) and the host's two window
// messages; nonzero when the class is registered.
int RegisterComHostClass();
LRESULT CALLBACK ComHostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The hosted control's IDispatch with a reference the caller releases. E_POINTER without out, E_FAIL
// when the window is no window or hosts nothing.
HRESULT GetHostedControl(HWND window, IDispatch **out);
// IOleControl::FreezeEvents(freeze) on the hosted control; answers 0.
int FreezeControlEvents(HWND window, BOOL freeze);
// Lets scripts of a hosted page run or not: 1, or 0 when the window is no host window.
int AllowControlScripts(HWND window, BOOL allow);
// which 0: the ambient background colour, else the foreground colour; the control is told. 1, or
// 0 when the window is no host window.
int SetAmbientColor(HWND window, COLORREF color, int which);
// The hosted control as a new object value in target (its old content is the caller's): 1, or 0
// with an error number (1491 memory, the mapped HRESULT, 3131 when the window hosts nothing).
int GetHostedControlObject(BDS *ctx, HWND window, resultants *target);
// The host's own object value of its control, made on first need: the cell the event sink of the
// control's events is attached to, freed with the control (so events end with it). Null with an
// error number (3131 when the window hosts nothing, 1491 memory, the mapped HRESULT).
resultants *HostedControlObjectCell(BDS *ctx, HWND window);
// A picture file loaded as an object value: 1, or 0 with an error number.
int LoadPictureObject(BDS *ctx, const wchar_t *path, resultants *target);
// The host object of a host window (no reference added), or null: for the event entries of the
// dialog code.
class CComHost *ComHostOfWindow(HWND window);
