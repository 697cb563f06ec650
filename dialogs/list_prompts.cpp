// The list prompts (AskItemList, AskFileText, ItemSelect, TextSelect, TextBox, TextBoxSort): one
// worker and one dialog procedure over the templates BOXITEM, BOXITEMM and BOXITEMME.
#include "dialogs/dialogs.h"
#include "engine/error_numbers.h"
#include "dialogs/prompt_frame.h"
#include "builtins/data/strings_text.h"
#include "builtins/data/string_primitives.h"
#include "builtins/files/file_slots.h"
#include "engine/no_throw.h"
#include "engine/string_heap.h"
#include "engine/text_calls.h"
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int LIST_ID = 101;
constexpr size_t ENTRY_MAX = 2047;       // units of one entry of a list text
constexpr DWORD FILE_PIECE = 2050;       // bytes read at a time

// The arguments of one prompt, handed to the dialog procedure through ctx->PromptState. The title
// is copied in, but list stays the caller's pointer and has to remain valid while the dialog is
// open. selection is the caller's value less 2.
template <class Ch>
struct ListRequest {
  int sorted;
  int selection;   // 0 single, 1 multiple, 2 extended
  int fromText;    // 0 file, 1 text
  resultants *result;
  Ch delimiter[3];
  const Ch *list;  // the list text or the file name
  bool okNeedsSelection;
  Ch title[PROMPT_TEXT_MAX + 1];
};

template <class Ch>
struct ListCalls;
template <>
struct ListCalls<char> : TextCalls<char> {
  // A lead byte with only the terminator behind it counts as one unit, so the scan cannot step
  // over the end of the text.
  static size_t UnitLength(const char *p) { return IsAnsiLeadByte(*p) && p[1] ? 2 : 1; }
};
template <>
struct ListCalls<wchar_t> : TextCalls<wchar_t> {
  static size_t UnitLength(const wchar_t *) { return 1; }
};

template <class Ch>
void AddEntry(HWND list, const ListRequest<Ch> *rq, const Ch *entry) {
  // LB_INSERTSTRING with index -1 appends and does not sort even in a list box with the sort
  // style, so an unsorted list keeps the order of its source.
  ListCalls<Ch>::Send(list, rq->sorted ? LB_ADDSTRING : LB_INSERTSTRING, rq->sorted ? 0 : WPARAM(-1), LPARAM(entry));
}

// Every delimiter ends an entry; the text after the last one is an entry when not empty. A
// double-byte character is copied whole and a double-byte delimiter matches only as a pair.
template <class Ch>
void FillFromText(HWND list, const ListRequest<Ch> *rq) {
  const Ch *d = rq->delimiter;
  // The request is zero-filled and uses at most two of the three delimiter units, so d + dlen is
  // always a terminator. A null list starts there and yields no entries.
  size_t dlen = d[1] ? 2 : 1;
  std::basic_string<Ch> entry;
  for (const Ch *p = rq->list ? rq->list : d + dlen; *p;) {
    if (p[0] == d[0] && (dlen == 1 || p[1] == d[1])) {
      // Two delimiters in a row give an empty entry, while one at the very end adds nothing more:
      // with a comma, "a,,b," becomes "a", "" and "b".
      AddEntry(list, rq, entry.c_str());
      entry.clear();
      p += dlen;
      continue;
    }
    size_t n = ListCalls<Ch>::UnitLength(p);
    // The units gathered so far still become the last entry, through the check after the loop.
    if (entry.size() + n > ENTRY_MAX) break;   // the rest of the text is dropped
    entry.append(p, n);
    p += n;
  }
  if (!entry.empty()) AddEntry(list, rq, entry.c_str());
}

