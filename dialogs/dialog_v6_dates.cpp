// The CALENDAR and DATETIME controls of the 6.x dialogs: their creation, value and range texts,
// display formats and ideal size, events and requests, and the values they leave in the variables.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "builtins/data/dates.h"
#include "builtins/data/strings_text.h"
#include "dialogs/dialog_v6.h"
#include "engine/error_numbers.h"
#include "engine/variables.h"

namespace {

// The longest part of a value text, and of a display format the size is measured for.
constexpr size_t DATE_PART_MAX = 2050;
// A format this long or longer is not measured; FormatDateForControl then goes by the window's
// style.
constexpr size_t FORMAT_MEASURE_MAX = 2050;

// "YYYY:MM:DD[:HH:MM:SS]" without range checks (the control judges the date); a year of one or
// two digits is of this century below 50, else of the last. false when no field fits a SYSTEMTIME.
bool ParseDatePart(const std::string &part, SYSTEMTIME *st) {
  int32_t f[6];
  if (!ParseYMDHMS(part.c_str(), f, YMD_CHECK_NONE, 0)) return false;
  const size_t yearChars = part.find(':');
  // The length decides, not the value: "49:12:31" becomes 2049 and "50:1:1" 1950, but "0049:1:1"
  // stays 49.
  if (yearChars <= 2) f[0] += f[0] < 50 ? 2000 : 1900;
  for (int32_t v : f)
    if (v > 0xFFFF) return false;
  *st = SYSTEMTIME{};
  st->wYear = WORD(f[0]);
  st->wMonth = WORD(f[1]);
  st->wDay = WORD(f[2]);
  st->wHour = WORD(f[3]);
  st->wMinute = WORD(f[4]);
  st->wSecond = WORD(f[5]);
  // The weekday is worked out only for a month that exists; otherwise it stays 0 and the control
  // gets the fields as they are.
  if (f[1] >= 1 && f[1] <= 12 && f[2] >= 1) st->wDayOfWeek = WORD(WeekdayOf(f[0], f[1], f[2]));
  return true;
}

// The date-time text of the system: four-digit years unless FourDigitYear is 0.
std::string SystemTimeText(BDS *ctx, const SYSTEMTIME &st, bool dateOnly) {
  // A calendar selects whole days, so its time goes out as zeros.
  const int64_t f[6] = {st.wYear, st.wMonth, st.wDay, dateOnly ? 0 : st.wHour, dateOnly ? 0 : st.wMinute,
                        dateOnly ? 0 : st.wSecond};
  char text[YMDHMS_TEXT_SIZE];
  FormatYmdHms(text, sizeof text, f, ctx->FourDigitYear);
  return text;
}

// The control's value as text; "" when it has none.
std::string ControlDateText(BDS *ctx, const ControlRecord *c) {
  SYSTEMTIME st = {};
  if (!c->window) return std::string();
  if (c->kind == KIND_CALENDAR) {
    // A calendar that reports no selection gives empty text, as does a picker whose answer is
    // anything but GDT_VALID.
    if (!SendMessageW(c->window, MCM_GETCURSEL, 0, reinterpret_cast<LPARAM>(&st))) return std::string();
    return SystemTimeText(ctx, st, true);
  }
  if (SendMessageW(c->window, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&st)) != GDT_VALID) return std::string();
  return SystemTimeText(ctx, st, false);
}

// The variable's value given to the control at its creation (missing: created as an empty text).
int ApplyVariableDate(BDS *ctx, ControlRecord *c, bool emptyToo, uint32_t emptyType) {
  std::string text;
  bool tooLong = false;
  if (!ReadVariableText(ctx, c->variable, text, &tooLong)) {
    if (emptyType == TF_WIDE) SetVarByName(ctx, c->variable, L"", 0, TF_WIDE);
    else SetVarByName(ctx, c->variable, "", 0, TF_ANSI);
    return 1;
  }
  if (tooLong) return RefuseWithError(ctx, ERROR_DIALOG_TIME_VALUE, c->variable, nullptr);
  if (text.empty() && !emptyToo) return 1;
  return SetDateControlRange(ctx, c, text.c_str());
}

