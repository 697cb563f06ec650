// The requests a callback sends to its running 6.x dialog: the builtins pack their arguments into
// blocks and send one private message; the dialog's procedure checks the blocks and answers here.
#include <cstdio>
#include <cstring>

#include "builtins/data/strings_text.h"
#include "builtins/windows/foreground.h"
#include "dialogs/dialog_requests.h"
#include "dialogs/dialog_v6.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"
#include "engine/messages.h"
#include "engine/number_text.h"
#include "engine/string_heap.h"
#include "engine/values.h"

namespace {

// The wParam block of the control requests. size must match for DialogRequestMessage to accept it,
// and control and extra point straight at the caller's argument cells, which stay in place because
// SendMessage returns only after the dialog has handled the request.
struct DialogRequest {
  uint32_t size;
  uint32_t version;
  resultants *control;
  uint32_t request;
  resultants *extra;
};
// The lParam block of a state request. value is a string heap offset, not a pointer, and is read
// only when a style is added or removed.
struct StateReply {
  uint32_t size;
  uint64_t value;
  resultants *result;
};
// The lParam block of an object request; first and second are null when the script did not pass
// those arguments.
struct ObjectReply {
  uint32_t size;
  uint32_t request;
  resultants *first;
  resultants *second;
  resultants *result;
};
// These sizes hold with 8-byte pointers, padding included: DialogRequest is 4+4+8+4, 4 bytes of
// padding, then 8, which gives 32. The receiver compares size with the same sizeof, so both sides
// must share one layout.
static_assert(sizeof(DialogRequest) == 32 && sizeof(StateReply) == 24 && sizeof(ObjectReply) == 32);

// StateRequest checks the range from STATE_SETFOCUS to STATE_MOUSEOVER, so a new request must go
// inside it or move its upper end.
enum : uint32_t { STATE_SETFOCUS = 1, STATE_GETSTYLE, STATE_ADDSTYLE, STATE_REMSTYLE, STATE_GETFOCUS, STATE_MOUSEOVER };
// Option codes start at 1000 to stay apart from the event codes, which ProcOptions recognises
// first as 0 up to EVENT_COUNT - 1.
enum : int32_t {
  OPTION_DISABLE = 1000, OPTION_BACKGROUND, OPTION_SYSMENU, OPTION_TITLE, OPTION_CONTROL_NAME, OPTION_CONTROL_NUMBER,
  OPTION_CONTROL_WINDOW, OPTION_CLIENT_SIZE
};
// Style bits after whose change StateRequest repaints the control together with the dialog area
// under it.
constexpr uint32_t REPAINT_BITS = 0xA026B3;

// The kind's table entry decides whether a colour applies, so reading and setting a colour accept
// the same kinds of control.
bool HasField(const ControlRecord *c, uint32_t bits) { return (KindEntry(c->kind)->fieldMask & bits) != 0; }

}  // namespace

// Version 62 dialogs know their controls by name and the others by number, so the message shows
// either the name or a text such as "--> 12".
void DialogUnsupported(BDS *ctx, DialogRecord *d, const ControlRecord *c) {
  ctx->ErrorNumber = ERROR_DIALOG_REQUEST_UNSUPPORTED;
  if (d->version == 62) {
    DialogError(ctx, ERROR_DIALOG_REQUEST_UNSUPPORTED, c->name, nullptr);
  } else {
    char text[40];
    snprintf(text, sizeof text, "--> %d", c->number);
    DialogError(ctx, ERROR_DIALOG_REQUEST_UNSUPPORTED, text, nullptr);
  }
}

// Each part is padded to three digits: RGB(255, 0, 8) becomes "255|000|008". That is at most 11
// characters, so the buffer cannot overflow.
std::string ColourText(COLORREF c) {
  char t[16];
  snprintf(t, sizeof t, "%.3d|%.3d|%.3d", GetRValue(c), GetGValue(c), GetBValue(c));
  return t;
}

namespace {

// Gives the control's rectangle in the dialog's client coordinates. A control without a window
// gives an empty rectangle at the origin, which makes a repaint of it harmless.
RECT ControlRect(HWND dialog, const ControlRecord *c) {
  RECT r = {0, 0, 0, 0};
  if (!c->window) return r;
  GetWindowRect(c->window, &r);
  // A drop list stands for its dropped-down rectangle: the height it was made or last moved with.
  if (c->kind == KIND_DROPLISTBOX) r.bottom = r.top + c->height;
  RECT edit;
  // Both rectangles are still in screen coordinates here, so the union has to come before the
  // mapping below.
  if (c->buddy && GetWindowRect(c->buddy, &edit)) UnionRect(&r, &r, &edit);   // a spinner with its edit box
  // The null source window stands for the screen, and the RECT is passed as its two corner points.
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT *>(&r), 2);
  return r;
}

}  // namespace

// Erases the dialog's surface below the control as well as the control itself, because a control
// that paints no background of its own would otherwise keep its old pixels. Call it after the
// record and the window have their new values.
void RepaintUnder(HWND dialog, const ControlRecord *c) {
  RECT r = ControlRect(dialog, c);
  InvalidateRect(dialog, &r, TRUE);
  if (c->window) InvalidateRect(c->window, nullptr, TRUE);
  if (c->buddy) InvalidateRect(c->buddy, nullptr, TRUE);
  UpdateWindow(dialog);
}

namespace {

// Converts the cell in place, going through a float when the direct way fails. ErrorNumber is put
// back on both paths, so a failed attempt leaves no trace and the caller decides which error to
// report.
bool IntegerValue(BDS *ctx, resultants *value, int32_t *out) {
  const uint16_t kept = ctx->ErrorNumber;
  if (ConvertToInteger(ctx, value, 1) || (ConvertToFloat(ctx, value) && ConvertToInteger(ctx, value, 1))) {
    ctx->ErrorNumber = kept;
    *out = value->i;
    return true;
  }
  ctx->ErrorNumber = kept;
  return false;
}

// The error of a value that does not convert: the variable that held it names it.
void ValueError(BDS *ctx, uint16_t number, const resultants *value) {
  ctx->ErrorNumber = number;
  const char *name = nullptr;
  // Only a cell that belongs to a used variable slot of the current scope has a name to show; for
  // array elements, temporaries or cells of another scope the error goes out without one.
  if (value->ownerSlot < ELEMENT_SLOT && value->ownerScope == ctx->CurrentScope && ctx->VarTable &&
      value->ownerSlot < ctx->VarTableUsed)
    name = ctx->VarTable[value->ownerSlot].name;
  DialogError(ctx, number, name, nullptr);
}

}  // namespace

void DialogValueError(BDS *ctx, uint16_t number, const resultants *value) { ValueError(ctx, number, value); }

