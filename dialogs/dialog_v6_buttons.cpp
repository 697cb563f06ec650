// Push buttons and picture buttons of the 6.x dialogs: ordinary buttons whose painting, caption
// and default-button look are taken over, so that they can carry colours, fonts, a flat look, an
// image and the shield.
#include <cstring>

#include "dialogs/dialog_v6.h"
#include "engine/error_numbers.h"
#include "engine/messages.h"
#include "engine/process_state.h"

namespace {

HICON g_shield = nullptr;   // loaded once per process

// The text without mnemonic ampersands ("&&" stays one "&").
std::wstring WithoutAmpersands(const std::wstring &text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'&') {
      // A pair is consumed whole by the extra increment, so "Save && E&xit" gives "Save & Exit". A
      // single ampersand is dropped wherever it stands, even as the last character.
      if (i + 1 < text.size() && text[i + 1] == L'&') {
        out += L'&';
        ++i;
      }
      continue;
    }
    out += text[i];
  }
  return out;
}

// Measures the caption as it appears on screen, because GetTextExtentPoint32W would count each
// mnemonic ampersand as a visible character. The position centres the text in r, with the system
// edge sizes standing for the offset of r. For an edge of 2, a width of 71 and text 31 wide, x is
// 2 + 20 = 22. Text wider than r can make x negative.
void TextExtentNoAmp(HDC dc, const std::wstring &text, const RECT &r, int *x, int *y, int *w, int *h) {
  std::wstring plain = WithoutAmpersands(text);
  SIZE s = {0, 0};
  GetTextExtentPoint32W(dc, plain.c_str(), int(plain.size()), &s);
  *x = GetSystemMetrics(SM_CXEDGE) + (r.right - r.left - s.cx) / 2;
  *y = GetSystemMetrics(SM_CYEDGE) + (r.bottom - r.top - s.cy) / 2;
  *w = s.cx;
  *h = s.cy;
}

void DrawShieldIcon(HDC dc, const RECT &r, int x, int y, int height) {
  // A shared icon belongs to the system and must not be destroyed here. If loading fails, the
  // handle stays null and the next paint tries again.
  if (!g_shield) g_shield = static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(32518), IMAGE_ICON, 0, 0, LR_SHARED));
  if (!g_shield) return;
  // The icon takes the text height plus the gap above the text, then is capped to the box. With
  // r.top 2, a box 19 high, y 5 and height 13, size is 16 and top becomes 3. The icon ends one
  // pixel left of x unless that would push it past the left edge.
  int size = y - r.top + height;
  if (size > r.bottom - r.top) size = r.bottom - r.top;
  if (size > r.right - r.left) size = r.right - r.left;
  int left = x - size - 1;
  if (left < r.left) left = r.left;
  int top = size <= r.bottom - r.top ? r.top + (y - r.top) / 2 : r.top;
  DrawIconEx(dc, left, top, g_shield, size, size, 0, nullptr, DI_NORMAL);
}