// The dialog's text colour is a given one too; the calendar's own colours stand for "none".
void SetCalendarColours(const ControlRecord *c, bool text, bool back) {
  HWND w = c->window;
  if (text) {
    const bool given = c->textColor != CLR_INVALID;
    SendMessageW(w, DTM_SETMCCOLOR, MCSC_TEXT, given ? c->textColor : GetSysColor(COLOR_WINDOWTEXT));
    SendMessageW(w, DTM_SETMCCOLOR, MCSC_TITLETEXT, given ? c->textColor : GetSysColor(COLOR_CAPTIONTEXT));
  }
  if (back) {
    const COLORREF colour = c->backColor != CLR_INVALID ? c->backColor : GetSysColor(COLOR_WINDOW);
    SendMessageW(w, DTM_SETMCCOLOR, MCSC_BACKGROUND, colour);
    SendMessageW(w, DTM_SETMCCOLOR, MCSC_MONTHBK, colour);
  }
}

// The control grows to its ideal size where it is smaller; it never shrinks.
void GrowToFormat(BDS *ctx, const ControlRecord *c) {
  SIZE ideal;
  RECT r;
  // When the size cannot be measured, the window keeps the one it has.
  if (!FormatDateForControl(ctx, c, c->window, &ideal) || !GetWindowRect(c->window, &r)) return;
  const LONG w = r.right - r.left, h = r.bottom - r.top;
  if (ideal.cx <= w && ideal.cy <= h) return;
  // Width and height are decided separately: a window of 120 by 20 with an ideal size of 150 by 18
  // becomes 150 by 20.
  SetWindowPos(c->window, nullptr, 0, 0, ideal.cx > w ? ideal.cx : w, ideal.cy > h ? ideal.cy : h,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// A new display format; 0 with 1823 when the control refuses it.
int SetDisplayFormat(BDS *ctx, ControlRecord *c, const std::wstring &format) {
  if (!SendMessageW(c->window, DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(format.c_str()))) {
    ctx->ErrorNumber = ERR_COMPUTER_NAME_FORMAT;
    DialogError(ctx, ERR_COMPUTER_NAME_FORMAT, format.c_str(), nullptr, true);
    return 0;
  }
  // Stored only once the control has accepted it, because the size measurement and the format
  // request both read c->text.
  c->text = format;
  c->hasText = !format.empty();
  return 1;
}

LRESULT CALLBACK CalendarSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  DialogRecord *d = nullptr;
  ControlRecord *c = SubclassedControl(w, &d);
  if (!c || !c->previousProc) return DefWindowProcW(w, m, wp, lp);
  // DefWindowProc hands WM_CONTEXTMENU on to the parent, so the dialog gets it and the calendar
  // does not.
  if (m == WM_CONTEXTMENU && ControlHasContextMenu(d, c)) return DefWindowProcW(w, m, wp, lp);
  // Timer messages end here; whatever the control would do on a timer does not run.
  if (m == WM_TIMER) return 1;
  return CallWindowProcW(c->previousProc, w, m, wp, lp);
}

// Takes the same way for the context menu as the calendar's procedure, but lets timer messages
// through to the control.
LRESULT CALLBACK DateTimeSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  DialogRecord *d = nullptr;
  ControlRecord *c = SubclassedControl(w, &d);
  if (!c || !c->previousProc) return DefWindowProcW(w, m, wp, lp);
  if (m == WM_CONTEXTMENU && ControlHasContextMenu(d, c)) return DefWindowProcA(w, m, wp, lp);
  return CallWindowProcW(c->previousProc, w, m, wp, lp);
}

// MCN_SELECT raises the change event; of consecutive MCN_SELCHANGE every second one does.
bool CalendarNotify(DialogRecord *d, HWND dialog, int index, const NMHDR *header, LRESULT *answer) {
  if (header->code != MCN_SELECT && header->code != MCN_SELCHANGE) return false;
  *answer = 0;
  if (!d->events[EVENT_CALENDAR_CHANGE]) return true;
  ControlRecord *c = d->controls[size_t(index)];
  // c->state is 1 after a change that was held back. Two MCN_SELCHANGE in a row stay quiet, then
  // raise; one followed by MCN_SELECT raises on the select, and the count starts anew.
  const bool raise = header->code == MCN_SELECT || c->state != 0;
  // Set before the callback runs, so a notification that arrives during it finds the new state.
  c->state = raise ? 0 : 1;
  if (raise) InvokeDialogCallback(d->ctx, d, dialog, EVENT_CALENDAR_CHANGE, index, nullptr);
  return true;
}

