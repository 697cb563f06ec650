// The engine of the 6.x dialog templates: the modal run, the dialog window's procedure, the
// script's callback procedure and the writing of the controls' values back into the variables.
#include <cstdio>
#include <cstring>

#include "builtins/data/strings_text.h"
#include "builtins/windows/foreground.h"
#include "dialogs/dialog_engines.h"
#include "dialogs/dialog_v6.h"
#include "dialogs/dialogs.h"
#include "engine/callback_table.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"
#include "engine/message_pump.h"
#include "engine/no_throw.h"
#include "engine/number_text.h"
#include "engine/scopes.h"
#include "engine/statement_loop.h"
#include "engine/string_heap.h"
#include "engine/user_functions.h"
#include "engine/variables.h"

namespace {

// Reads a template into a DialogRecord, creates a window that carries the record, and pumps
// messages until the window is destroyed. The window procedure finds the record through DWLP_USER
// and turns messages into events; InvokeDialogCallback passes these to the script, and its answer
// decides whether the default action still takes place. Kinds of control not handled here are
// served through the handler table of their KindEntry. The result travels in ctx->DialogResult and
// must be set before the window goes. Values and position have to be saved while the controls
// still exist, and the record is freed last, by RunDialog.
constexpr DWORD DIALOG_STYLE = 0x90C00084;          // popup, visible, caption, modal frame, 3-D look
constexpr DWORD DIALOG_STYLE_SYSMENU = 0x90CB0084;  // the same with system menu, minimise, maximise

// Covers disabled controls and those without a window too, so Enter and Esc do not trigger a
// button the user could not click.
bool Hidden(const ControlRecord *c) { return !c->window || !IsWindowVisible(c->window) || !IsWindowEnabled(c->window); }

bool IsButtonKind(uint32_t kind) { return kind == KIND_PUSHBUTTON || kind == KIND_PICTUREBUTTON; }

// The position is rounded to whole dialog units and never goes below 0. With sysBaseX 8, an x of
// 403 pixels is 201.5 units, rounded to 202, which gives 404 pixels. A window larger than the
// screen starts at 0, so its caption stays reachable.
void CenterWindowDlgUnits(DialogRecord *d, HWND w) {
  RECT r;
  GetWindowRect(w, &r);
  int width = r.right - r.left, height = r.bottom - r.top;
  int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  // Whole dialog units of the system font.
  x = MulDiv(MulDiv(x, 4, d->sysBaseX) > 0 ? MulDiv(x, 4, d->sysBaseX) : 0, d->sysBaseX, 4);
  y = MulDiv(MulDiv(y, 8, d->sysBaseY) > 0 ? MulDiv(y, 8, d->sysBaseY) : 0, d->sysBaseY, 8);
  MoveWindow(w, x, y, width, height, FALSE);
}

bool InsideVirtualScreen(HWND w) {
  RECT r;
  GetWindowRect(w, &r);
  int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  int width = GetSystemMetrics(SM_CXVIRTUALSCREEN), height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  // Without usable numbers for the virtual screen, the primary screen is taken as the limit.
  if (width <= 0 || height <= 0) {
    left = top = 0;
    width = GetSystemMetrics(SM_CXSCREEN);
    height = GetSystemMetrics(SM_CYSCREEN);
  }
  return r.left >= left && r.top >= top && r.right <= left + width && r.bottom <= top + height;
}

void SetEditSelection(const ControlRecord *c) {
  if (c->style & CS_CURLEFT) SendMessageW(c->window, EM_SETSEL, 0, 0);
  else if (c->style & CS_CURRIGHT) {
    LRESULT n = SendMessageW(c->window, WM_GETTEXTLENGTH, 0, 0);
    SendMessageW(c->window, EM_SETSEL, WPARAM(n), n);
  } else SendMessageW(c->window, EM_SETSEL, 0, -1);
}

// Gives the focus to the first usable control in template order. Kinds that take no input fall to
// the default case and are passed over.
void SetInitialFocus(DialogRecord *d) {
  for (size_t i = 0; i < d->controls.size(); ++i) {
    ControlRecord *c = d->controls[i];
    if (!c->window || (c->style & (CS_INVISIBLE | CS_DISABLED))) continue;
    switch (c->kind) {
      case KIND_EDITBOX:
      case KIND_MULTILINEBOX:
        SetFocus(c->window);
        SetEditSelection(c);
        return;
      case KIND_RADIOBUTTON:
        // A radio group takes the focus on its checked button, not on its first one, so the search
        // runs on through the controls with the same linkA. If none is checked, the group is
        // skipped and the next control gets its chance.
        for (size_t j = i; j < d->controls.size(); ++j) {
          ControlRecord *r = d->controls[j];
          if (r->kind == KIND_RADIOBUTTON && r->linkA == c->linkA && (r->state & STATE_CHECKED) && r->window &&
              !(r->style & (CS_INVISIBLE | CS_DISABLED))) {
            SetFocus(r->window);
            return;
          }
        }
        continue;
      case KIND_DROPLISTBOX:
        SetFocus(c->window);
        SendMessageW(c->window, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
        return;
      case KIND_CHECKBOX:
      case KIND_FILELISTBOX:
      case KIND_PUSHBUTTON:
      case KIND_ITEMBOX:
      case KIND_PICTUREBUTTON:
      case KIND_CALENDAR:
      case KIND_DATETIME:
      case KIND_COMCONTROL:
      case KIND_REPORTVIEW:
        SetFocus(c->window);
        return;
      case KIND_SPINNER:
        // The edit box beside the spinner takes the typing, so it is preferred over the arrows.
        SetFocus(c->buddy ? c->buddy : c->window);
        return;
      default: continue;
    }
  }
}

// The event's entry enables it (the init event always runs).
bool Enabled(const DialogRecord *d, int32_t event) { return event == EVENT_INIT || d->events[event] != 0; }

// Raises an event when it is enabled; 1 when it was not (the default action takes place).
int Raise(DialogRecord *d, HWND w, int32_t event, int control) {
  if (!Enabled(d, event)) return 1;
  return InvokeDialogCallback(d->ctx, d, w, event, control, nullptr);
}

// Ends the dialog with a button's value: 0 cancels; any other value saves the controls first.
void EndWithButton(DialogRecord *d, HWND w, const ControlRecord *c) {
  BDS *ctx = d->ctx;
  if (c->value == 0) {
    ctx->DialogResult = 0;
    DestroyWindow(w);
    return;
  }
  ctx->DialogResult = c->value;
  // A kind's save handler can refuse, and then the dialog stays open. The position is taken only
  // after that, while the window still has one.
  if (!SaveControlValuesV6(d, ctx, w, nullptr)) return;
  RememberDialogPosition(ctx, d, w);
  DestroyWindow(w);
}

LRESULT OnCommand(DialogRecord *d, HWND w, WPARAM wp, LPARAM lp) {
  const int id = LOWORD(wp), code = HIWORD(wp);
  const int count = int(d->controls.size());
  int index = -1;
  // IsDialogMessageW sends IDOK for Enter. It is mapped to the visible, enabled button with the
  // default look; since its code is 0, equal to BN_CLICKED, the rest runs as for a mouse click.
  if (id == IDOK) {
    for (int i = 0; i < count && index < 0; ++i) {
      const ControlRecord *c = d->controls[size_t(i)];
      if (IsButtonKind(c->kind) && (c->state & STATE_DEFAULT_LOOK) && !Hidden(c)) index = i;
    }
  } else if (id == IDCANCEL) {
    // IDCANCEL comes from Esc. It presses the cancel button, so a hidden or disabled one makes Esc
    // do nothing.
    if (d->cancelIndex < count && !Hidden(d->controls[size_t(d->cancelIndex)])) index = d->cancelIndex;
  } else if (lp) {
    // A nonzero lp means the command comes from a control window; menu items and accelerators have
    // none and use their own id range.
    if (id >= CONTROL_ID_BASE) index = id - CONTROL_ID_BASE;
  } else if ((code == 0 || code == 1) && id >= MENU_ID_BASE) {
    index = id - MENU_ID_BASE;   // a menu item or its accelerator
  }
  if (index < 0 || index >= count) return 0;
  ControlRecord *c = d->controls[size_t(index)];
  switch (c->kind) {
    case KIND_EDITBOX:
    case KIND_MULTILINEBOX:
      if (code == EN_SETFOCUS) SetEditSelection(c);
      else if (code == EN_KILLFOCUS) SendMessageW(c->window, EM_SETSEL, 0, 0);
      else if (code == EN_CHANGE) Raise(d, w, EVENT_EDIT_TEXT, index);
      break;
    case KIND_RADIOBUTTON:
      if (code != BN_CLICKED) break;
      // The record is updated before the event is raised, so state read from it during the
      // callback already shows the new choice. The marks on screen follow afterwards.
      for (ControlRecord *r : d->controls)
        if (r->kind == KIND_RADIOBUTTON && r->linkA == c->linkA) r->state &= ~STATE_CHECKED;
      c->state |= STATE_CHECKED;
      // 0 means the callback ended the dialog, so the buttons may be gone and must not be touched.
      if (Raise(d, w, EVENT_RADIOBUTTON, index) == 0) break;
      SetRadioGroupChecks(d, w, index);
      break;
    case KIND_CHECKBOX:
      if (code != BN_CLICKED) break;
      // The toggle is kept in the record first; the box on screen is then set from it, unless the
      // callback ended the dialog.
      c->state ^= STATE_CHECKED;
      if (Raise(d, w, EVENT_CHECKBOX, index) == 0) break;
      CheckDlgButton(w, id, (c->state & STATE_CHECKED) ? BST_CHECKED : BST_UNCHECKED);
      break;
    case KIND_PUSHBUTTON:
    case KIND_PICTUREBUTTON:
      if (code != BN_CLICKED) break;
      if (Enabled(d, EVENT_PUSHBUTTON)) {
        // Paints the button's current look now, because the callback may run for a long time
        // before the next paint message is handled.
        UpdateWindow(c->window);
        // Only the answer 1 lets the button end the dialog. 0 means it has ended already and 2
        // that the script wants it to stay open.
        if (InvokeDialogCallback(d->ctx, d, w, EVENT_PUSHBUTTON, index, nullptr) != 1) break;
      }
      EndWithButton(d, w, c);
      break;
    default:
      if (const KindHandlers *h = KindEntry(c->kind)->handlers; h && h->command) h->command(d, w, index, code);
      break;
  }
  return 0;
}

// The kind handlers of the control behind a window id; null for none.
const KindHandlers *HandlersOfId(DialogRecord *d, UINT_PTR id, int *index) {
  // The index is written only for an id that belongs to a control; a valid control still gives
  // null if its kind has no handlers.
  const int i = int(id) - CONTROL_ID_BASE;
  if (i < 0 || size_t(i) >= d->controls.size()) return nullptr;
  *index = i;
  return KindEntry(d->controls[size_t(i)]->kind)->handlers;
}

LRESULT OnSysCommand(DialogRecord *d, HWND w, WPARAM wp, LPARAM lp) {
  BDS *ctx = d->ctx;
  // Windows uses the low four bits of the command internally, so they are masked off before
  // comparing.
  switch (wp & 0xFFF0) {
    case SC_MINIMIZE:
      // Remembered here so that WM_ACTIVATE can put the focus back once the window is restored.
      ctx->DialogFocusWindow = GetFocus();
      break;
    case SC_CLOSE:
      if (Enabled(d, EVENT_CLOSE) && InvokeDialogCallback(ctx, d, w, EVENT_CLOSE, -1, nullptr) != 1) return 0;
      // With a close value set, closing acts like pressing a button of that value: the controls
      // are saved and a refusal keeps the dialog open. Without one it is a cancel with result 0.
      if (ctx->DialogCloseValue) {
        ctx->DialogResult = ctx->DialogCloseValue;
        if (!SaveControlValuesV6(d, ctx, w, nullptr)) return 0;
        RememberDialogPosition(ctx, d, w);
      } else {
        ctx->DialogResult = 0;
      }
      DestroyWindow(w);
      return 0;
    default: break;
  }
  return DefDlgProcW(w, WM_SYSCOMMAND, wp, lp);
}

void OnTimer(DialogRecord *d, HWND w) {
  // The timer is stopped while the callback runs, so slow callbacks do not pile up ticks. It
  // starts again afterwards with the interval then in the event table, which the callback may have
  // changed, provided the dialog still runs.
  KillTimer(w, DIALOG_TIMER_ID);
  d->timerSet = false;
  int answer = InvokeDialogCallback(d->ctx, d, w, EVENT_TIMER, -1, nullptr);
  if (answer != 0 && IsWindow(w) && d->running && d->events[EVENT_TIMER] > 0)
    d->timerSet = SetTimer(w, DIALOG_TIMER_ID, UINT(d->events[EVENT_TIMER]), nullptr) != 0;
}

void OnResize(DialogRecord *d, HWND w) {
  int32_t cw, ch;
  MeasureClientDu(d, w, &cw, &ch);
  const int32_t dx = cw - d->clientWidthDu, dy = ch - d->clientHeightDu;
  // Changes of up to two units are ignored without storing the new size, so small steps add up:
  // from 200 a width of 202 is passed over, but 203 reports a change of 3.
  if (dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2) return;
  d->clientWidthDu = cw;
  d->clientHeightDu = ch;
  if (!d->events[EVENT_RESIZE]) return;
  char text[64];
  // The script gets the change in width and height followed by the new client size, all in dialog
  // units.
  snprintf(text, sizeof text, "%d %d %d %d", dx, dy, cw, ch);
  resultants info;
  InitValue(d->ctx, &info, CELL_TEMP, 0);
  if (!SetResultText<char>(d->ctx, &info, text)) {
    d->ctx->ErrorNumber = ERR_HEAP_FULL;
    return;
  }
  // Position requests of the callback join one batch, so the controls move together. A resize
  // while the callback runs (it is not called again) leaves the running batch alone.
  const bool ownBatch = !d->resizeMoves;
  if (ownBatch) d->resizeMoves = BeginDeferWindowPos(int(d->controls.size()));
  InvokeDialogCallback(d->ctx, d, w, EVENT_RESIZE, -1, &info);
  if (!ownBatch) return;
  HDWP moves = d->resizeMoves;
  // Cleared before the batch is carried out, so a message caused by the moves does not find a
  // batch that is already being closed.
  d->resizeMoves = nullptr;
  // A callback that ended the dialog destroyed the controls: ending the batch then only releases it.
  if (moves) EndDeferWindowPos(moves);
  AttachMovedSpinners(d);
}

LRESULT OnCreate(DialogRecord *d, HWND w, WPARAM wp, LPARAM lp) {
  BDS *ctx = d->ctx;
  LRESULT answer = DefDlgProcW(w, WM_CREATE, wp, lp);
  DlgPointLookup(w, reinterpret_cast<intptr_t>(ctx));
  if (!InsideVirtualScreen(w)) CenterWindowDlgUnits(d, w);
  // Returning -1 from WM_CREATE makes Windows destroy the window and CreateWindowExW return null;
  // RunDialog then deals with the error.
  if (!PrepareControlsForCreate(ctx, d, w) || ctx->ErrorNumber) return -1;
  if (GrowWindowForMenu(d, w)) CenterWindowDlgUnits(d, w);
  if (ctx->Sounds) PlaySystemSound(ctx, "SystemQuestion");
  if (ctx->OwnWindowActivateMethod > 0) ForceForegroundW(ctx, w, 0);
  SetInitialFocus(d);
  // The activation messages put back the window remembered here, so it must be noted after the
  // initial focus is set.
  ctx->DialogFocusWindow = GetFocus();
  SetCursor(LoadCursor(nullptr, IDC_ARROW));
  BOOL snap = FALSE;
  // Follows the user's mouse setting that moves the pointer to the default button. A push button
  // that has the focus takes precedence, since Enter would press it.
  if (SystemParametersInfoW(SPI_GETSNAPTODEFBUTTON, 0, &snap, 0) && snap) {
    HWND target = d->defaultButton ? d->defaultButton->window : nullptr;
    HWND focus = GetFocus();
    if (focus && AnswersAsPushButton(focus)) target = focus;
    if (target) MoveMouseTo(target);
  }
  BuildAcceleratorTable(d);
  // The size is measured before the init callback, so OnResize has a base to compare with if the
  // callback changes the window.
  MeasureClientDu(d, w, &d->clientWidthDu, &d->clientHeightDu);
  // Runs last, when controls, menu, focus and accelerators are ready for the script to change. An
  // answer of 0 ends the dialog before its loop starts, and the flag keeps RunDialog from
  // reporting this as a failed window.
  if (InvokeDialogCallback(ctx, d, w, EVENT_INIT, -1, nullptr) == 0) {
    d->creationAborted = true;
    return -1;
  }
  return answer;
}

LRESULT OnEraseBackground(DialogRecord *d, HWND w, WPARAM wp, LPARAM lp) {
  HDC dc = reinterpret_cast<HDC>(wp);
  if (d->backBitmap) {
    RECT r;
    GetClientRect(w, &r);
    if (DrawDialogImage(d->ctx, dc, &r, d->backBitmap, &d->backPalette, &d->backDrawDib, false)) return 1;
    return DefDlgProcW(w, WM_ERASEBKGND, wp, lp);
  }
  if (d->backBrush) {
    RECT clip;
    // An empty clip box means there is nothing to paint; 1 tells Windows the background is done.
    if (GetClipBox(dc, &clip) == NULLREGION) return 1;
    HGDIOBJ old = SelectObject(dc, d->backBrush);
    PatBlt(dc, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top, PATCOPY);
    SelectObject(dc, old);
    return 1;
  }
  return DefDlgProcW(w, WM_ERASEBKGND, wp, lp);
}

LRESULT DialogProc(DialogRecord *d, HWND w, UINT m, WPARAM wp, LPARAM lp) {
  BDS *ctx = d->ctx;
  switch (m) {
    case WM_DESTROY:
      d->running = false;
      if (d->timerSet) KillTimer(w, DIALOG_TIMER_ID);
      d->timerSet = false;
      DlgPointLookup(w, DLGPOINT_END);
      // The loop that waits for this window ends on the quit message; a window that failed in
      // creation has no loop yet.
      if (d->created) {
        if (!ctx->EngineObjectMode) PostQuitMessage(0);
        else PostMessageW(w, WM_NULL, 0, 0);
      }
      break;
    case WM_ACTIVATE: {
      // A nonzero high word means the window is minimised, in which case the focus is left alone.
      if (HIWORD(wp)) break;
      if (LOWORD(wp) != WA_INACTIVE) {
        // A nested dialog's focus window is not ours: only a child of this dialog gets it back.
        HWND saved = ctx->DialogFocusWindow;
        if (saved && IsWindow(saved) && IsChild(w, saved)) SetFocus(saved);
      } else {
        HWND f = GetFocus();
        if (f && IsChild(w, f)) ctx->DialogFocusWindow = f;
      }
      HWND f = GetFocus();
      // The default button is repainted when no push button has the focus, because Enter then goes
      // to it.
      if (d->defaultButton && d->defaultButton->window && !(f && AnswersAsPushButton(f)))
        InvalidateRect(d->defaultButton->window, nullptr, FALSE);
      // Does not go on to DefDlgProcW, which keeps its own record of the focus and would compete
      // with this one.
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // The window has nothing to draw itself, but BeginPaint must mark the area as painted or
      // WM_PAINT would keep coming back.
      BeginPaint(w, &ps);
      EndPaint(w, &ps);
      return 0;
    }
    case WM_ERASEBKGND: return OnEraseBackground(d, w, wp, lp);
    case WM_SETCURSOR:
      if (d->disableMode == 2) {
        SetCursor(LoadCursor(nullptr, IDC_WAIT));
        return 1;
      }
      break;
    case WM_GETMINMAXINFO:
      if (d->resizable) {
        auto *info = reinterpret_cast<MINMAXINFO *>(lp);
        info->ptMinTrackSize.x = d->minWidth;
        // minHeight counts neither caption nor menu, while the track size is for the whole window,
        // so both are added when present.
        info->ptMinTrackSize.y = d->minHeight + ((GetWindowLongW(w, GWL_STYLE) & WS_CAPTION) == WS_CAPTION ? GetSystemMetrics(SM_CYCAPTION) : 0);
        if (GetMenu(w)) info->ptMinTrackSize.y += d->menuHeight;
        return 0;
      }
      break;
    case WM_DRAWITEM: {
      auto *item = reinterpret_cast<const DRAWITEMSTRUCT *>(lp);
      int i = int(wp) - CONTROL_ID_BASE;
      if (item && i >= 0 && size_t(i) < d->controls.size() && d->controls[size_t(i)]->kind == KIND_PICTURE) {
        DrawPicture(d, item);
        return 1;
      }
      LRESULT answer = 0;
      if (const KindHandlers *h = item ? HandlersOfId(d, item->CtlID, &i) : nullptr; h && h->draw &&
          h->draw(d, w, i, item, &answer))
        return answer;
      return 0;
    }
    case WM_MEASUREITEM: {
      auto *item = reinterpret_cast<MEASUREITEMSTRUCT *>(lp);
      int i = -1;
      if (const KindHandlers *h = item ? HandlersOfId(d, item->CtlID, &i) : nullptr; h && h->measure &&
          h->measure(d, w, i, item))
        return 1;
      break;
    }
    case WM_NOTIFY: {
      auto *header = reinterpret_cast<const NMHDR *>(lp);
      int i = -1;
      LRESULT answer = 0;
      if (const KindHandlers *h = header ? HandlersOfId(d, header->idFrom, &i) : nullptr; h && h->notify &&
          h->notify(d, w, i, header, &answer)) {
        SetWindowLongPtrW(w, DWLP_MSGRESULT, answer);
        return answer;
      }
      break;
    }
    case WM_WINDOWPOSCHANGED: {
      auto *pos = reinterpret_cast<const WINDOWPOS *>(lp);
      // Moves without a change of size are skipped, and so is minimising, whose tiny size would
      // otherwise be reported to the script as a resize.
      if (d->resizable && pos && !(pos->flags & SWP_NOSIZE) && !IsIconic(w)) OnResize(d, w);
      break;
    }
    case WM_CONTEXTMENU:
      // The cast to short keeps the sign: coordinates are negative on a screen left of or above
      // the primary one, and -1, -1 marks a menu opened by keyboard.
      if (ShowControlContextMenu(d, w, reinterpret_cast<HWND>(wp), short(LOWORD(lp)), short(HIWORD(lp)))) return 0;
      break;
    case WM_INITMENUPOPUP: MenuPopupOpens(d, w, reinterpret_cast<HMENU>(wp), HIWORD(lp) != 0); break;
    case WM_COMMAND: return OnCommand(d, w, wp, lp);
    case WM_SYSCOMMAND: return OnSysCommand(d, w, wp, lp);
    case WM_TIMER:
      if (wp == DIALOG_TIMER_ID) {
        OnTimer(d, w);
        return 0;
      }
      break;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC: {
      LRESULT answer = 0;
      if (ControlColours(d, w, reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp), &answer)) return answer;
      break;
    }
    case WM_PALETTECHANGED:
      // A palette change caused by this window is ignored; answering it would set off the next
      // one.
      if (reinterpret_cast<HWND>(wp) != w) RealizeDialogPalettes(d, w);
      return 0;
    case WM_QUERYNEWPALETTE: return RealizeDialogPalettes(d, w) ? 1 : 0;
    // Posted by InvokeDialogCallback when the window must not be destroyed inside the notification
    // that is still running.
    case WM_DLGCLOSE: DestroyWindow(w); return 0;
    case WM_DLGPROCOPTIONS:
    case WM_DLGCTLSTATE:
    case WM_DLGCTLSET:
    case WM_DLGCTLGET:
    case WM_DLGOBJECT: return DialogRequestMessage(ctx, d, w, m, wp, lp);
    default: break;
  }
  return DefDlgProcW(w, m, wp, lp);
}

// The window was created: the modal loop of the engine until the window is gone.
void DialogMessageLoop(BDS *ctx, DialogRecord *d, HWND dialog) {
  MSG m;
  while (d->running && !ctx->TerminateFlag) {
    BOOL got = GetMessageW(&m, nullptr, 0, 0);
    if (got != 1) {
      // A quit message of someone else ends the dialog as cancelled and goes on to its owner.
      if (got == 0 && d->running) {
        ctx->DialogResult = 0;
        PostQuitMessage(int(m.wParam));
      }
      break;
    }
    // The order matters: the dialog's accelerators come first, then a hosted control, then
    // keyboard navigation, and the first to take a message ends its handling. IsWindow is asked
    // again because the step before may have destroyed the dialog.
    if (IsWindow(dialog) && TranslateDialogAccelerator(d, dialog, &m)) continue;
    if (IsWindow(dialog) && (ForwardToHostedControl(dialog, &m) || IsDialogMessageW(dialog, &m))) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  // The quit message this window's end posted is ours: left in the queue it would end the loop of
  // an owner dialog this one was opened from.
  if (!d->running && !ctx->EngineObjectMode) PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
  if (ctx->TerminateFlag) ctx->DialogResult = 0;
}

int32_t RunDialog(BDS *ctx, int version) {
  const int previousInput = SuspendIgnoreInput(ctx, 1);
  DialogRecord *d = nullptr;
  // Either reader can fail with the record half built or not made at all; FreeDialogV6 accepts
  // both.
  if (!ReadDialogHeaderV6(ctx, version, &d) || !ReadControlDefsV6(ctx, d)) {
    FreeDialogV6(ctx, nullptr, &d);
    ctx->DialogResult = 0;
    SuspendIgnoreInput(ctx, previousInput);
    return 0;
  }
  // The callback and the saved values use this scope. A negative DialogCallbackScope means none
  // was chosen, and the caller's scope is taken.
  d->scope = ctx->DialogCallbackScope >= 0 ? uint16_t(ctx->DialogCallbackScope) : ctx->CurrentScope;
  ctx->DialogResult = ctx->DialogCloseValue;
  // A dialog opened from a callback gives its owner's focus window back when it ends.
  HWND ownerFocus = ctx->DialogFocusWindow;
  if (HWND f = GetFocus(); f && ctx->HostWindow && IsChild(ctx->HostWindow, f)) ownerFocus = f;
  // Cleared so that activation during creation does not work with the focus window of the owner
  // dialog.
  ctx->DialogFocusWindow = nullptr;
  if (ctx->ScriptWindow) ForceForegroundA(ctx, ctx->ScriptWindow, 0);

  DWORD style = DIALOG_STYLE, exStyle = 0;
  if (ctx->DialogSysMenuFlags & 1) {
    style = DIALOG_STYLE_SYSMENU;
    exStyle = WS_EX_CONTROLPARENT | WS_EX_APPWINDOW;
    d->sysMenuMode = 4;
  }
  int width = d->width, height = d->height + GetSystemMetrics(SM_CYCAPTION);
  if (d->resizable) {
    style |= WS_THICKFRAME;
    exStyle |= WS_EX_WINDOWEDGE;
    // The template's size assumes the thin dialog frame, so the extra width of a sizing frame is
    // added on both sides to keep the client area the same.
    width += 2 * (GetSystemMetrics(SM_CXFRAME) - GetSystemMetrics(SM_CXDLGFRAME));
    height += 2 * (GetSystemMetrics(SM_CYFRAME) - GetSystemMetrics(SM_CYDLGFRAME));
  }

  HWND owner = ctx->HostWindow;
  bool ownerDisabled = false;
  // An owner that is already disabled is left alone and not enabled at the end either, since
  // whoever disabled it may still rely on that.
  if (owner && IsWindowEnabled(owner)) {
    wchar_t cls[16];
    bool ownerIsDialog = GetClassNameW(owner, cls, 16) && lstrcmpiW(cls, L"kv0wcdl3") == 0;
    if (ownerIsDialog || ctx->EngineObjectMode) {
      EnableWindow(owner, FALSE);
      ownerDisabled = true;
    }
  }

  // The record goes along as the create parameter; DialogWindowProcV6 picks it up in WM_CREATE, so
  // most of the dialog is built before this call returns.
  HWND dialog = CreateWindowExW(exStyle, L"kv0wcdl3", d->caption, style, d->x, d->y, width, height, owner, nullptr,
                                LibraryInstance(), d);
  if (dialog) {
    // Set only now, so a window that failed in creation did not post a quit message that no loop
    // would take.
    d->created = true;
    if ((ctx->DialogSysMenuFlags & 1) && !SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0)) {
      HICON icon = LoadIconA(ctx->HostInstance, "MYICON");
      if (icon) SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
    if (d->running) DialogMessageLoop(ctx, d, dialog);
  } else {
    // Read before messages are pumped, because other calls would overwrite the code.
    DWORD code = GetLastError();
    PumpMessagesFast(ctx);
    if (!ctx->ErrorNumber && !d->creationAborted) {
      ctx->ErrorNumber = ERROR_DIALOG_WINDOW_FAILED;
      if (code) AddApiErrorInfo(ctx, code, "Dialog");
      else DialogError(ctx, ERROR_DIALOG_WINDOW_FAILED, nullptr, nullptr);
    }
    if (ctx->ErrorNumber) ctx->DialogResult = 0;
  }
  ctx->ButtonNamesPending = ctx->ButtonNamesPendingW = 0;
  // Result 0 without an error means the user cancelled, which the script sees as ERROR_CANCEL. Any
  // other error forces the result to 0 below.
  if (ctx->DialogResult != 0 || ctx->ErrorNumber) SuspendIgnoreInput(ctx, previousInput);
  else ctx->ErrorNumber = ERROR_CANCEL;
  if (ctx->ErrorNumber && ctx->ErrorNumber != ERROR_CANCEL) ctx->DialogResult = 0;
  // Also destroys the window if the loop left it standing, as after a stop.
  FreeDialogV6(ctx, dialog, &d);
  ctx->DialogFocusWindow = ownerFocus;
  if (ownerDisabled) {
    // The owner was still disabled when the dialog went, so Windows may have activated another
    // program. It is enabled first, because a disabled window cannot take the input, and then
    // brought to the front.
    EnableWindow(owner, TRUE);
    SetForegroundWindow(owner);
  }
  return ctx->DialogResult;
}

}  // namespace

void SetCallbackPumpFlags(BDS *ctx, uint32_t flags) {
  ctx->CallbackPumpFlags = flags;
  // The engine's pumps stop on bit 1 of PumpOptions.
  if (flags & 2) ctx->PumpOptions |= 2;
  else ctx->PumpOptions &= ~2u;
}

DialogRecord *DialogOfWindow(HWND dialog) {
  return reinterpret_cast<DialogRecord *>(GetWindowLongPtrW(dialog, DWLP_USER));
}

// The class is checked first because in a window of another class the DWLP_USER slot could hold
// something else or not exist.
DialogRecord *DialogOfAnyWindow(HWND window) {
  wchar_t cls[16];
  if (!window || !GetClassNameW(window, cls, 16) || lstrcmpiW(cls, L"kv0wcdl3") != 0) return nullptr;
  return DialogOfWindow(window);
}

// A client rectangle starts at 0, 0, so right and bottom are its width and height. With sysBaseX
// 6, 600 pixels are 400 units.
void MeasureClientDu(DialogRecord *d, HWND dialog, int32_t *w, int32_t *h) {
  RECT r;
  GetClientRect(dialog, &r);
  *w = MulDiv(r.right, 4, d->sysBaseX);
  *h = MulDiv(r.bottom, 8, d->sysBaseY);
}

// Stores the position in dialog units of the system font and must be called before the window is
// destroyed. If the rectangle cannot be read, the last position stays.
void RememberDialogPosition(BDS *ctx, DialogRecord *d, HWND dialog) {
  RECT r;
  if (!GetWindowRect(dialog, &r)) return;
  ctx->LastDialogX = MulDiv(r.left, 4, d->sysBaseX);
  ctx->LastDialogY = MulDiv(r.top, 8, d->sysBaseY);
}

LRESULT DialogWindowProcV6(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CREATE) {
    auto *cs = reinterpret_cast<const CREATESTRUCTW *>(lp);
    auto *d = static_cast<DialogRecord *>(cs->lpCreateParams);
    if (!d) return DefDlgProcW(w, m, wp, lp);
    SetWindowLongPtrW(w, DWLP_USER, reinterpret_cast<LONG_PTR>(d));
    // An exception must not travel through the Windows code that called this procedure. In
    // WM_CREATE the value -1 also makes the creation fail.
    return NoThrow<BDS, LRESULT>(d->ctx, -1, [&] { return OnCreate(d, w, wp, lp); });
  }
  DialogRecord *d = DialogOfWindow(w);
  // Some messages arrive before WM_CREATE has stored the record, and they get the standard
  // handling.
  if (!d) return DefDlgProcW(w, m, wp, lp);
  return NoThrow<BDS, LRESULT>(d->ctx, 0, [&] { return DialogProc(d, w, m, wp, lp); });
}