void PaintButton(HWND w, DialogRecord *d, ControlRecord *c) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  if (!dc) return;
  RECT r;
  GetClientRect(w, &r);
  const bool enabled = IsWindowEnabled(w) != 0;
  const bool picture = c->kind == KIND_PICTUREBUTTON && c->image;
  const bool flat = (c->style & CS_FLAT) != 0;
  // The default frame shows only while the dialog is the foreground window. The button face
  // shrinks by one pixel to leave room for it, and the last step of the painting grows the
  // rectangle back to draw it.
  const bool frame = (c->state & STATE_DEFAULT_LOOK) && enabled && GetForegroundWindow() == GetParent(w);
  if (frame) InflateRect(&r, -1, -1);
  RECT inner = r;
  // A flat picture has no border to spare, so its image gets the whole face. It also skips the
  // one-pixel shift that shows other buttons as pressed.
  if (!(picture && flat)) InflateRect(&inner, -GetSystemMetrics(SM_CXEDGE), -GetSystemMetrics(SM_CYEDGE));
  UINT look = DFCS_BUTTONPUSH;
  const bool pushed = enabled && (c->state & STATE_PUSHED);
  if (!enabled) look |= DFCS_INACTIVE;
  else if (pushed) look |= DFCS_PUSHED;
  if (flat) look |= DFCS_FLAT;
  if (DrawFrameControl(dc, &r, DFC_BUTTON, look)) {
    RECT textRect = inner;
    if (pushed && !(picture && flat)) OffsetRect(&textRect, 1, 1);
    if (picture) {
      DrawDialogImage(d->ctx, dc, &textRect, c->image, &c->imagePalette, &c->imageDrawDib, false);
      // A disabled picture is marked by inverting its colours, since the image has no greyed
      // variant.
      if (!enabled) InvertRect(dc, &inner);
    } else {
      // A flat button is filled over its full face, which covers the border just drawn by
      // DrawFrameControl.
      FillRect(dc, flat ? &r : &inner, c->backBrush ? c->backBrush : GetSysColorBrush(COLOR_BTNFACE));
      HGDIOBJ oldFont = SelectObject(dc, c->font ? c->font : GetStockObject(DEFAULT_GUI_FONT));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, enabled ? (c->textColor != CLR_INVALID ? c->textColor : GetSysColor(COLOR_BTNTEXT))
                               : GetSysColor(COLOR_GRAYTEXT));
      int x, y, tw, th;
      TextExtentNoAmp(dc, c->text, inner, &x, &y, &tw, &th);
      if (!enabled) {
        // DrawStateW works from a point, not a bounding box, so the clip region keeps a long
        // caption off the border. SelectClipRgn uses a copy, so the region can be deleted
        // afterwards.
        HRGN clip = CreateRectRgnIndirect(&inner);
        SelectClipRgn(dc, clip);
        DrawStateW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(c->text.c_str()), WPARAM(c->text.size()), x, y, tw,
                   th, DST_PREFIXTEXT | DSS_DISABLED);
        SelectClipRgn(dc, nullptr);
        DeleteObject(clip);
      } else {
        RECT t = textRect;
        if (frame) InflateRect(&t, 1, 1);
        DrawTextW(dc, c->text.c_str(), int(c->text.size()), &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      }
      if ((c->style & CS_SHIELD) && Os().nt6) {
        // Without a caption the shield gets the full inner height, and its left position is
        // clamped to the inner edge.
        if (c->text.empty()) DrawShieldIcon(dc, inner, inner.left, inner.top, inner.bottom - inner.top);
        else DrawShieldIcon(dc, inner, x, y, th);
      }
      SelectObject(dc, oldFont);
    }
    if (picture && (c->style & CS_SHIELD) && Os().nt6) {
      int h = (inner.bottom - inner.top) / 2;
      RECT s = {inner.left, inner.top + (inner.bottom - inner.top) / 4, inner.left + h, inner.top + h};
      DrawShieldIcon(dc, s, inner.left + h + 1, s.top, h);
    }
    if (c->state & STATE_FOCUS) {
      RECT f = textRect;
      InflateRect(&f, picture ? -2 : -1, picture ? -2 : -1);
      DrawFocusRect(dc, &f);
    }
    if (frame) {
      RECT outer = r;
      InflateRect(&outer, 1, 1);
      FrameRect(dc, &outer, GetSysColorBrush(COLOR_BTNTEXT));
    }
  }
  EndPaint(w, &ps);
  (void)d;
}

LRESULT CALLBACK PushButtonSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  DialogRecord *d = nullptr;
  ControlRecord *c = SubclassedControl(w, &d);
  if (!c) return DefWindowProcW(w, m, wp, lp);
  switch (m) {
    // The default look follows the focus among push buttons, while d->defaultButton stays
    // unchanged so that the look can return to it later.
    case WM_SETFOCUS:
      c->state |= STATE_FOCUS;
      if (d->defaultButton && d->defaultButton != c && d->defaultButton->window) SetDefaultLook(d->defaultButton, false);
      if (!(c->state & STATE_DEFAULT_LOOK)) SetDefaultLook(c, true);
      break;
    case WM_KILLFOCUS: {
      c->state &= ~STATE_FOCUS;
      if (d->defaultButton && d->defaultButton != c && d->defaultButton->window) {
        HWND to = reinterpret_cast<HWND>(wp);
        // wParam names the window gaining the focus. If that is another push button, it takes the
        // look itself, so the dialog's default button gets it back only when focus goes elsewhere.
        if (!(to && AnswersAsPushButton(to))) SetDefaultLook(d->defaultButton, true);
      }
      if (d->defaultButton != c) SetDefaultLook(c, false);
      InvalidateRect(w, nullptr, FALSE);
      break;
    }
    // The caption lives in the control record, not in the window, so this message and the two text
    // queries are answered here without reaching the previous procedure. An exception must not
    // leave a window callback, so a failed assignment returns 0.
    case WM_SETTEXT: {
      const wchar_t *t = reinterpret_cast<const wchar_t *>(lp);
      try {
        c->text = t ? t : L"";
      } catch (...) {
        return 0;
      }
      if (!(c->kind == KIND_PICTUREBUTTON && c->image)) InvalidateRect(w, nullptr, FALSE);
      return 1;
    }
    case WM_GETTEXT: {
      // Never more than the caller's buffer: wParam counts its units, the terminator included.
      if (!wp || !lp) return 0;
      size_t n = c->text.size();
      // With a buffer of 5 and the text "Cancel", n becomes 4 and the caller receives "Canc" plus
      // the terminator.
      if (n > wp - 1) n = wp - 1;
      wchar_t *to = reinterpret_cast<wchar_t *>(lp);
      memcpy(to, c->text.data(), n * sizeof(wchar_t));
      to[n] = 0;
      return LRESULT(n);
    }
    case WM_GETTEXTLENGTH: return LRESULT(c->text.size());
    case WM_PAINT: PaintButton(w, d, c); return 0;
    // Claiming the erase as done avoids a flash of background before PaintButton draws.
    case WM_ERASEBKGND: return 1;
    case BM_SETSTATE: {
      uint32_t was = c->state;
      if (wp) c->state |= STATE_PUSHED;
      else c->state &= ~STATE_PUSHED;
      if (was != c->state) InvalidateRect(w, nullptr, FALSE);
      break;
    }
    // The style change is kept as a state bit and not passed on, so the button class does not
    // redraw itself in its own look. Removing a look that is not set returns early without a
    // repaint.
    case BM_SETSTYLE:
      if (wp & BS_DEFPUSHBUTTON) {
        c->state |= STATE_DEFAULT_LOOK;
      } else {
        if (!(c->state & STATE_DEFAULT_LOOK)) return 0;
        c->state &= ~STATE_DEFAULT_LOOK;
      }
      if (lp) InvalidateRect(w, nullptr, FALSE);
      return 0;
    case WM_DLGISPUSHBUTTON: return WM_DLGISPUSHBUTTON;
    default: break;
  }
  return CallWindowProcW(c->previousProc, w, m, wp, lp);
}

}  // namespace