// True means the notification was dealt with, even when the script registered no callback or the
// text could not be made.
bool DateTimeNotify(DialogRecord *d, HWND dialog, int index, const NMHDR *header, LRESULT *answer) {
  if (header->code != DTN_DATETIMECHANGE) return false;
  *answer = 0;
  if (!d->events[EVENT_DATETIME_CHANGE]) return true;
  BDS *ctx = d->ctx;
  const auto *change = reinterpret_cast<const NMDATETIMECHANGE *>(header);
  // The value comes from the notification itself. A picker whose check box was cleared sends
  // something other than GDT_VALID and gives empty text.
  const std::string text = change->dwFlags == GDT_VALID ? SystemTimeText(ctx, change->st, false) : std::string();
  resultants info;
  InitValue(ctx, &info, CELL_TEMP, 0);
  // Widening byte by byte is enough for a date text made of digits and colons.
  const std::wstring wide(text.begin(), text.end());
  if (!SetResultText<wchar_t>(ctx, &info, wide.c_str(), wide.size())) {
    ctx->ErrorNumber = ERR_HEAP_FULL;
    return true;
  }
  InvokeDialogCallback(ctx, d, dialog, EVENT_DATETIME_CHANGE, index, &info);
  return true;
}

void ResultDate(BDS *ctx, const ControlRecord *c, resultants *result) {
  const std::string text = ControlDateText(ctx, c);
  DialogResultWide(ctx, result, std::wstring(text.begin(), text.end()));
}

// False means that this kind does not know the request; the other kind handlers answer in the same
// way.
bool CalendarGet(BDS *ctx, DialogRecord *d, HWND, int index, uint32_t request, resultants *, resultants *result) {
  if (request != REQ_DATE) return false;
  ResultDate(ctx, d->controls[size_t(index)], result);
  return true;
}

bool DateTimeGet(BDS *ctx, DialogRecord *d, HWND, int index, uint32_t request, resultants *, resultants *result) {
  const ControlRecord *c = d->controls[size_t(index)];
  switch (request) {
    case REQ_DATE: ResultDate(ctx, c, result); return true;
    // Three views of one picker: REQ_DATE gives the value in the engine's date form, REQ_TEXT what
    // the window shows, and REQ_FORMAT the display format kept in the record.
    case REQ_TEXT: DialogResultWide(ctx, result, ControlWindowText(c->window)); return true;
    case REQ_FORMAT: DialogResultWide(ctx, result, c->text); return true;
    case REQ_BACKCOLOR:
      DialogResultAnsi(ctx, result, c->backColor != CLR_INVALID ? ColourText(c->backColor).c_str() : "DEFAULT");
      return true;
    default: return false;
  }
}

// The value of @dcdate: the value, minimum and maximum.
bool SetDateRequest(BDS *ctx, ControlRecord *c, resultants *value, int32_t *answer) {
  std::string text;
  *answer = 0;
  // The two results differ: true says the request was recognised, *answer whether it worked. A
  // value that gives no text therefore ends with true and 0.
  if (!DialogValueAnsi(ctx, value, text)) return true;
  *answer = SetDateControlRange(ctx, c, text.c_str());
  return true;
}

bool CalendarSet(BDS *ctx, DialogRecord *d, HWND, int index, uint32_t request, resultants *value, int32_t *answer) {
  if (request != REQ_DATE) return false;
  return SetDateRequest(ctx, d->controls[size_t(index)], value, answer);
}

// *answer starts at 0 and becomes 1 only at the end of a successful change, so the early returns
// report a failed but known request.
bool DateTimeSet(BDS *ctx, DialogRecord *d, HWND, int index, uint32_t request, resultants *value, int32_t *answer) {
  ControlRecord *c = d->controls[size_t(index)];
  *answer = 0;
  switch (request) {
    case REQ_DATE: return SetDateRequest(ctx, c, value, answer);
    case REQ_FORMAT: {
      std::wstring format;
      if (!DialogValueWide(ctx, value, format) || !SetDisplayFormat(ctx, c, format)) return true;
      // Follows the format change, since the ideal size is measured from the new format.
      GrowToFormat(ctx, c);
      *answer = 1;
      return true;
    }
    case REQ_BACKCOLOR:
    case REQ_TEXTCOLOR: {
      COLORREF colour = CLR_INVALID;
      if (!DialogColourValue(ctx, value, &colour)) return true;
      // A colour of CLR_INVALID asks for the default.
      const bool isDefault = colour == CLR_INVALID;
      if (request == REQ_BACKCOLOR) {
        // The picker paints itself: a colour only, no brush.
        if (isDefault) DefaultControlBackground(c);
        else {
          ReleaseControlBrush(c);
          c->backColor = colour;
        }
      } else if (isDefault) {
        DefaultButtonTextColor(d, c);
      } else {
        c->textColor = colour;
      }
      // Comes after the record was changed, because the colours are read from there; only the one
      // requested is sent again.
      SetCalendarColours(c, request == REQ_TEXTCOLOR, request == REQ_BACKCOLOR);
      InvalidateRect(c->window, nullptr, TRUE);
      *answer = 1;
      return true;
    }
    default: return false;
  }
}