namespace {

void ResultAnsi(BDS *ctx, resultants *r, const char *text) { DialogResultAnsi(ctx, r, text); }
void ResultWide(BDS *ctx, resultants *r, const std::wstring &text) { DialogResultWide(ctx, r, text); }

// A heap copy of a text as the message's answer (0 when the heap is full).
LRESULT HeapAnswer(BDS *ctx, const char *text) {
  size_t n = strlen(text) + 1;
  uint64_t off = VMalloc(ctx, n);
  // Offset 0 means failure, so an answer of 0 can never be taken for a text.
  if (!off) {
    ctx->ErrorNumber = ERR_HEAP_FULL;
    return 0;
  }
  memcpy(HeapText(ctx, off), text, n);
  return LRESULT(off);
}
// The wide counterpart. n counts bytes, not characters: a title of five characters takes 12 bytes
// with its terminator.
LRESULT HeapAnswerW(BDS *ctx, const wchar_t *text) {
  size_t n = (wcslen(text) + 1) * sizeof(wchar_t);
  uint64_t off = VMalloc(ctx, n);
  if (!off) {
    ctx->ErrorNumber = ERR_HEAP_FULL;
    return 0;
  }
  memcpy(HeapTextW(ctx, off), text, n);
  return LRESULT(off);
}

// Turns pixels into dialog units, 4 to a horizontal and 8 to a vertical base unit. With bases of 8
// and 16, a control at pixel 80, 160 reports 40 80. MulDiv rounds to the nearest unit.
std::string PositionText(DialogRecord *d, HWND dialog, const ControlRecord *c) {
  RECT r = ControlRect(dialog, c);
  char t[64];
  snprintf(t, sizeof t, "%d %d %d %d", MulDiv(r.left, 4, d->sysBaseX), MulDiv(r.top, 8, d->sysBaseY),
           MulDiv(r.right - r.left, 4, d->sysBaseX), MulDiv(r.bottom - r.top, 8, d->sysBaseY));
  return t;
}

// The colour a control shows when none was given for it.
COLORREF DefaultTextColour(const DialogRecord *d, const ControlRecord *c) {
  if (d->textColor != CLR_INVALID) return d->textColor;
  if (c->kind == KIND_PUSHBUTTON) return GetSysColor(COLOR_BTNTEXT);
  if (c->kind == KIND_ITEMBOX || c->kind == KIND_DROPLISTBOX) return GetSysColor(COLOR_WINDOWTEXT);
  // Other kinds have no fixed default, so for them every colour that was given is reported as a
  // colour and not as DEFAULT.
  return CLR_INVALID;
}

// The kinds whose window text is their title. Edit boxes are left out because their window text is
// their content and goes through REQ_TEXT.
bool IsTitleKind(uint32_t k) {
  return k == KIND_STATICTEXT || k == KIND_RADIOBUTTON || k == KIND_CHECKBOX || k == KIND_VARYTEXT ||
         k == KIND_PUSHBUTTON || k == KIND_PICTUREBUTTON || k == KIND_PICTURE || k == KIND_GROUPBOX;
}

// Gives null both for a kind without a table entry and for one without handlers, so callers must
// test the result.
const KindHandlers *HandlersOf(const ControlRecord *c) {
  const ControlKindEntry *e = KindEntry(c->kind);
  return e ? e->handlers : nullptr;
}

// Besides numbers out of range, this refuses the requests that only change a control; SetRequest
// accepts those through ValueKind.
bool IsBadGetRequest(uint32_t r) {
  return r < 1 || r > REQ_LAST || r == REQ_TABSTOP || r == REQ_ADDITEM || r == REQ_REMITEM || r == REQ_APPENDCOL ||
         r == REQ_REMOVECOL;
}

// Each failing path stores an empty text in result, so the script gets a value even after an
// error. Inside the switch, return means answered and break means that this kind of control does
// not support the request.
void GetRequest(BDS *ctx, DialogRecord *d, HWND dialog, const DialogRequest *q, resultants *result) {
  if (IsBadGetRequest(q->request)) {
    DialogErrorNumber(ctx, ERROR_DIALOG_REQUEST, int32_t(q->request));
    ResultAnsi(ctx, result, "");
    return;
  }
  int index = -1;
  ControlRecord *c = FindControlByNameOrNumber(ctx, d, q->control, &index);
  if (!c) {
    ResultAnsi(ctx, result, "");
    return;
  }
  // The kind's own handler has the first say. When it returns false the request was not its own,
  // and the common cases below get their turn.
  if (const KindHandlers *h = HandlersOf(c); h && h->get && h->get(ctx, d, dialog, index, q->request, q->extra, result))
    return;
  const uint32_t k = c->kind;
  // A control's window id is its position in d->controls plus the base, so index and id convert
  // both ways without a search.
  const int id = index + CONTROL_ID_BASE;
  switch (q->request) {
    case REQ_CHECK:
      if (k != KIND_CHECKBOX) break;
      ResultAnsi(ctx, result, IsDlgButtonChecked(dialog, id) == BST_CHECKED ? "1" : "0");
      return;
    case REQ_DOT:
      if (k != KIND_RADIOBUTTON) break;
      ResultAnsi(ctx, result, IsDlgButtonChecked(dialog, id) == BST_CHECKED ? "1" : "0");
      return;
    case REQ_TEXT:
      if (k != KIND_EDITBOX && k != KIND_MULTILINEBOX) break;
      ResultWide(ctx, result, ControlWindowText(c->window));
      return;
    case REQ_TITLE:
      if (!IsTitleKind(k)) break;
      ResultWide(ctx, result, ControlWindowText(c->window));
      return;
    case REQ_SCROLL: {
      if (k != KIND_MULTILINEBOX) break;
      wchar_t t[16];
      // The edit control counts lines from 0 and scripts count from 1, so a box at its top answers
      // "1".
      swprintf(t, 16, L"%d", int(SendMessageW(c->window, EM_GETFIRSTVISIBLELINE, 0, 0)) + 1);
      ResultWide(ctx, result, t);
      return;
    }
    case REQ_BACKCOLOR:
      if (!HasField(c, FIELD_BACK_COLOR)) break;
      // A colour counts only together with its brush; if the brush could not be created, the
      // control is reported as DEFAULT.
      ResultAnsi(ctx, result,
                 c->backColor != CLR_INVALID && c->backBrush ? ColourText(c->backColor).c_str() : "DEFAULT");
      return;
    case REQ_BITMAP:
      if (k != KIND_PICTURE && k != KIND_PICTUREBUTTON) break;
      ResultAnsi(ctx, result, c->image ? c->imageText.c_str() : "DEFAULT");
      return;
    case REQ_TEXTCOLOR:
      if (!HasField(c, FIELD_TEXT_COLOR)) break;
      // A colour equal to the default one is reported as DEFAULT too, so a script cannot tell
      // whether it was set explicitly.
      ResultAnsi(ctx, result,
                 c->textColor != CLR_INVALID && c->textColor != DefaultTextColour(d, c) ? ColourText(c->textColor).c_str()
                                                                                      : "DEFAULT");
      return;
    case REQ_GROUPDOT: {
      if (k != KIND_RADIOBUTTON) break;
      // Radio buttons with the same linkA form a group, and the first checked one is the answer.
      // Version 62 gets its name, the others its number in three digits, such as "007" for 7.
      for (size_t i = 0; i < d->controls.size(); ++i) {
        const ControlRecord *r = d->controls[i];
        if (r->kind != KIND_RADIOBUTTON || r->linkA != c->linkA) continue;
        if (IsDlgButtonChecked(dialog, int(i) + CONTROL_ID_BASE) != BST_CHECKED) continue;
        if (d->version == 62) {
          ResultAnsi(ctx, result, r->name);
        } else {
          char t[16];
          snprintf(t, sizeof t, "%3.3d", r->number);
          ResultAnsi(ctx, result, t);
        }
        return;
      }
      // With no button checked, version 62 gets an empty text but the other versions get the
      // integer 0, so the type of the result differs as well.
      if (d->version == 62) ResultAnsi(ctx, result, "");
      else InitValue(ctx, result, CELL_TEMP, 0);
      return;
    }
    case REQ_POSITION: ResultAnsi(ctx, result, PositionText(d, dialog, c).c_str()); return;
    case REQ_HWND:
      if (!c->window) break;
      InitValue(ctx, result, CELL_TEMP, int32_t(reinterpret_cast<intptr_t>(c->window)));
      return;
    default: break;
  }
  // Reached by each break above: the request exists, but this control cannot answer it.
  DialogUnsupported(ctx, d, c);
  ResultAnsi(ctx, result, "");
}

enum class Want { Integer, Wide, Ansi, None };

// Tells SetRequest which form to convert the value to, and decides what can be set at all.
// Requests that only read, such as REQ_GROUPDOT and REQ_HWND, fall to None and are refused. A new
// settable request must be listed here, even when a kind's handler does the work.
Want ValueKind(uint32_t r) {
  switch (r) {
    case REQ_CHECK:
    case REQ_SCROLL:
    case REQ_DOT:
    case REQ_SPIN:
    case REQ_REMOVECOL:
    case REQ_CANCELEDIT: return Want::Integer;
    case REQ_TEXT:
    case REQ_TITLE:
    case REQ_SELECT:
    case REQ_REMITEM:
    case REQ_HEADERTEXT:
    case REQ_COLWIDTH:
    case REQ_APPENDCOL:
    case REQ_COLFORMAT:
    case REQ_FORMAT:
    case REQ_CONTENTS:
    case REQ_ADDITEM: return Want::Wide;
    case REQ_DATE:
    case REQ_TABSTOP:
    case REQ_BACKCOLOR:
    case REQ_BITMAP:
    case REQ_TEXTCOLOR:
    case REQ_POSITION: return Want::Ansi;
    default: return Want::None;
  }
}

// Up to four numbers separated by blanks; the missing trailing ones keep their values.
bool ParsePosition(const char *text, int32_t values[4]) {
  const char *p = text;
  for (int i = 0; i < 4; ++i) {
    while (*p == ' ' || *p == '\t') ++p;
    // The text ended early: "10 20" fills the first two numbers and leaves width and height alone,
    // and an empty text changes nothing.
    if (!*p) return true;
    const char *start = p;
    if (*p == '-') ++p;
    // A minus sign must be followed by a digit.
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') ++p;
    // A number must end at a blank or at the end of the text, so "12a" is refused. Earlier numbers
    // are already stored by then, so the caller must drop the whole array on false.
    if (*p && *p != ' ' && *p != '\t') return false;
    values[i] = TextToIntA(start);
  }
  while (*p == ' ' || *p == '\t') ++p;
  // Anything after the fourth number makes the text invalid.
  return *p == 0;
}

// Checks the request number, finds the control, offers the request to the kind's handler and only
// then converts the value and runs the common cases. Most cases answer 1 for success and 0 for
// failure; REQ_SCROLL answers with a line number.
int32_t SetRequest(BDS *ctx, DialogRecord *d, HWND dialog, const DialogRequest *q, resultants *value) {
  const Want want = ValueKind(q->request);
  if (want == Want::None) {
    DialogErrorNumber(ctx, ERROR_DIALOG_REQUEST, int32_t(q->request));
    return 0;
  }
  int index = -1;
  ControlRecord *c = FindControlByNameOrNumber(ctx, d, q->control, &index);
  if (!c) return 0;
  // The handler gets the cell before any conversion, because conversion changes the cell in place
  // and a handler may want another form than the one ValueKind names. On true its answer is final,
  // even when it is 0.
  if (const KindHandlers *h = HandlersOf(c); h && h->set) {
    int32_t answer = 0;
    if (h->set(ctx, d, dialog, index, q->request, value, &answer)) return answer;
  }
  int32_t number = 0;
  std::wstring wide;
  std::string ansi;
  // The three converters report their own error, so a failure only has to end the request.
  if (want == Want::Integer && !DialogValueInteger(ctx, value, &number)) return 0;
  if (want == Want::Wide && !DialogValueWide(ctx, value, wide)) return 0;
  if (want == Want::Ansi && !DialogValueAnsi(ctx, value, ansi)) return 0;
  const uint32_t k = c->kind;
  const int id = index + CONTROL_ID_BASE;
  switch (q->request) {
    case REQ_CHECK:
      if (k != KIND_CHECKBOX) break;
      // The record's flag changes along with the window, so the two do not drift apart.
      if (number) c->state |= STATE_CHECKED;
      else c->state &= ~STATE_CHECKED;
      return CheckDlgButton(dialog, id, number ? BST_CHECKED : BST_UNCHECKED) ? 1 : 0;
    case REQ_DOT: {
      if (k != KIND_RADIOBUTTON) break;
      // Checking one button first clears the flag of the whole group, which keeps at most one flag
      // set. Unchecking touches this button alone. SetRadioGroupChecks then brings the windows in
      // line with the flags.
      if (number)
        for (ControlRecord *r : d->controls)
          if (r->kind == KIND_RADIOBUTTON && r->linkA == c->linkA) r->state &= ~STATE_CHECKED;
      if (number) c->state |= STATE_CHECKED;
      else c->state &= ~STATE_CHECKED;
      SetRadioGroupChecks(d, dialog, index);
      return 1;
    }
    case REQ_TEXT: {
      if (k != KIND_EDITBOX && k != KIND_MULTILINEBOX) break;
      BOOL ok = SetWindowTextW(c->window, wide.c_str());
      // Equal start and end select nothing and put the caret after the last character, so the next
      // message scrolls the end of the text into view.
      SendMessageW(c->window, EM_SETSEL, WPARAM(wide.size()), LPARAM(wide.size()));
      SendMessageW(c->window, EM_SCROLLCARET, 0, 0);
      UpdateWindow(c->window);
      return ok ? 1 : 0;
    }
    case REQ_TITLE: {
      if (!IsTitleKind(k)) break;
      BOOL ok = SetWindowTextW(c->window, wide.c_str());
      // These kinds let the dialog show through when they have no background colour, so the area
      // below must be erased or the old title would remain visible under the new one.
      bool transparent = (k == KIND_STATICTEXT || k == KIND_RADIOBUTTON || k == KIND_CHECKBOX || k == KIND_VARYTEXT) &&
                         c->backColor == CLR_INVALID;
      if (transparent || k == KIND_PICTURE) RepaintUnder(dialog, c);
      return ok ? 1 : 0;
    }
    case REQ_SCROLL: {
      if (k != KIND_MULTILINEBOX) break;
      int lines = int(SendMessageW(c->window, EM_GETLINECOUNT, 0, 0));
      // A line out of range, 0 and negative numbers included, means the last line.
      if (number > lines || number < 1) number = lines;
      int first = int(SendMessageW(c->window, EM_GETFIRSTVISIBLELINE, 0, 0));
      SendMessageW(c->window, EM_LINESCROLL, 0, number - 1 - first);
      return first + 1;
    }
    case REQ_BACKCOLOR: {
      if (!HasField(c, FIELD_BACK_COLOR)) break;
      COLORREF colour;
      if (!ColourSetting(ctx, ansi, &colour)) return 0;
      // CLR_INVALID is not an error here: it stands for DEFAULT or an empty text.
      if (colour == CLR_INVALID) {
        DefaultControlBackground(c);
      } else {
        HBRUSH brush = CreateSolidBrush(colour);
        // The old brush is released before the fields are overwritten, since afterwards nothing
        // would refer to it. ownBrush marks the new one as belonging to this control.
        ReleaseControlBrush(c);
        c->backColor = colour;
        c->backBrush = brush;
        c->ownBrush = brush != nullptr;
      }
      if (k == KIND_COMCONTROL) ComControlColourChanged(c);
      RepaintUnder(dialog, c);
      return 1;
    }
    case REQ_BITMAP: {
      if (k != KIND_PICTURE && k != KIND_PICTUREBUTTON) break;
      TrimBlanks(ansi);
      HBITMAP image = nullptr;
      if (!ansi.empty() && _stricmp(ansi.c_str(), "DEFAULT") != 0 && d->ctx->VideoLibrary) {
        // Loading comes before the old picture is deleted, so a name that cannot be loaded leaves
        // the control as it was.
        image = LoadDialogBitmap(ctx, ansi.c_str());
        if (!image) {
          ctx->ErrorNumber = ERROR_DIALOG_BITMAP;
          DialogError(ctx, ERROR_DIALOG_BITMAP, ansi.c_str(), nullptr);
          return 0;
        }
      }
      // From here on the change cannot fail. The record owns bitmap and palette, so both go before
      // the new image takes their place; a null image means no picture, which GetRequest reports
      // as DEFAULT.
      if (c->image) DeleteObject(c->image);
      if (c->imagePalette) DeleteObject(c->imagePalette);
      c->imagePalette = nullptr;
      c->image = image;
      c->imageText = image ? ansi : std::string();
      RepaintUnder(dialog, c);
      return 1;
    }
    case REQ_TEXTCOLOR: {
      if (!HasField(c, FIELD_TEXT_COLOR)) break;
      COLORREF colour;
      if (!ColourSetting(ctx, ansi, &colour)) return 0;
      if (colour == CLR_INVALID) DefaultButtonTextColor(d, c);
      else c->textColor = colour;
      RepaintUnder(dialog, c);
      return 1;
    }
    case REQ_POSITION: {
      RECT r = ControlRect(dialog, c);
      // Filled with the current position first, so the numbers missing from the script's text keep
      // their present values.
      int32_t v[4] = {MulDiv(r.left, 4, d->sysBaseX), MulDiv(r.top, 8, d->sysBaseY),
                      MulDiv(r.right - r.left, 4, d->sysBaseX), MulDiv(r.bottom - r.top, 8, d->sysBaseY)};
      if (!ParsePosition(ansi.c_str(), v)) {
        ctx->ErrorNumber = ERROR_DIALOG_NUMERIC;
        DialogError(ctx, ERROR_DIALOG_NUMERIC, ansi.c_str(), nullptr);
        return 0;
      }
      if (c->window) {
        // The reverse of PositionText: with a horizontal base of 8, 40 units become 80 pixels.
        const int x = MulDiv(v[0], d->sysBaseX, 4), y = MulDiv(v[1], d->sysBaseY, 8);
        const int w = MulDiv(v[2], d->sysBaseX, 4), h = MulDiv(v[3], d->sysBaseY, 8);
        // Inside a resize callback the move joins the batch; a batch the system gave up is gone.
        if (c->buddy) PlaceSpinner(d, c, x, y, w, h);
        else if (d->resizeMoves)
          d->resizeMoves = DeferWindowPos(d->resizeMoves, c->window, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
        // resizeMoves is null both outside a resize callback and after DeferWindowPos has failed,
        // and in either case the control is moved directly.
        if (!c->buddy && !d->resizeMoves) MoveWindow(c->window, x, y, w, h, TRUE);
        // The window of a closed drop list is lower than its dropped-down list, so ControlRect
        // depends on the height kept here.
        if (k == KIND_DROPLISTBOX) c->height = h;
      }
      if (k == KIND_GROUPBOX) {
        // r is the place before the move, where the old frame would otherwise stay on the dialog;
        // the next call repaints the new place.
        InvalidateRect(dialog, &r, TRUE);
        RepaintUnder(dialog, c);
      }
      return 1;
    }
    default: break;
  }
  DialogUnsupported(ctx, d, c);
  return 0;
}

// Adds or removes style bits of a control; 1 when a bit was handled.
int ApplyControlStyleChange(HWND dialog, DialogRecord *d, ControlRecord *c, int index, bool add, uint32_t bits) {
  const uint64_t mask = KindEntry(c->kind)->styleMask;
  // Bits that this kind of control does not know are dropped quietly. If none remain, the answer
  // is 0 and no error is raised.
  bits &= uint32_t(mask);
  if (!bits) return 0;
  HWND w = c->window;
  // Changes only the window's stored style; what is on the screen follows with the repaint in
  // StateRequest.
  auto windowStyle = [&](DWORD s, bool on) {
    LONG_PTR old = GetWindowLongPtrW(w, GWL_STYLE);
    SetWindowLongPtrW(w, GWL_STYLE, on ? (old | LONG_PTR(s)) : (old & ~LONG_PTR(s)));
  };
  // The record changes first, because the steps below read c->style as the new state.
  if (add) c->style |= bits;
  else c->style &= ~bits;
  // A menu item has no window, so it must leave before the window calls below.
  if (c->kind == KIND_MENUITEM) return UpdateMenuItemStyle(dialog, d, c, index);
  if (bits & CS_INVISIBLE) {
    ShowWindow(w, add ? SW_HIDE : SW_SHOWNA);
    // A hidden control is disabled as well. When it is shown again it is enabled only if
    // CS_DISABLED is not set in its record.
    if (mask & CS_DISABLED) EnableWindow(w, add ? FALSE : !(c->style & CS_DISABLED));
  }
  if (bits & CS_DISABLED) {
    if (add) EnableWindow(w, FALSE);
    else if (!(c->style & CS_INVISIBLE)) EnableWindow(w, TRUE);
  }
  if (bits & CS_DEFBUTTON) {
    if (add) {
      // A dialog has one default button at a time, so the previous one loses both the style in its
      // record and its look.
      ControlRecord *previous = d->defaultButton;
      if (previous && previous != c) {
        previous->style &= ~CS_DEFBUTTON;
        SetDefaultLook(previous, false);
      }
      d->defaultButton = c;
      HWND focus = GetFocus();
      // While a push button has the focus, that button shows the default look. The new default
      // button is then only recorded, so two buttons do not appear as default at once.
      if (focus != w && !(focus && AnswersAsPushButton(focus))) SetDefaultLook(c, true);
    } else if (d->defaultButton == c) {
      d->defaultButton = nullptr;
      SetDefaultLook(c, false);
    }
  }
  // The two styles exclude each other: adding one removes the other from the record.
  if ((bits & CS_CURLEFT) && add) c->style &= ~CS_CURRIGHT;
  if ((bits & CS_CURRIGHT) && add) c->style &= ~CS_CURLEFT;
  if (bits & CS_READONLY) SendMessageW(w, EM_SETREADONLY, add, 0);
  if (bits & CS_PASSWORD) {
    // Character 0 makes the text readable again. The edit control does not redraw itself after
    // this message, hence the InvalidateRect.
    SendMessageW(w, EM_SETPASSWORDCHAR, add ? L'*' : 0, 0);
    InvalidateRect(w, nullptr, TRUE);
  }
  if (bits & CS_DIGITS) windowStyle(ES_NUMBER, add);
  if (bits & CS_FLAT) windowStyle(BS_FLAT, add);
  if (bits & CS_CENTER) {
    // SS_CENTER is 1 and SS_RIGHT is 2, and both together make 3, which is SS_ICON on a static
    // control. The other alignment must therefore be cleared before the new one is set.
    if (add) {
      c->style &= ~CS_RIGHT;
      windowStyle(SS_RIGHT, false);
    }
    windowStyle(SS_CENTER, add);
  }
  if (bits & CS_RIGHT) {
    if (add) {
      c->style &= ~CS_CENTER;
      windowStyle(SS_CENTER, false);
    }
    windowStyle(SS_RIGHT, add);
  }
  if (c->kind == KIND_REPORTVIEW) ApplyReportStyleChange(c, add, bits);
  (void)index;
  (void)dialog;
  // For this bit the answer comes from the COM control and may differ from 1.
  if (bits & CS_SCRIPTS_ALLOWED) return SetComControlScripts(c, add);
  return 1;
}

void StateRequest(BDS *ctx, DialogRecord *d, HWND dialog, const DialogRequest *q, const StateReply *s) {
  resultants *result = s->result;
  // The result starts as integer 0, so each early return below already leaves a valid failure
  // answer.
  InitValue(ctx, result, CELL_TEMP, 0);
  // Handled before the lookup because this request names no control. Version 62 gets a name or an
  // empty text, the others a number or 0.
  if (q->request == STATE_GETFOCUS) {
    HWND f = GetFocus();
    int i = f ? ControlIndexOfWindow(d, dialog, f) : -1;
    if (d->version == 62) ResultAnsi(ctx, result, i >= 0 ? d->controls[size_t(i)]->name : "");
    else result->i = i >= 0 ? d->controls[size_t(i)]->number : 0;
    return;
  }
  if (q->request < STATE_SETFOCUS || q->request > STATE_MOUSEOVER) {
    DialogErrorNumber(ctx, ERROR_DIALOG_REQUEST, int32_t(q->request));
    return;
  }
  int index = -1;
  ControlRecord *c = FindControlByNameOrNumber(ctx, d, q->control, &index);
  // Menus have no window; their styles are still read and changed.
  const bool menu = c && (c->kind == KIND_MENUBAR || c->kind == KIND_MENUITEM);
  // A control without a window is refused unless it belongs to a menu, and a menu in turn cannot
  // take the focus or the mouse.
  if (!c || (!c->window && !menu)) return;
  if (!c->window && (q->request == STATE_SETFOCUS || q->request == STATE_MOUSEOVER)) return;
  switch (q->request) {
    // A spinner takes the focus in its edit box.
    case STATE_SETFOCUS: result->i = SetFocus(c->buddy ? c->buddy : c->window) ? 1 : 0; return;
    case STATE_GETSTYLE: result->i = int32_t(c->style); return;
    case STATE_ADDSTYLE:
    case STATE_REMSTYLE: {
      const char *text = HeapText(ctx, s->value);
      // The bits arrive as the text of an integer; a missing or other text is a numeric error and
      // changes no style.
      if (!text || !IsIntegerTextA(text)) {
        ctx->ErrorNumber = ERROR_DIALOG_NUMERIC;
        DialogError(ctx, ERROR_DIALOG_NUMERIC, text ? text : "", nullptr);
        return;
      }
      const uint32_t bits = uint32_t(TextToIntA(text));
      result->i = ApplyControlStyleChange(dialog, d, c, index, q->request == STATE_ADDSTYLE, bits);
      // The edit box beside a spinner is a window of its own and needs the same style change
      // separately.
      if (c->buddy) ApplySpinnerEditStyle(c, q->request == STATE_ADDSTYLE, bits);
      if (result->i && (bits & REPAINT_BITS)) RepaintUnder(dialog, c);
      if (result->i && c->kind == KIND_COMCONTROL && q->request == STATE_REMSTYLE)
        RedrawWindow(c->window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
      return;
    }
    case STATE_MOUSEOVER: {
      // The controls of a minimized dialog have no place on the screen, so the answer stays 0.
      if (IsIconic(dialog)) return;
      RECT r = ControlRect(dialog, c);
      // ControlRect answers in client coordinates but the mouse moves on the screen, so the
      // rectangle is mapped back.
      MapWindowPoints(dialog, nullptr, reinterpret_cast<POINT *>(&r), 2);
      MoveMouseToRect(r);
      result->i = 1;
      return;
    }
    default: return;
  }
}

// A new background of the dialog: a colour, an image or none.
int SetDialogBackground(BDS *ctx, DialogRecord *d, HWND dialog, const char *value) {
  std::string text = value ? value : "";
  TrimBlanks(text);
  HBRUSH brush = nullptr;
  HBITMAP bitmap = nullptr;
  COLORREF colour = CLR_INVALID;
  if (text.empty() || _stricmp(text.c_str(), "DEFAULT") == 0) {
    // An empty text is stored as DEFAULT, so a later query gives back a name that can be set
    // again.
    text = "DEFAULT";
  } else if (text.find('|') != std::string::npos) {
    // The bar tells a colour from a bitmap name; Windows file names cannot contain one.
    if (!ParseColorTriple(text.c_str(), &colour)) {
      ctx->ErrorNumber = ERROR_DIALOG_COLOR;
      DialogError(ctx, ERROR_DIALOG_COLOR, text.c_str(), nullptr);
      return 0;
    }
    brush = CreateSolidBrush(colour);
  } else if (ctx->VideoLibrary) {
    bitmap = LoadDialogBitmap(ctx, text.c_str());
    if (!bitmap) {
      ctx->ErrorNumber = ERROR_DIALOG_BITMAP;
      DialogError(ctx, ERROR_DIALOG_BITMAP, text.c_str(), nullptr);
      return 0;
    }
  }
  // Everything that can be refused is behind us, so an invalid colour or bitmap has left the old
  // background untouched. The record owns brush, bitmap and palette and frees them before taking
  // the new ones.
  if (d->backBrush) DeleteObject(d->backBrush);
  if (d->backBitmap) DeleteObject(d->backBitmap);
  if (d->backPalette) DeleteObject(d->backPalette);
  d->backPalette = nullptr;
  d->backBrush = brush;
  d->backBitmap = bitmap;
  d->backColor = colour;
  d->backgroundText = text;
  InvalidateRect(dialog, nullptr, TRUE);
  UpdateWindow(dialog);
  return 1;
}

// -1 is the value by which a script asks for the current setting without changing it.
bool IsQuery(BDS *ctx, resultants *value) {
  int32_t n;
  return IntegerValue(ctx, value, &n) && n == -1;
}

// Answers with the setting as it was before the change. The answer is a plain number or the heap
// offset of a text, depending on code, and DialogProcOptions must sort the codes in the same way.
LRESULT ProcOptions(BDS *ctx, DialogRecord *d, HWND dialog, int32_t code, resultants *value) {
  auto badCode = [&] {
    DialogErrorNumber(ctx, ERROR_DIALOG_REQUEST, code);
    return LRESULT(0);
  };
  auto integer = [&](int32_t *out) {
    if (IntegerValue(ctx, value, out)) return true;
    ValueError(ctx, ERROR_DIALOG_NUMERIC, value);
    return false;
  };
  int32_t n = 0;
  if (code >= 0 && code < EVENT_COUNT) {
    // Event codes from 15 on exist only in version 62, and the resize event needs a resizable
    // dialog.
    if ((code >= 15 && d->version != 62) || (code == EVENT_RESIZE && !d->resizable)) return badCode();
    if (!integer(&n)) return 0;
    const int32_t previous = d->events[code];
    if (n == -1) return previous;
    if (code == EVENT_TIMER) {
      if (n > 0) {
        // SetTimer with the same id replaces a running timer, so a new interval needs no KillTimer
        // first. On failure the stored event value stays as it was.
        if (!SetTimer(dialog, DIALOG_TIMER_ID, UINT(n), nullptr)) {
          ctx->ErrorNumber = ERROR_DIALOG_TIMER;
          DialogError(ctx, ERROR_DIALOG_TIMER, nullptr, nullptr);
          return 0;
        }
        d->timerSet = true;
      } else if (n == 0 && d->timerSet) {
        KillTimer(dialog, DIALOG_TIMER_ID);
        d->timerSet = false;
      }
    }
    d->events[code] = n;
    return previous;
  }
  switch (code) {
    case OPTION_DISABLE: {
      if (!integer(&n)) return 0;
      const int32_t previous = int32_t(d->disableMode);
      if (n == -1) return previous;
      d->disableMode = uint32_t(n);
      // 0 enables the dialog and brings it to the front; other values disable it and hand the
      // foreground to the script's window, if there is one.
      if (n == 0) ForceForegroundW(ctx, dialog, 1);
      else if (ctx->ScriptWindow) ForceForegroundA(ctx, ctx->ScriptWindow, 0);
      // Bit 2 is touched only while bit 1 is set, and then follows the dialog: set when enabled,
      // cleared when disabled.
      if (ctx->CallbackPumpFlags & 1) SetCallbackPumpFlags(ctx, n == 0 ? ctx->CallbackPumpFlags | 2 : ctx->CallbackPumpFlags & ~2u);
      EnableWindow(dialog, n == 0);
      return previous;
    }
    case OPTION_BACKGROUND: {
      // The copy must be made before the change, because SetDialogBackground overwrites
      // backgroundText.
      LRESULT previous = HeapAnswer(ctx, d->backgroundText.c_str());
      if (IsQuery(ctx, value)) return previous;
      if (!(value->type & (TF_ANSI | TF_WIDE))) {
        ctx->ErrorNumber = ERROR_DIALOG_COLOR;
        DialogError(ctx, ERROR_DIALOG_COLOR, nullptr, nullptr);
        return previous;
      }
      if (!ConvertToAnsi(ctx, value)) return previous;
      if (!SetDialogBackground(ctx, d, dialog, HeapText(ctx, value->ansi))) {
        // The script gets 0 instead of the old text, so nobody would take over the copy and it is
        // freed here.
        if (previous) VFree(ctx, uint64_t(previous));
        return 0;
      }
      return previous;
    }
    case OPTION_SYSMENU: {
      if (!integer(&n)) return 0;
      const int32_t previous = int32_t(d->sysMenuMode);
      if (n == -1) return previous;
      // The bits are cleared first, so the new mode replaces the old one instead of adding to it.
      LONG_PTR style = GetWindowLongPtrW(dialog, GWL_STYLE) & ~LONG_PTR(WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
      LONG_PTR ex = GetWindowLongPtrW(dialog, GWL_EXSTYLE) & ~LONG_PTR(WS_EX_CONTROLPARENT | WS_EX_APPWINDOW);
      // 0 leaves the title bar bare, 1 gives the system menu, 2 adds the minimize box, 3 the
      // maximize box and other values both. The modes with a minimize box also set
      // WS_EX_APPWINDOW, which puts the dialog on the taskbar.
      if (n == 1) style |= WS_SYSMENU;
      else if (n == 2) {
        style |= WS_SYSMENU | WS_MINIMIZEBOX;
        ex |= WS_EX_CONTROLPARENT | WS_EX_APPWINDOW;
      } else if (n == 3) style |= WS_SYSMENU | WS_MAXIMIZEBOX;
      else if (n != 0) {
        style |= WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
        ex |= WS_EX_CONTROLPARENT | WS_EX_APPWINDOW;
      }
      SetWindowLongPtrW(dialog, GWL_STYLE, style);
      SetWindowLongPtrW(dialog, GWL_EXSTYLE, ex);
      // An icon is needed only when the system menu first appears, and one that is already set is
      // kept.
      if (previous == 0 && n != 0 && !SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0)) {
        HICON icon = LoadIconA(ctx->HostInstance, "MYICON");
        if (icon) SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
      }
      d->sysMenuMode = uint32_t(n);
      // Windows keeps using the old frame after a style change until SWP_FRAMECHANGED makes it
      // calculate the frame again.
      if (IsWindowVisible(dialog))
        SetWindowPos(dialog, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
      return previous;
    }
    case OPTION_TITLE: {
      LRESULT previous = HeapAnswerW(ctx, d->caption);
      if (IsQuery(ctx, value)) return previous;
      if (!ConvertToUnicode(ctx, value)) {
        ValueError(ctx, ERR_NOT_STRING, value);
        return previous;
      }
      const wchar_t *t = HeapTextW(ctx, value->wide);
      // The limit of 255 includes the terminator, so a longer title is cut to 254 characters. The
      // window gets the cut text too, which keeps it equal to the caption that a query returns.
      lstrcpynW(d->caption, t ? t : L"", 255);
      SetWindowTextW(dialog, d->caption);
      return previous;
    }
    case OPTION_CONTROL_NAME:
    case OPTION_CONTROL_NUMBER:
    case OPTION_CONTROL_WINDOW: {
      if (d->version != 62) return badCode();
      if (code == OPTION_CONTROL_NAME) {
        if (!integer(&n)) return 0;
        // byNumber is indexed by number - 1 and holds a position in d->controls, or a negative
        // value where no control has that number: number 3 reads byNumber[2].
        if (n < 1 || size_t(n) > d->byNumber.size() || d->byNumber[size_t(n) - 1] < 0) {
          DialogErrorNumber(ctx, ERROR_DIALOG_CONTROL_NUMBER, n);
          return 0;
        }
        return HeapAnswer(ctx, d->controls[size_t(d->byNumber[size_t(n) - 1])]->name);
      }
      ControlRecord *c = FindControlByNameOrNumber(ctx, d, value, nullptr);
      if (!c) return 0;
      if (code == OPTION_CONTROL_NUMBER) return c->number;
      if (!c->window) {
        DialogUnsupported(ctx, d, c);
        return 0;
      }
      return LRESULT(int32_t(reinterpret_cast<intptr_t>(c->window)));
    }
    case OPTION_CLIENT_SIZE: {
      if (d->version != 62) return badCode();
      if (!integer(&n)) return 0;
      // The size can only be read here, so a value other than -1 is an error.
      if (n != -1) {
        DialogErrorNumber(ctx, ERR_BAD_VALUE, n);
        return 0;
      }
      int32_t w = d->clientWidthDu, h = d->clientHeightDu;
      // A resizable dialog answers with its stored size; for the others the client area is
      // measured now.
      if (!d->resizable) MeasureClientDu(d, dialog, &w, &h);
      char t[32];
      snprintf(t, sizeof t, "%d %d", w, h);
      return HeapAnswer(ctx, t);
    }
    default: return badCode();
  }
}

// A cell holds only 32 bits. Window handles have no more than 32 significant bits on 64-bit
// Windows, so extending the sign restores the handle that REQ_HWND gave out.
HWND DialogHandle(const resultants &cell) { return reinterpret_cast<HWND>(intptr_t(cell.i)); }

}  // namespace

// A full heap shows only in ErrorNumber; nothing is returned to the caller.
void DialogResultAnsi(BDS *ctx, resultants *result, const char *text) {
  if (!SetResultText<char>(ctx, result, text)) ctx->ErrorNumber = ERR_HEAP_FULL;
}

void DialogResultWide(BDS *ctx, resultants *result, const std::wstring &text) {
  if (!SetResultText<wchar_t>(ctx, result, text.c_str(), text.size())) ctx->ErrorNumber = ERR_HEAP_FULL;
}

// Unlike IntegerValue, this reports the error, so a caller only has to stop on false.
bool DialogValueInteger(BDS *ctx, resultants *value, int32_t *out) {
  if (IntegerValue(ctx, value, out)) return true;
  ValueError(ctx, ERROR_DIALOG_NUMERIC, value);
  return false;
}

bool DialogValueWide(BDS *ctx, resultants *value, std::wstring &out) {
  if (!ConvertToUnicode(ctx, value)) {
    ValueError(ctx, ERROR_NOT_UNICODE, value);
    return false;
  }
  const wchar_t *t = HeapTextW(ctx, value->wide);
  // The text is copied out of the heap, so later heap changes do not affect it.
  out = t ? t : L"";
  return true;
}

// True with CLR_INVALID means that the default was asked for, so callers must look at the colour
// as well as the return value. The text is taken by value because it is trimmed here.
bool ColourSetting(BDS *ctx, std::string text, COLORREF *colour) {
  TrimBlanks(text);
  *colour = CLR_INVALID;
  if (text.empty() || _stricmp(text.c_str(), "DEFAULT") == 0 || ParseColorTriple(text.c_str(), colour)) return true;
  *colour = CLR_INVALID;
  return RefuseWithError(ctx, ERROR_DIALOG_COLOR, text.c_str(), nullptr);
}

bool DialogColourValue(BDS *ctx, resultants *value, COLORREF *colour) {
  std::string text;
  return DialogValueAnsi(ctx, value, text) && ColourSetting(ctx, text, colour);
}

bool DialogValueAnsi(BDS *ctx, resultants *value, std::string &out) {
  if (!ConvertToAnsi(ctx, value)) {
    ValueError(ctx, ERR_NOT_STRING, value);
    return false;
  }
  const char *t = HeapText(ctx, value->ansi);
  out = t ? t : "";
  return true;
}

LRESULT DialogRequestMessage(BDS *ctx, DialogRecord *d, HWND dialog, UINT m, WPARAM wp, LPARAM lp) {
  // This message carries a plain code in wParam and not a block, so it must be dealt with before
  // wp is read as a pointer.
  if (m == WM_DLGPROCOPTIONS) {
    if (!lp) return 0;
    return ProcOptions(ctx, d, dialog, int32_t(wp), reinterpret_cast<resultants *>(lp));
  }
  const auto *q = reinterpret_cast<const DialogRequest *>(wp);
  // The size is checked before any other field is used; a block of another layout is ignored with
  // answer 0.
  if (!q || q->size != sizeof(DialogRequest) || !lp) return 0;
  switch (m) {
    // 1 only says that the request was handled; the value itself, or the empty text after an
    // error, is in the cell behind lp.
    case WM_DLGCTLGET: GetRequest(ctx, d, dialog, q, reinterpret_cast<resultants *>(lp)); return 1;
    case WM_DLGCTLSET: return SetRequest(ctx, d, dialog, q, reinterpret_cast<resultants *>(lp));
    case WM_DLGCTLSTATE: {
      const auto *s = reinterpret_cast<const StateReply *>(lp);
      if (s->size != sizeof(StateReply)) return 0;
      StateRequest(ctx, d, dialog, q, s);
      return 1;
    }
    case WM_DLGOBJECT: {
      const auto *o = reinterpret_cast<const ObjectReply *>(lp);
      if (o->size != sizeof(ObjectReply)) return 0;
      ComControlObjectRequest(ctx, d, dialog, q->control, o->request, o->first, o->second, o->result);
      return 1;
    }
    default: return 0;
  }
}

int32_t DialogProcOptions(BDS *ctx, resultants *result, resultants *args) {
  HWND dialog = DialogHandle(args[1]);
  // Without a live window the builtin returns at once and result is not written.
  if (!IsWindow(dialog)) return 0;
  const int32_t code = args[2].i;
  LRESULT answer = SendMessageW(dialog, WM_DLGPROCOPTIONS, WPARAM(intptr_t(code)), reinterpret_cast<LPARAM>(&args[3]));
  // If the window no longer belongs to a dialog after the call, its answer is dropped and treated
  // as 0.
  if (!DialogOfAnyWindow(dialog)) answer = 0;
  // These codes answer with a heap offset. A background is text even when the answer is 0; the
  // other three give the integer 0 then, so a failed title query is a number and not an empty
  // text.
  if (code == OPTION_BACKGROUND || ((code == OPTION_TITLE || code == OPTION_CONTROL_NAME || code == OPTION_CLIENT_SIZE) && answer)) {
    InitValue(ctx, result, CELL_TEMP, 0);
    if (code == OPTION_TITLE) {
      // The cell takes over the heap copy without copying it again; the type is set last because
      // InitValue has just made the cell an integer.
      result->wide = uint64_t(answer);
      result->type = TF_WIDE;
    } else if (answer) {
      result->ansi = uint64_t(answer);
      result->type = TF_ANSI;
    } else {
      ResultAnsi(ctx, result, "");
    }
    return 0;
  }
  InitValue(ctx, result, CELL_TEMP, int32_t(answer));
  return 0;
}

int32_t DialogControlGet(BDS *ctx, resultants *result, resultants *args, int32_t argCount) {
  HWND dialog = DialogHandle(args[1]);
  if (!IsWindow(dialog)) return 0;
  // An argument that is absent or has no type is passed on as null, so a handler sees one single
  // form of "not given".
  resultants *extra = argCount >= 4 && args[4].type ? &args[4] : nullptr;
  // The block can live on the stack, because SendMessage waits for the answer.
  DialogRequest q = {sizeof(DialogRequest), 2, &args[2], uint32_t(args[3].i), extra};
  SendMessageW(dialog, WM_DLGCTLGET, reinterpret_cast<WPARAM>(&q), reinterpret_cast<LPARAM>(result));
  (void)ctx;
  return 0;
}

int32_t DialogControlSet(BDS *, resultants *args) {
  HWND dialog = DialogHandle(args[1]);
  if (!IsWindow(dialog)) return 0;
  DialogRequest q = {sizeof(DialogRequest), 2, &args[2], uint32_t(args[3].i), nullptr};
  // Setting has no result cell: the dialog's answer is the return value itself.
  return int32_t(SendMessageW(dialog, WM_DLGCTLSET, reinterpret_cast<WPARAM>(&q), reinterpret_cast<LPARAM>(&args[4])));
}

int32_t DialogControlState(BDS *, resultants *result, resultants *args) {
  HWND dialog = DialogHandle(args[1]);
  if (!IsWindow(dialog)) return 0;
  DialogRequest q = {sizeof(DialogRequest), 2, &args[2], uint32_t(args[3].i), nullptr};
  // The heap offset is passed for each request, but the dialog reads it only when a style is added
  // or removed.
  StateReply s = {sizeof(StateReply), args[4].ansi, result};
  SendMessageW(dialog, WM_DLGCTLSTATE, reinterpret_cast<WPARAM>(&q), reinterpret_cast<LPARAM>(&s));
  return 0;
}

int32_t DialogObject(BDS *ctx, resultants *result, resultants *args, int32_t argCount) {
  HWND dialog = DialogHandle(args[1]);
  if (!IsWindow(dialog)) return 0;
  const uint32_t request = uint32_t(args[3].i);
  // Arguments count from args[1], so request 1 needs cells up to args[5], and requests 2 and 4 up
  // to args[4]. This is checked before the message goes out.
  if ((request == 1 && argCount < 5) || ((request == 2 || request == 4) && argCount < 4)) {
    ctx->ErrorNumber = ERR_ARGUMENT_COUNT;
    char text[300];
    if (LoadMyString(ctx, MSG_MISSING_PARENTHESIS, text, sizeof text)) AddMoreErrorInfoA(ctx, text);
    return 0;
  }
  DialogRequest q = {sizeof(DialogRequest), 2, &args[2], request, nullptr};
  // Missing arguments become null pointers, so cells past argCount are not passed on.
  ObjectReply o = {sizeof(ObjectReply), request, argCount >= 4 ? &args[4] : nullptr, argCount >= 5 ? &args[5] : nullptr,
                   result};
  SendMessageA(dialog, WM_DLGOBJECT, reinterpret_cast<WPARAM>(&q), reinterpret_cast<LPARAM>(&o));
  return 0;
}