// Works on windows of other kinds too, because a default window procedure returns 0 for a message
// it does not know.
bool AnswersAsPushButton(HWND window) {
  return SendMessageW(window, WM_DLGISPUSHBUTTON, 0, 0) == WM_DLGISPUSHBUTTON;
}

void SetDefaultLook(ControlRecord *c, bool on) {
  if (c->window) SendMessageW(c->window, BM_SETSTYLE, on ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

// Returns 1 on success or if the window already exists, and 0 on failure with ErrorNumber set.
int CreatePushButton(DialogRecord *d, int index, HWND dialog) {
  ControlRecord *c = d->controls[size_t(index)];
  if (c->window) return 1;
  BDS *ctx = d->ctx;
  DWORD style = WS_CHILD | WS_TABSTOP | (c->insideGroup ? 0 : WS_GROUP);
  StyleBitsToWindowStyle(c->kind, c->style, &style);
  // The first button flagged as default wins. The state bit is set directly because SetDefaultLook
  // does nothing before the window exists.
  if ((c->style & CS_DEFBUTTON) && !d->defaultButton) {
    d->defaultButton = c;
    c->state |= STATE_DEFAULT_LOOK;
  }
  // Value 1 means the OK button and uses slot 0, value 0 means Cancel and uses slot 1. An index
  // equal to the number of controls means that the role is still free.
  if (c->value == 1 || c->value == 0) {
    const int which = c->value == 1 ? 0 : 1;
    const int previous = which == 0 ? d->okIndex : d->cancelIndex;
    if (previous != int(d->controls.size())) {
      const uint16_t e = which == 0 ? ERROR_DIALOG_SECOND_OK : ERROR_DIALOG_SECOND_CANCEL;
      ctx->ErrorNumber = e;
      DialogError(ctx, e, c->text.c_str(), nullptr, true);
      return 0;
    }
    if (!c->hasText) {
      // Pending custom names take precedence over the string resources 120 and 121. The bounded
      // length stops at 25 characters even if no terminator is found.
      if (ctx->ButtonNamesPending && ctx->ButtonNamesW[which][0]) {
        c->text.assign(ctx->ButtonNamesW[which], wcsnlen(ctx->ButtonNamesW[which], 25));
      } else {
        char caption[40];
        if (!LoadMyString(ctx, uint32_t(120 + which), caption, sizeof caption)) caption[0] = 0;
        c->text = AnsiToWide(ctx, caption);
      }
      c->hasText = true;
    }
    if (which == 0) d->okIndex = index;
    else d->cancelIndex = index;
  }
  // The window is created with an empty caption because the text is painted from the record.
  HWND w = CreateDialogControl(c, 0, L"", style, dialog, index);
  if (!w) {
    ctx->ErrorNumber = ERROR_DIALOG_WINDOW_FAILED;
    AddApiFailure(ctx, "PushButton");
    return 0;
  }
  if (!c->font) c->font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(c->font), FALSE);
  if (c->kind == KIND_PUSHBUTTON && c->textColor == CLR_INVALID) DefaultButtonTextColor(d, c);
  if (c->backColor == CLR_INVALID && !c->backBrush) DefaultControlBackground(c);
  c->window = w;
  // Subclassing comes last, so font, colours and window handle are in place before PaintButton can
  // run.
  SubclassControl(d, c, w, PushButtonSubclassProc);
  return 1;
}