// Stores an empty text when the control has no value, so a cleared picker empties its variable.
int SaveDate(BDS *ctx, DialogRecord *d, HWND, int index) {
  const ControlRecord *c = d->controls[size_t(index)];
  SetVarByName(ctx, c->variable, ControlDateText(ctx, c).c_str(), 0, TF_ANSI);
  return 1;
}

}  // namespace

// Slots not named here are null. The picker's table below shares the save handler, which works for
// both kinds because ControlDateText tells them apart.
const KindHandlers CALENDAR_HANDLERS = {
    .notify = CalendarNotify,
    .get = CalendarGet,
    .set = CalendarSet,
    .save = SaveDate,
};

const KindHandlers DATETIME_HANDLERS = {
    .notify = DateTimeNotify,
    .get = DateTimeGet,
    .set = DateTimeSet,
    .save = SaveDate,
};

// Registers window classes before a control is created from them. d->commonControls collects the
// classes already done, and a call that asks for nothing new returns at once.
int InitDialogCommonControls(BDS *ctx, DialogRecord *d, DWORD classes) {
  if ((d->commonControls & classes) == classes) return 1;
  using InitEx = BOOL(WINAPI *)(const INITCOMMONCONTROLSEX *);
  // Takes no reference and loads nothing: the library is used only if it is already in the
  // process.
  HMODULE module = GetModuleHandleW(L"comctl32.dll");
  auto init = module ? reinterpret_cast<InitEx>(reinterpret_cast<void *>(GetProcAddress(module, "InitCommonControlsEx")))
                     : nullptr;
  INITCOMMONCONTROLSEX icc = {sizeof icc, classes};
  if (!init) InitCommonControls();
  // Without InitCommonControlsEx the request is refused, even though the plain initialisation has
  // run.
  if (!init || !init(&icc)) return RefuseWithError(ctx, ERROR_DIALOG_COMMON_CONTROLS, nullptr, nullptr);
  d->commonControls |= classes;
  return 1;
}