// Answers 0 when the dialog ended or could not go on, 1 when the default action should follow, and
// 2 when it should not. It takes over info and releases it on each way out, so the caller must not
// use it afterwards.
int InvokeDialogCallback(BDS *ctx, DialogRecord *d, HWND dialog, int32_t event, int control, resultants *info,
                         const UdfRunner *runner) {
  if (!d) d = DialogOfWindow(dialog);
  auto releaseInfo = [&] {
    if (info) ReleaseStatementValue(ctx, info);
  };
  if (!d) {
    releaseInfo();
    return 0;
  }
  // One callback at a time: an event raised while another is being handled is dropped, and 2
  // suppresses its default action.
  if (d->nesting) {
    releaseInfo();
    return 2;
  }
  resultants who;
  InitValue(ctx, &who, CELL_TEMP, 0);
  if (d->version == 62) {
    // Version 62 tells the script the control by name, other versions by number. An event of the
    // dialog itself has control -1 and gives "" or 0.
    const char *name = control >= 0 ? d->controls[size_t(control)]->name : "";
    if (!SetResultText<char>(ctx, &who, name)) {
      ctx->ErrorNumber = ERR_HEAP_FULL;
      releaseInfo();
      return 0;
    }
  } else {
    who.i = control >= 0 ? d->controls[size_t(control)]->number : 0;
  }
  ++d->nesting;
  const uint32_t pumpFlags = ctx->CallbackPumpFlags;
  SetCallbackPumpFlags(ctx, 3);
  NotifyComControls(d, true);
  const uint16_t before = ctx->ErrorNumber;
  // Cleared so that a number found after the call can only come from this run. The earlier one is
  // put back when the callback succeeded.
  ctx->ErrorNumber = 0;
  // Stays -1 when there is no procedure or its scope cannot be entered, which leads to the default
  // action.
  int32_t answer = -1;
  TableVisit visit;
  if (d->procedure[0] && visit.Enter(ctx, d->scope)) {
    answer = CallUserFunctionByName(ctx, dialog, d->procedure, event, &who, info, runner);
    visit.Leave(ctx);
  }
  NotifyComControls(d, false);
  // A disabled state set by the callback lasts only as long as the callback, so the user does not
  // end up with a dialog that takes no input.
  if (d->disableMode) {
    ForceForegroundW(ctx, dialog, 1);
    EnableWindow(dialog, TRUE);
    d->disableMode = 0;
  }
  SetCallbackPumpFlags(ctx, pumpFlags);
  --d->nesting;
  ReleaseStatementValue(ctx, &who);
  releaseInfo();
  if (ctx->ErrorNumber) {
    // The callback stopped on an error (reported in its own run), on Exit or on a stop: the
    // dialog ends with it and Dialog hands the error on.
    ctx->DialogResult = 0;
    if (event == EVENT_INIT) return 0;
    // Posted rather than destroyed at once, since the code that raised the event is still working
    // with the window.
    if (IsWindow(dialog)) PostMessageW(dialog, WM_DLGCLOSE, 0, 0);
    return 2;
  }
  ctx->ErrorNumber = before;
  // -1 asks for the default action and -2 for none. Any other value is the dialog's result: 0
  // closes without saving, while 5, for example, saves the controls first and then closes with 5.
  if (answer == -1) return 1;
  if (answer == -2) return 2;
  ctx->DialogResult = answer;
  if (answer != 0) {
    if (!SaveControlValuesV6(d, ctx, dialog, nullptr)) return 1;
    RememberDialogPosition(ctx, d, dialog);
  }
  // OnCreate turns this 0 into a failed creation, and Windows then destroys the window itself.
  if (event == EVENT_INIT) return 0;
  // Controls still busy with their notification are closed once it has returned: the calendar,
  // the spinner's edit box and the date-time picker go on using their data after it.
  if (event == EVENT_EDIT_TEXT || event == 8 || event == 14 || event == 22 || event == EVENT_CALENDAR_CHANGE ||
      event == EVENT_SPINNER_CHANGE || event == EVENT_DATETIME_CHANGE)
    PostMessageW(dialog, WM_DLGCLOSE, 0, 0);
  else DestroyWindow(dialog);
  return 0;
}