// Splits units into lines: CR is ignored, LF ends a line, a line keeps at most max units.
template <class Unit>
struct LineSplitter {
  std::basic_string<Unit> line;
  size_t max;
  template <class Emit>
  void Feed(const Unit *units, size_t count, Emit &&emit) {
    for (size_t i = 0; i < count; ++i) {
      if (units[i] == Unit('\r')) continue;
      if (units[i] == Unit('\n')) {
        emit(line);
        line.clear();
      } else if (line.size() < max) {
        line.push_back(units[i]);
      }
    }
  }
  template <class Emit>
  void Finish(Emit &&emit) {
    if (!line.empty()) emit(line);
  }
};

// Reads the file into the list; false when the line buffer cannot be had (1588 stored).
template <class Ch>
bool FillFromFile(BDS *ctx, HWND list, const ListRequest<Ch> *rq) {
  static constexpr Ch none[] = {0};
  HANDLE file = ListCalls<Ch>::OpenRead(rq->list ? rq->list : none);
  // A file that cannot be opened is not an error for the caller: the message becomes the first
  // entry, an empty entry follows (the pointer to the text's terminator), and the dialog opens as
  // usual.
  if (file == INVALID_HANDLE_VALUE) {
    static constexpr char message[] = "Error opening/finding file:";
    std::basic_string<Ch> text(message, message + sizeof message - 1);
    AddEntry(list, rq, text.c_str());
    AddEntry(list, rq, text.c_str() + text.size());
    return true;
  }
  // A configured size of 1 or more takes precedence over the one worked out from the file.
  int32_t size = ctx->FileBufferSize >= 1 ? ctx->FileBufferSize : int32_t(FileReadBufferSize(ctx, file));
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, SIZE_T(size));
  void *buffer = block ? GlobalLock(block) : nullptr;
  if (!buffer) {
    if (block) GlobalFree(block);
    CloseHandle(file);
    ctx->ErrorNumber = ERR_NO_MEMORY;
    return false;
  }
  // The line limit follows from the buffer size: 4096 gives lines of at most 4093 units. A size of
  // 3 or less gives 0, since a negative difference would turn into a huge size_t.
  size_t max = size > 3 ? size_t(size - 3) : 0;
  // Twice the piece size, so that a UTF-16 read can bring as many units as a code page read brings
  // bytes.
  unsigned char piece[FILE_PIECE * 2];
  DWORD got = 0;
  bool utf16 = false, swapped = false;
  if constexpr (sizeof(Ch) == 2) {
    // A byte-order mark makes the file UTF-16; anything else is text of the code page.
    unsigned char mark[2];
    if (ReadFile(file, mark, 2, &got, nullptr) && got == 2 && ((mark[0] == 0xFF && mark[1] == 0xFE) ||
                                                               (mark[0] == 0xFE && mark[1] == 0xFF))) {
      utf16 = true;
      swapped = mark[0] == 0xFE;
    } else {
      // The two bytes just read belong to the text when they are no mark, so reading starts again
      // at the beginning. A recognised mark stays consumed and does not reach the first entry.
      SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    }
  }
  if (utf16) {
    LineSplitter<wchar_t> lines{{}, max};
    // This branch is compiled for the ANSI form too, where utf16 stays false; the cast is there to
    // make it compile.
    auto emit = [&](const std::wstring &l) { AddEntry(list, rq, reinterpret_cast<const Ch *>(l.c_str())); };
    while (ReadFile(file, piece, FILE_PIECE * 2, &got, nullptr) && got >= 2) {
      // An odd byte at the end of a read is dropped. Swapped files have the high byte first: 00 41
      // becomes 0x0041, which unswapped files store as 41 00.
      std::wstring units(got / 2, L'\0');
      for (size_t i = 0; i < units.size(); ++i)
        units[i] = wchar_t(swapped ? (piece[2 * i] << 8) | piece[2 * i + 1] : piece[2 * i] | (piece[2 * i + 1] << 8));
      lines.Feed(units.data(), units.size(), emit);
    }
    lines.Finish(emit);
  } else {
    LineSplitter<char> lines{{}, max};
    auto emit = [&](const std::string &l) {
      if constexpr (sizeof(Ch) == 1) {
        AddEntry(list, rq, l.c_str());
      } else {
        // Whole lines are converted, so that no double-byte character is split at a piece's end.
        std::wstring wide(l.size() + 1, L'\0');
        int n = MultiByteToWideChar(ctx->CodePage, 0, l.c_str(), -1, wide.data(), int(wide.size()));
        // A line that cannot be converted still gets an entry, an empty one, so the entries after
        // it keep their positions.
        if (n <= 0) wide[0] = 0;
        AddEntry(list, rq, wide.c_str());
      }
    };
    while (ReadFile(file, piece, FILE_PIECE, &got, nullptr) && got > 0)
      lines.Feed(reinterpret_cast<const char *>(piece), got, emit);
    lines.Finish(emit);
  }
  GlobalUnlock(block);
  GlobalFree(block);
  CloseHandle(file);
  return true;
}