// Takes "value|minimum|maximum", each part optional, for both kinds. Besides the dialog's
// creation, the date requests end up here too.
int SetDateControlRange(BDS *ctx, ControlRecord *c, const char *text) {
  if ((c->kind != KIND_CALENDAR && c->kind != KIND_DATETIME) || !c->window)
    return RefuseWithError(ctx, ERR_INTERNAL, nullptr, nullptr);
  std::string all = text ? text : "";
  // For a text of blanks only, the search gives npos; the smaller of the two is then the full
  // length, and everything is erased.
  all.erase(0, std::min(all.size(), all.find_first_not_of(" \t")));
  if (all.empty()) {
    // Some pickers want a time even for no value.
    SYSTEMTIME none = {};
    // Only a picker with a check box can show "no value". Other controls keep their date, and the
    // call still succeeds.
    if (c->kind == KIND_DATETIME && (GetWindowLongW(c->window, GWL_STYLE) & DTS_SHOWNONE))
      SendMessageW(c->window, DTM_SETSYSTEMTIME, GDT_NONE, reinterpret_cast<LPARAM>(&none));
    return 1;
  }
  // Every part is read before the control changes: a bad one leaves it as it was.
  SYSTEMTIME parts[3] = {};
  bool given[3] = {};
  std::string texts[3];
  size_t at = 0;
  // For "2024:1:15|2024:1:1" the first bar is at 9, so part 0 takes characters 0 to 8 and the next
  // part starts at 10. With no further bar, at moves past the end and stops the loop. A third part
  // takes the whole rest.
  for (int i = 0; i < 3 && at <= all.size(); ++i) {
    const size_t bar = i < 2 ? all.find('|', at) : std::string::npos;
    texts[i] = all.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
    at = bar == std::string::npos ? all.size() + 1 : bar + 1;
    TrimBlanks(texts[i]);
    // An empty part leaves its setting alone: "|2024:1:1" changes only the minimum.
    if (texts[i].empty()) continue;
    if (texts[i].size() > DATE_PART_MAX || !ParseDatePart(texts[i], &parts[i]))
      return RefuseWithError(ctx, ERROR_DIALOG_TIME_VALUE, texts[i].substr(0, DATE_PART_MAX).c_str(), nullptr);
    // The calendar works with whole days, so a time in the text is dropped.
    if (c->kind == KIND_CALENDAR) parts[i].wHour = parts[i].wMinute = parts[i].wSecond = 0;
    given[i] = true;
  }
  const bool calendar = c->kind == KIND_CALENDAR;
  if (given[0]) {
    // A calendar that refuses the date is no success either.
    const LRESULT ok = calendar ? SendMessageW(c->window, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&parts[0]))
                                : SendMessageW(c->window, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&parts[0]));
    if (!ok) return RefuseWithError(ctx, ERROR_DIALOG_TIME_VALUE, texts[0].c_str(), nullptr);
  }
  if (given[1] || given[2]) {
    // The flags say which of the two entries count; a limit that was not given is all zeros in the
    // array and must not be flagged.
    const WPARAM which = (given[1] ? GDTR_MIN : 0) | (given[2] ? GDTR_MAX : 0);
    const SYSTEMTIME range[2] = {parts[1], parts[2]};
    const LRESULT ok = SendMessageW(c->window, calendar ? MCM_SETRANGE : DTM_SETRANGE, which,
                                    reinterpret_cast<LPARAM>(range));
    if (!ok) return RefuseWithError(ctx, ERROR_DIALOG_TIME_VALUE, all.substr(0, DATE_PART_MAX).c_str(), nullptr);
  }
  return 1;
}

// Sorts the characters of a display format into the two pictures that the system's date and time
// functions take. "dd.MM.yyyy HH:mm" gives "dd.MM.yyyy :" and "HHmm". Each picture keeps its own
// order but the places are lost, which is enough for measuring the width.
void SplitDateTimeFormat(const std::wstring &format, std::wstring &datePicture, std::wstring &timePicture) {
  datePicture.clear();
  timePicture.clear();
  bool literal = false;
  for (wchar_t ch : format) {
    if (ch == L'\'') literal = !literal;
    // Case matters, as M is the month and m the minute. Quoted text goes to the date picture with
    // its quotes, so an h inside it is not taken for the hour.
    const bool timeLetter = !literal && (ch == L'h' || ch == L'H' || ch == L'm' || ch == L's' || ch == L't');
    (timeLetter ? timePicture : datePicture) += ch;
  }
}