// Answers 0 only when a kind's save handler refuses; if the scope cannot be entered nothing is
// written and the answer is 1. A caller that passes defaultValue gets the value of the button with
// the default look.
int SaveControlValuesV6(DialogRecord *d, BDS *ctx, HWND dialog, int32_t *defaultValue) {
  TableVisit visit;
  if (!visit.Enter(ctx, d->scope)) return 1;
  // Check boxes may share a variable, and their values are combined below. All are set to 0 first,
  // so boxes with values 1, 2 and 4, of which the first and last are checked, leave 5.
  for (const ControlRecord *c : d->controls)
    if (c->kind == KIND_CHECKBOX) SetVarByName(ctx, c->variable, nullptr, 0, TF_INT);
  for (size_t i = 0; i < d->controls.size(); ++i) {
    const ControlRecord *c = d->controls[i];
    const bool checked = c->window && IsDlgButtonChecked(dialog, int(i) + CONTROL_ID_BASE) == BST_CHECKED;
    switch (c->kind) {
      case KIND_EDITBOX:
      case KIND_MULTILINEBOX:
        // A linked edit box is not stored under its own variable here.
        if (c->linkA == LINK_NONE && c->window) {
          std::wstring text;
          // Caught here rather than further out, so that the visit to the scope is still left
          // properly.
          try {
            text = ControlWindowText(c->window);
          } catch (...) {
            ctx->ErrorNumber = ERR_ARRAY_NO_MEMORY;
            break;
          }
          SetVarByName(ctx, c->variable, text.c_str(), 0, TF_WIDE);
        }
        break;
      case KIND_RADIOBUTTON:
        // Only the checked button writes, so a group without a choice leaves its variable as it
        // was.
        if (checked) SetVarByName(ctx, c->variable, nullptr, c->value, TF_INT);
        break;
      case KIND_CHECKBOX:
        if (checked) {
          char text[64];
          int32_t now = GetVarAsText(ctx, c->variable, text, sizeof text) ? TextToIntA(text) : 0;
          SetVarByName(ctx, c->variable, nullptr, now | c->value, TF_INT);
        }
        break;
      case KIND_PUSHBUTTON:
      case KIND_PICTUREBUTTON:
        if (defaultValue && (c->state & STATE_DEFAULT_LOOK)) *defaultValue = c->value;
        break;
      default:
        if (const KindHandlers *h = KindEntry(c->kind)->handlers; h && h->save && !h->save(ctx, d, dialog, int(i))) {
          // The caller's scope must be back before returning. Values of the controls before this
          // one have already been written.
          visit.Leave(ctx);
          return 0;
        }
        break;
    }
  }
  visit.Leave(ctx);
  return 1;
}