template <class Ch>
bool HasSelection(const ListRequest<Ch> *rq, HWND list) {
  // The two kinds of list box need different questions: LB_GETSELCOUNT fails on a single-selection
  // box, and LB_GETCURSEL on a multiple-selection box tells the focused entry, not whether it is
  // selected.
  if (rq->selection == 0) return ListCalls<Ch>::Send(list, LB_GETCURSEL, 0, 0) != LB_ERR;
  return ListCalls<Ch>::Send(list, LB_GETSELCOUNT, 0, 0) > 0;
}

template <class Ch>
std::basic_string<Ch> EntryText(HWND list, LRESULT index) {
  LRESULT n = ListCalls<Ch>::Send(list, LB_GETTEXTLEN, WPARAM(index), 0);
  if (n == LB_ERR) return {};
  // LB_GETTEXTLEN leaves out the terminator that LB_GETTEXT writes, hence one unit more, cut off
  // again afterwards.
  std::basic_string<Ch> text(size_t(n) + 1, Ch(0));
  ListCalls<Ch>::Send(list, LB_GETTEXT, WPARAM(index), LPARAM(text.data()));
  text.resize(size_t(n));
  return text;
}

// The chosen entries as the result: 1 done, -1 failed (error number stored).
template <class Ch>
INT_PTR TakeChoice(BDS *ctx, HWND list, const ListRequest<Ch> *rq) {
  std::basic_string<Ch> answer;
  if (rq->selection == 0) {
    LRESULT at = ListCalls<Ch>::Send(list, LB_GETCURSEL, 0, 0);
    if (at != LB_ERR) answer = EntryText<Ch>(list, at);
  } else {
    LRESULT count = ListCalls<Ch>::Send(list, LB_GETSELCOUNT, 0, 0);
    if (count > 0) {
      HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, SIZE_T(count) * sizeof(int));
      int *indexes = block ? static_cast<int *>(GlobalLock(block)) : nullptr;
      if (!indexes) {
        if (block) GlobalFree(block);
        ctx->ErrorNumber = ERR_NO_MEMORY;
        return -1;
      }
      LRESULT got = ListCalls<Ch>::Send(list, LB_GETSELITEMS, WPARAM(count), LPARAM(indexes));
      // A count that differs from the one announced fails the whole answer. The block is released
      // first, and the return follows below.
      if (got != count) {
        ctx->ErrorNumber = ERROR_SELECTED_ITEMS;
      } else {
        for (LRESULT i = 0; i < count; ++i) {
          if (i) answer += rq->delimiter;
          answer += EntryText<Ch>(list, indexes[i]);
        }
      }
      GlobalUnlock(block);
      GlobalFree(block);
      if (got != count) return -1;
    }
  }
  bool stored;
  if constexpr (sizeof(Ch) == 1) stored = SetResultText(ctx, rq->result, answer.c_str());
  else stored = SetResultText(ctx, rq->result, answer.c_str());
  if (stored) return 1;
  ctx->ErrorNumber = ERR_HEAP_FULL;
  return -1;
}