namespace {

// The date or time of st shaped by a picture (null: the locale's form of the flags).
std::wstring FormatPart(bool time, const SYSTEMTIME &st, DWORD flags, const wchar_t *picture) {
  // The first call, with no buffer, only asks for the length, which includes the closing zero.
  const int n = time ? GetTimeFormatW(LOCALE_USER_DEFAULT, flags, &st, picture, nullptr, 0)
                     : GetDateFormatW(LOCALE_USER_DEFAULT, flags, &st, picture, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring text(size_t(n), L'\0');
  const int got = time ? GetTimeFormatW(LOCALE_USER_DEFAULT, flags, &st, picture, text.data(), n)
                       : GetDateFormatW(LOCALE_USER_DEFAULT, flags, &st, picture, text.data(), n);
  // Cuts off that zero: a result of 11 leaves 10 characters. If the second call fails, the text is
  // empty.
  text.resize(got > 0 ? size_t(got - 1) : 0);
  return text;
}

}  // namespace

// Measures the text the picker would show for the current date and time. Returns 0 and leaves
// *size untouched when there is no device context or the measurement fails.
int FormatDateForControl(BDS *, const ControlRecord *c, HWND window, SIZE *size) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::wstring shown;
  if (c->text.empty() || c->text.size() >= FORMAT_MEASURE_MAX) {
    const LONG style = GetWindowLongW(window, GWL_STYLE);
    // DTS_TIMEFORMAT and the century format are made of several bits, so whole masks are compared.
    // A test of single bits would take the century format for the long date, whose bit it
    // contains.
    if ((style & DTS_TIMEFORMAT) == DTS_TIMEFORMAT) shown = FormatPart(true, now, 0, nullptr);
    else if ((style & DTS_SHORTDATECENTURYFORMAT) == DTS_LONGDATEFORMAT) shown = FormatPart(false, now, DATE_LONGDATE, nullptr);
    else shown = FormatPart(false, now, DATE_SHORTDATE, nullptr);
  } else {
    std::wstring datePicture, timePicture;
    SplitDateTimeFormat(c->text, datePicture, timePicture);
    if (!datePicture.empty()) shown = FormatPart(false, now, 0, datePicture.c_str());
    if (!timePicture.empty()) shown += FormatPart(true, now, 0, timePicture.c_str());
  }
  // One wide letter more leaves some room beside the text.
  shown += L'W';
  HDC dc = GetDC(window);
  if (!dc) return 0;
  // The text has to be measured in the control's own font. The earlier font goes back in before
  // the context is released.
  HGDIOBJ old = SelectObject(dc, c->font ? c->font : GetStockObject(DEFAULT_GUI_FONT));
  SIZE extent = {};
  TEXTMETRICW metrics = {};
  const bool measured = GetTextExtentPoint32W(dc, shown.c_str(), int(shown.size()), &extent) && GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  if (!measured) return 0;
  // Adds the width of a scroll bar for the drop-down button and five average characters for the
  // check box: 100 + 17 + 5 * 7 = 152.
  size->cx = extent.cx + GetSystemMetrics(SM_CXVSCROLL) + ((c->style & CS_CHECKBOX) ? 5 * metrics.tmAveCharWidth : 0);
  // Half a line more than the text: a height of 16 gives 24.
  size->cy = extent.cy * 3 / 2;
  return 1;
}

int CreateCalendar(DialogRecord *d, int index, HWND dialog) {
  ControlRecord *c = d->controls[size_t(index)];
  if (c->window) return 1;
  BDS *ctx = d->ctx;
  if (!InitDialogCommonControls(ctx, d, ICC_DATE_CLASSES)) return 0;
  HWND w = MakeWindow(d, index, dialog, WS_CHILD | WS_BORDER | WS_TABSTOP | (c->insideGroup ? 0 : WS_GROUP), 0, nullptr);
  if (!w) return 0;
  // Stored before the variable is applied, because SetDateControlRange refuses a record without a
  // window. If the value is then refused, the record keeps the window while the creation reports
  // failure.
  c->window = w;
  if (!ApplyVariableDate(ctx, c, false, TF_ANSI)) return 0;
  // Comes last, so the first date is set while the control still has its own procedure.
  SubclassControl(d, c, w, CalendarSubclassProc);
  return 1;
}

// The order matters: the record needs the window before the date, and the format must be in place
// before the size is measured.
int CreateDateTime(DialogRecord *d, int index, HWND dialog) {
  ControlRecord *c = d->controls[size_t(index)];
  if (c->window) return 1;
  BDS *ctx = d->ctx;
  if (!InitDialogCommonControls(ctx, d, ICC_DATE_CLASSES)) return 0;
  HWND w = MakeWindow(d, index, dialog, WS_CHILD | WS_TABSTOP | (c->insideGroup ? 0 : WS_GROUP), 0, nullptr);
  if (!w) return 0;
  c->window = w;
  if (!ApplyVariableDate(ctx, c, true, TF_WIDE)) return 0;
  if (!c->text.empty() && !SetDisplayFormat(ctx, c, c->text)) return 0;
  // Runs before the default background is filled in below, so only colours already set in the
  // record are sent; the rest keep the control's own.
  SetCalendarColours(c, c->textColor != CLR_INVALID, c->backColor != CLR_INVALID);
  // This is the font of the drop-down calendar; the picker's own was set by MakeWindow.
  if (c->font) SendMessageW(w, DTM_SETMCFONT, reinterpret_cast<WPARAM>(c->font), FALSE);
  if (c->backColor == CLR_INVALID && !c->backBrush) DefaultControlBackground(c);
  GrowToFormat(ctx, c);
  SubclassControl(d, c, w, DateTimeSubclassProc);
  return 1;
}