void FreeDialogV6(BDS *, HWND dialog, DialogRecord **record) {
  DialogRecord *d = *record;
  if (dialog && IsWindow(dialog)) {
    // Cleared first so that WM_DESTROY posts no quit message, which nobody would take any more.
    // The window goes before the fonts, brushes and bitmaps its controls draw with.
    if (d) d->running = d->created = false;
    DestroyWindow(dialog);
    SetWindowLongPtrW(dialog, DWLP_USER, 0);
  }
  if (!d) return;
  FreeDialogMenus(d);
  for (ControlRecord *c : d->controls) {
    // The handler runs first, while the control's font and images still exist.
    if (const ControlKindEntry *e = KindEntry(c->kind); e && e->handlers && e->handlers->release)
      e->handlers->release(d, c);
    // Only a font made for this control is deleted; the shared dialog font is released once,
    // below.
    if (c->ownFont && c->font) DeleteObject(c->font);
    if (c->image) DeleteObject(c->image);
    if (c->imagePalette) DeleteObject(c->imagePalette);
    CloseDialogDrawDib(d->ctx, &c->imageDrawDib);
    ReleaseControlBrush(c);
    delete c;
  }
  if (d->font) DeleteObject(d->font);
  if (d->backBrush) DeleteObject(d->backBrush);
  if (d->backBitmap) DeleteObject(d->backBitmap);
  if (d->backPalette) DeleteObject(d->backPalette);
  CloseDialogDrawDib(d->ctx, &d->backDrawDib);
  delete d;
  *record = nullptr;
}

int32_t DialogRunV6(BDS *ctx, int version) {
  return NoThrow<BDS, int32_t>(ctx, 0, [&] { return RunDialog(ctx, version); });
}