template <class Ch>
INT_PTR ListDialog(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
  // The context arrives as the parameter of WM_INITDIALOG and is read from the window's own data
  // afterwards. Messages that come before it is stored find null and get the default handling.
  BDS *ctx = message == WM_INITDIALOG ? reinterpret_cast<BDS *>(lp)
                                      : reinterpret_cast<BDS *>(Win<Ch>::GetLong(dialog, DWLP_USER));
  if (!ctx) return FALSE;
  auto *rq = static_cast<ListRequest<Ch> *>(ctx->PromptState);
  HWND list = GetDlgItem(dialog, LIST_ID);
  switch (message) {
    case WM_INITDIALOG: {
      StartPromptDialog<Ch>(ctx, dialog, rq->title);
      // This has to follow StartPromptDialog, which centres the dialog and would undo the
      // placement.
      ApplyNextBoxPlacement(ctx, dialog);
      // Mode 2 puts the GUI font on the list and both buttons; another non-zero mode gives the
      // list alone a fixed-pitch font; 0 leaves the template's font.
      if (ctx->DialogFontMode == 2) {
        HGDIOBJ font = GetStockObject(DEFAULT_GUI_FONT);
        for (int id : {LIST_ID, 1, 2}) Win<Ch>::ItemMessage(dialog, id, WM_SETFONT, WPARAM(font), FALSE);
      } else if (ctx->DialogFontMode) {
        Win<Ch>::ItemMessage(dialog, LIST_ID, WM_SETFONT, WPARAM(GetStockObject(SYSTEM_FIXED_FONT)), FALSE);
      }
      if (ctx->DialogSysMenuFlags & 2) {
        Win<Ch>::SetLong(dialog, GWL_STYLE, Win<Ch>::GetLong(dialog, GWL_STYLE) | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
        HICON icon = LoadIconA(GetModuleHandleA(nullptr), "MYICON");
        if (icon) SendMessageW(dialog, WM_SETICON, ICON_BIG, LPARAM(icon));
        // Windows caches the frame, so a changed style shows only after SWP_FRAMECHANGED.
        SetWindowPos(dialog, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
      }
      if (rq->fromText) {
        FillFromText(list, rq);
      } else if (!FillFromFile(ctx, list, rq)) {
        // FillFromFile has stored the error number already, and AskItemList does not overwrite it
        // after a negative answer.
        EndPromptDialog(dialog, -1);
        return TRUE;
      }
      // Nothing is selected at the start, so OK begins disabled; LBN_SELCHANGE below switches it
      // with each change of the selection.
      if (rq->okNeedsSelection) EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
      return TRUE;
    }
    case WM_SIZE:
      // A minimised dialog is left alone, as its client size would give negative widths and
      // heights.
      if (wp == SIZE_RESTORED || wp == SIZE_MAXIMIZED) {
        int w = LOWORD(lp), h = HIWORD(lp);
        RECT r = ChildRect(dialog, LIST_ID);
        // A client area of 400 by 300 gives a list of 382 by 230 and buttons whose top is at 258.
        MoveWindow(list, r.left, r.top, w - 18, h - 70, TRUE);
        CentreButtonPair(dialog, w, h - 42);
      }
      return FALSE;
    case WM_COMMAND:
      if (LOWORD(wp) == LIST_ID) {
        if (HIWORD(wp) == LBN_SELCHANGE && rq->okNeedsSelection)
          EnableWindow(GetDlgItem(dialog, IDOK), HasSelection(rq, list));
        if (HIWORD(wp) == LBN_DBLCLK) EndPromptDialog(dialog, TakeChoice(ctx, list, rq));
        return TRUE;
      }
      if (LOWORD(wp) == IDOK) {
        EndPromptDialog(dialog, TakeChoice(ctx, list, rq));
        return TRUE;
      }
      if (LOWORD(wp) == IDCANCEL) {
        EndPromptDialog(dialog, 0);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

template <class Ch>
int32_t Units(BDS *ctx, const Ch *text) {
  if constexpr (sizeof(Ch) == 1) return StrLenA(ctx, text);
  else return int32_t(wcslen(text));
}

// Checks the arguments, then runs the dialog with a request on the heap. Failures are reported
// only through ctx->ErrorNumber, and a rejected argument returns before any dialog appears.
template <class Ch>
void AskItemList(BDS *ctx, resultants *result, int32_t fromText, const Ch *title, const Ch *list,
                 const Ch *delimiter, int32_t sorted, int32_t selection, int32_t okNeedsSelection) {
  static constexpr Ch tab[] = {Ch('\t'), 0};
  if (!delimiter || !*delimiter) delimiter = tab;
  if (sorted != 0 && sorted != 1) {
    ctx->ErrorNumber = ERROR_SORTED_FLAG;
    return;
  }
  if (selection < 2 || selection > 4) {
    ctx->ErrorNumber = ERROR_SELECTION_KIND;
    return;
  }
  if (Units(ctx, delimiter) > 1) {
    ctx->ErrorNumber = ERR_BAD_DELIMITER;
    return;
  }
  auto *rq = new (std::nothrow) ListRequest<Ch>{};
  if (!rq) {
    ctx->ErrorNumber = ERR_NO_MEMORY;
    return;
  }
  rq->sorted = sorted;
  // The caller's 2 to 4 become 0 to 2, which also index the templates below: 4 turns into 2 and
  // opens BOXITEMME. The range check above keeps that index valid.
  rq->selection = selection - 2;
  rq->fromText = fromText;
  rq->result = result;
  rq->delimiter[0] = delimiter[0];
  // The second unit is set only for a double-byte ANSI character. FillFromText takes the
  // delimiter's length from it, so it must be zero otherwise.
  rq->delimiter[1] = sizeof(Ch) == 1 && IsAnsiLeadByte(char(delimiter[0])) ? delimiter[1] : Ch(0);
  rq->list = list;
  rq->okNeedsSelection = okNeedsSelection != 0;
  Win<Ch>::Copy(rq->title, title, PROMPT_TEXT_MAX + 1);
  // The previous state is put back afterwards, so a prompt opened while another one is up does not
  // take away the other's request.
  void *outer = ctx->PromptState;
  ctx->PromptState = rq;
  static const char *const templates[] = {"BOXITEM", "BOXITEMM", "BOXITEMME"};
  DLGPROC proc = sizeof(Ch) == 1 ? AskTextDlg : AskTextDlgW;
  INT_PTR answer = RunPrompt<Ch>(ctx, templates[rq->selection], proc, true);
  ctx->PromptState = outer;
  delete rq;
  // 1 means the result is stored and 0 that the user cancelled. A negative answer keeps the number
  // stored on the way; without one, as when the dialog could not be created, it is reported as
  // lack of memory.
  if (answer == 0) ctx->ErrorNumber = ERROR_CANCEL;
  else if (answer < 0 && !ctx->ErrorNumber) ctx->ErrorNumber = ERR_NO_MEMORY;
}

}  // namespace

// The strings used by the dialog code throw when memory runs out, and an exception must not travel
// through the window manager that calls this procedure.
extern "C" INT_PTR CALLBACK AskTextDlg(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
  return NoThrow(INT_PTR(FALSE), [&] { return ListDialog<char>(dialog, message, wp, lp); });
}
extern "C" INT_PTR CALLBACK AskTextDlgW(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
  return NoThrow(INT_PTR(FALSE), [&] { return ListDialog<wchar_t>(dialog, message, wp, lp); });
}

void AskItemListA(BDS *ctx, resultants *result, int32_t fromText, const char *title, const char *list,
                  const char *delimiter, int32_t sorted, int32_t selection, int32_t okNeedsSelection) {
  AskItemList(ctx, result, fromText, title, list, delimiter, sorted, selection, okNeedsSelection);
}
void AskItemListW(BDS *ctx, resultants *result, int32_t fromText, const wchar_t *title, const wchar_t *list,
                  const wchar_t *delimiter, int32_t sorted, int32_t selection, int32_t okNeedsSelection) {
  AskItemList(ctx, result, fromText, title, list, delimiter, sorted, selection, okNeedsSelection);
}
