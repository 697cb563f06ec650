// The REPORTVIEW control of the 6.2 dialogs: a list view in report mode whose rows and columns
// come from a script array or a CSV file and go back to the script as arrays. Rows are named by
// their first-column texts; sorting compares cells as the script's comparison operators do.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>
#include <commctrl.h>

#include "builtins/data/array_files.h"
#include "builtins/data/arrays.h"
#include "builtins/data/strings_text.h"
#include "com/com_values.h"
#include "dialogs/dialog_v6.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"
#include "engine/evaluator.h"
#include "engine/keywords.h"
#include "engine/messages.h"
#include "engine/string_heap.h"
#include "engine/values.h"
#include "engine/variables.h"

namespace {

constexpr size_t CELL_MAX = 2049;        // characters of a cell, a row-name part or a search value
constexpr size_t TITLE_MAX = 2048;       // characters of a column title set by request
constexpr size_t SORT_TEXT_MAX = 1024;   // characters of a cell that take part in a sort
// Room for SORT_TEXT_MAX units and the end at two bytes each: (1024 + 1) * 2 = 2050. The two
// constants must change together.
constexpr uint64_t SORT_BLOCK = 2050;    // bytes of each heap block holding a compared text
// A bit of ControlRecord::state, set through REQ_CANCELEDIT and used up by the next end of a label
// edit.
constexpr uint32_t STATE_CANCEL_EDIT = 1;
// In pixels. With many columns the list scrolls sideways instead of squeezing them further.
constexpr int MIN_COLUMN_WIDTH = 50;

ControlRecord *Rec(DialogRecord *d, int index) { return d->controls[size_t(index)]; }

// The view type is a number in two bits and not a flag: LVS_LIST is 3 and contains the bit of
// LVS_REPORT, which is 1, so the whole field has to be compared. A null window counts as not in
// report mode.
bool InReportMode(HWND w) { return w && (GetWindowLongW(w, GWL_STYLE) & LVS_TYPEMASK) == LVS_REPORT; }

bool HasCheckBoxes(HWND w) { return (SendMessageW(w, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_CHECKBOXES) != 0; }

int RowCount(HWND w) { return int(SendMessageW(w, LVM_GETITEMCOUNT, 0, 0)); }

// Asks for one column after another until the list view refuses. The format is requested because
// it needs no text buffer.
int ColumnCount(HWND w) {
  LVCOLUMNW col = {};
  col.mask = LVCF_FMT;
  int n = 0;
  while (SendMessageW(w, LVM_GETCOLUMNW, WPARAM(n), reinterpret_cast<LPARAM>(&col))) ++n;
  return n;
}

// A text the list view writes into a buffer of most + 1 characters: never longer than most.
template <class Fill>
std::wstring BoundedText(size_t most, Fill fill) {
  // Zeroed at the start, so a request that writes nothing yields an empty text.
  std::vector<wchar_t> buffer(most + 1, L'\0');
  fill(buffer.data(), int(most + 1));
  // Ends the text even if the list view filled the buffer to its last unit.
  buffer[most] = 0;
  return buffer.data();
}

std::wstring CellText(HWND w, int row, int column, size_t most = CELL_MAX) {
  return BoundedText(most, [&](wchar_t *to, int size) {
    LVITEMW item = {};
    item.iSubItem = column;
    item.pszText = to;
    item.cchTextMax = size;
    SendMessageW(w, LVM_GETITEMTEXTW, WPARAM(row), reinterpret_cast<LPARAM>(&item));
  });
}

std::wstring ColumnTitle(HWND w, int column) {
  return BoundedText(CELL_MAX, [&](wchar_t *to, int size) {
    LVCOLUMNW col = {};
    col.mask = LVCF_TEXT;
    col.pszText = to;
    col.cchTextMax = size;
    SendMessageW(w, LVM_GETCOLUMNW, WPARAM(column), reinterpret_cast<LPARAM>(&col));
  });
}

void TrimTrailing(std::wstring &t) {
  // A text of nothing but blanks gives npos and becomes empty. Leading blanks stay, so they remain
  // part of a row's name.
  size_t n = t.find_last_not_of(L" \t");
  t.resize(n == std::wstring::npos ? 0 : n + 1);
}

// The text split at TAB, each part cut to CELL_MAX characters.
std::vector<std::wstring> SplitTabs(const std::wstring &text, size_t most = CELL_MAX) {
  // The result has at least one part, since an empty text gives one empty part; callers use the
  // first without a test. Two tabs in a row give an empty part between them.
  std::vector<std::wstring> parts;
  size_t at = 0;
  for (;;) {
    size_t tab = text.find(L'\t', at);
    std::wstring part = text.substr(at, tab == std::wstring::npos ? std::wstring::npos : tab - at);
    // With most at 0 nothing is cut, which callers use when they want to refuse a long part
    // instead of shortening it.
    if (most && part.size() > most) part.resize(most);
    parts.push_back(part);
    if (tab == std::wstring::npos) return parts;
    at = tab + 1;
  }
}


// ---- Row names ----

}  // namespace

// Searches after start, so -1 begins at the first row, and ignores case. An answer passed back as
// start finds the next row of the same text.
int FindReportRow(HWND w, int start, int count, const wchar_t *text) {
  for (int i = start + 1; i < count; ++i)
    if (lstrcmpiW(CellText(w, i, 0).c_str(), text) == 0) return i;
  return -1;
}

namespace {

// The row a row name addresses, or -1.
int RowOfName(HWND w, const std::wstring &name) {
  const int count = RowCount(w);
  int row = -1;
  // Each part is searched for below the row of the part before it. With rows A, B, A the name A
  // means row 0, and A, tab, A means row 2. An empty name looks for a row whose first cell is
  // empty.
  for (const std::wstring &part : SplitTabs(name)) {
    row = FindReportRow(w, row, count, part.c_str());
    if (row < 0) return -1;
  }
  return row;
}

}  // namespace

std::wstring ReportRowName(HWND w, int row) {
  const std::wstring text = CellText(w, row, 0);
  // The reverse of RowOfName: the text is repeated once for each earlier row that equals it, so
  // the third row of A, B, A is named A, tab, A. The name holds only until rows are added, removed
  // or sorted.
  std::wstring name = text;
  for (int i = 0; i < row; ++i)
    if (lstrcmpiW(CellText(w, i, 0).c_str(), text.c_str()) == 0) name += L"\t" + text;
  return name;
}

namespace {

// ---- Array cells ----

// The UTF-16 text of an array element; false with 3992 or 3053.
bool ElementText(BDS *ctx, const StoredValue &e, std::wstring &out) {
  out.clear();
  // An element without a type is an empty cell, not an error.
  if (!e.type) return true;
  resultants t;
  InitTemp(&t);
  MoveStored(&t, &e);
  // The temporary shares the element's heap blocks. The block it came with is noted, so that the
  // cleanup below can tell it from one the conversion made.
  const uint64_t had = (t.type & TF_WIDE) ? t.wide : 0;
  const uint16_t kept = ctx->ErrorNumber;
  const bool ok = ConvertToUnicode(ctx, &t) != 0 && (t.type & TF_WIDE);
  // What the conversion itself reports is dropped; a failure gets this function's own error
  // further down.
  ctx->ErrorNumber = kept;
  if (ok) {
    // The text is copied out before the converted block is freed.
    const wchar_t *text = HeapTextW(ctx, t.wide);
    if (text) out = text;
  }
  // Only the form the conversion added belongs to the copy.
  if ((t.type & TF_WIDE) && t.wide && t.wide != had) VFree(ctx, t.wide);
  if ((t.type & TF_ANSI) && t.ansi && t.ansi != e.ansi) VFree(ctx, t.ansi);
  if (!ok) {
    ctx->ErrorNumber = ERROR_ELEMENT_NOT_UNICODE;
    return false;
  }
  // A long element is refused and not cut, so a loaded row holds the array's full text or does not
  // appear.
  if (out.size() > CELL_MAX) {
    ctx->ErrorNumber = ERR_TEXT_TOO_LONG;
    return false;
  }
  return true;
}

// The text of cell (row, column) of a one- or two-dimensional array; false with its error.
bool ArrayCellText(BDS *ctx, const ArrayHeader *a, uint32_t row, uint32_t column, std::wstring &out) {
  // A one-dimensional array is read as rows of a single cell.
  const uint32_t columns = a->dimCount == 2 ? a->dims[1] : 1;
  // Elements lie row by row: with 3 columns the cell in row 2, column 1 is element 2 * 3 + 1 = 7.
  // The product is formed in 64 bits so that large dimensions can't wrap.
  const uint64_t at = uint64_t(row) * columns + column;
  // The column is tested on its own, because one that is too large would otherwise land in the
  // next row. The element count is the last bound.
  if (row >= a->dims[0] || column >= columns || at >= a->count) {
    ctx->ErrorNumber = ERR_SUBSCRIPT;
    return false;
  }
  return ElementText(ctx, a->elements[at], out);
}

// A script array made from a cell's VARIANT array, in a temporary the caller frees; false with the
// conversion's error.
bool VariantArrayCopy(BDS *ctx, const void *value, resultants *out) {
  InitTemp(out);
  VariantInit(&out->var);
  // VariantCopy duplicates the array, so converting the copy leaves the script's own value as it
  // is.
  if (FAILED(VariantCopy(&out->var, const_cast<VARIANT *>(&static_cast<const StoredValue *>(value)->var)))) {
    ctx->ErrorNumber = ERR_ARRAY_ACCESS;
    return false;
  }
  // The type is set before the conversion, so that FreeValue below knows what the temporary holds
  // if the conversion fails.
  out->type = TF_VARIANT;
  if (VariantToValueEntry(ctx, TF_ARRAY, out)) return true;
  if (!ctx->ErrorNumber) ctx->ErrorNumber = ERR_ARRAY_ACCESS;
  FreeValue(ctx, out, NO_SLOT, CELL_TEMP);
  // A failed call leaves an empty temporary, which a caller may test or free without harm.
  InitTemp(out);
  return false;
}

// Receives both stored cells and evaluator results through a void pointer, so the two types have
// to agree in the layout of type and var.
bool IsVariantArrayValue(const void *value) {
  const StoredValue *v = static_cast<const StoredValue *>(value);
  return (v->type & TF_VARIANT) && (v->var.vt & VT_ARRAY);
}

// The array's checks of the loaders: 1637 none, 1710 no dimensions, 1805 more than two.
bool CheckRowsArray(BDS *ctx, const ArrayHeader *a, const char *context) {
  // A map has no numbered rows, so it is refused together with a missing array.
  if (!a || (a->flags & ARRAY_MAP)) return RefuseWithError(ctx, ERR_ARRAY_ACCESS, context);
  if (a->dimCount == 0) return RefuseWithError(ctx, ERR_ARRAY_EMPTY, context);
  if (a->dimCount > 2) return RefuseWithError(ctx, ERR_BAD_DIMENSIONS, context);
  return true;
}

// ---- Rows ----

bool InsertRow(HWND w, int at, const std::wstring &text) {
  LVITEMW item = {};
  item.mask = LVIF_TEXT;
  item.iItem = at;
  item.pszText = const_cast<wchar_t *>(text.c_str());
  // The list view answers the new row's index, or -1 when it refuses.
  return SendMessageW(w, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)) >= 0;
}

bool SetCell(HWND w, int row, int column, const std::wstring &text) {
  LVITEMW item = {};
  item.iSubItem = column;
  item.pszText = const_cast<wchar_t *>(text.c_str());
  return SendMessageW(w, LVM_SETITEMTEXTW, WPARAM(row), reinterpret_cast<LPARAM>(&item)) != 0;
}

// Appends array rows from `first` with `cells` cells each; false with the first error (the rows
// before it stay).
bool AppendArrayRows(BDS *ctx, HWND w, const ArrayHeader *a, uint32_t first, uint32_t cells, const char *context) {
  std::wstring text;
  // Row numbers of the array and of the list differ: with first at 1, array row 1 becomes row 0 of
  // an empty list. For that reason the target row is read from the list each time.
  for (uint32_t r = first; r < a->dims[0]; ++r) {
    if (!ArrayCellText(ctx, a, r, 0, text)) return RefuseWithError(ctx, ctx->ErrorNumber, context);
    // Just the first cell is trimmed, since it becomes part of the row's name. The other cells
    // keep their trailing blanks.
    TrimTrailing(text);
    const int row = RowCount(w);
    if (!InsertRow(w, row, text)) return RefuseWithError(ctx, ERROR_DIALOG_VALUES_REFUSED, context);
    // Cell 0 went in as the text of the new row itself, so the remaining cells start at 1.
    for (uint32_t k = 1; k < cells; ++k) {
      if (!ArrayCellText(ctx, a, r, k, text)) return RefuseWithError(ctx, ctx->ErrorNumber, context);
      if (!SetCell(w, row, int(k), text)) return RefuseWithError(ctx, ERROR_DIALOG_VALUES_REFUSED, context);
    }
  }
  return true;
}

bool SortsItself(const ControlRecord *c) { return (c->style & (CS_ASORT | CS_DSORT)) != 0; }

// ---- Sorting ----

struct SortState {
  BDS *ctx;
  // 1 sorts upwards and -1 downwards; the comparison result is multiplied by it.
  int direction;
  uint64_t first, second;              // heap blocks of the two texts being compared
  std::vector<std::wstring> texts;     // the sort column of each row, by its place before the sort
};

void PutSortText(SortState *s, LPARAM row, uint64_t block) {
  // The block's address is looked up for each text and not kept between comparisons.
  wchar_t *to = HeapTextW(s->ctx, block);
  const std::wstring &text = s->texts[size_t(row)];
  const size_t n = std::min(text.size(), SORT_TEXT_MAX);
  memcpy(to, text.c_str(), n * sizeof(wchar_t));
  to[n] = 0;
}

// The rows carry their places before the sort (the list view's sort hands the items' data to the
// comparison; the system's index-based sort reports places that move while it merges).
int CALLBACK ReportViewSortCompare(LPARAM one, LPARAM two, LPARAM state) {
  // Two heap blocks serve for the whole sort and are overwritten at each comparison, so sorting
  // many rows allocates nothing per pair.
  auto *s = reinterpret_cast<SortState *>(state);
  PutSortText(s, one, s->first);
  PutSortText(s, two, s->second);
  resultants a, b;
  InitTemp(&a);
  InitTemp(&b);
  SetTextOffset(a, s->first, TF_WIDE);
  SetTextOffset(b, s->second, TF_WIDE);
  // A comparison may set an error number of its own. It is put back, so that the sort does not end
  // with one left by a pair of texts.
  const uint16_t kept = s->ctx->ErrorNumber;
  const int order = CompareValues(s->ctx, KeywordId("<"), &a, &b, 0, 0);
  s->ctx->ErrorNumber = kept;
  return order * s->direction;
}

}  // namespace

// Takes all the texts first, stamps each row with its present place, sorts, and then remembers the
// column. Returns 0 with an error reported if memory or the list view fails, and sortColumn then
// stays as it was.
int SortReport(BDS *ctx, HWND w, ControlRecord *c, int column) {
  // Ascending wins if both styles are set, and is also used when neither is.
  SortState s = {ctx, (c->style & CS_ASORT) ? 1 : (c->style & CS_DSORT) ? -1 : 1, 0, 0, {}};
  const int count = RowCount(w);
  s.texts.reserve(size_t(count));
  for (int i = 0; i < count; ++i) {
    // Read before the sort starts, because the list view must not be asked for its rows while it
    // is comparing them.
    s.texts.push_back(CellText(w, i, column, SORT_TEXT_MAX));
    LVITEMW item = {};
    item.mask = LVIF_PARAM;
    item.iItem = i;
    // The comparison receives this number and uses it as an index into texts. Each sort overwrites
    // the rows' data, so nothing else can be kept there.
    item.lParam = i;
    SendMessageW(w, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  }
  s.first = VMalloc(ctx, SORT_BLOCK);
  // The second block is requested only when the first was given, so one test covers both, and a
  // lone first block is freed.
  s.second = s.first ? VMalloc(ctx, SORT_BLOCK) : 0;
  if (!s.second) {
    if (s.first) VFree(ctx, s.first);
    RefuseWithError(ctx, ERR_HEAP_FULL, c->name);
    return 0;
  }
  const BOOL sorted = BOOL(SendMessageW(w, LVM_SORTITEMS, reinterpret_cast<WPARAM>(&s),
                                        reinterpret_cast<LPARAM>(ReportViewSortCompare)));
  VFree(ctx, s.first);
  VFree(ctx, s.second);
  if (!sorted) {
    RefuseWithError(ctx, ERROR_DIALOG_SORT_FAILED, c->name);
    return 0;
  }
  c->sortColumn = column;
  return 1;
}

namespace {

void SortAgain(BDS *ctx, HWND w, ControlRecord *c) {
  // The answer is not passed on: a row that was added stays added even when the sort afterwards
  // fails and reports its error.
  if (SortsItself(c)) SortReport(ctx, w, c, c->sortColumn);
}

}  // namespace

// ---- Loading ----

int LoadReportFromArray(BDS *ctx, HWND w, ControlRecord *c, const char *context, const void *value) {
  const StoredValue *v = static_cast<const StoredValue *>(value);
  // An array value keeps the pointer to its header in the field that otherwise holds the ANSI
  // text.
  const ArrayHeader *a = (v->type & TF_ARRAY) ? reinterpret_cast<const ArrayHeader *>(v->ansi) : nullptr;
  if (!CheckRowsArray(ctx, a, context)) return 0;
  const uint32_t columns = a->dimCount == 2 ? a->dims[1] : 1;
  const bool firstHeader = (c->style & CS_FIRSTHEADER) != 0;
  // When the number of columns fits and no titles come from the array, the columns stay, and with
  // them their titles, widths and alignment.
  if (ColumnCount(w) != int(columns) || firstHeader) {
    // From the last to the first, so that the numbers of the columns still to be deleted don't
    // shift.
    for (int k = ColumnCount(w) - 1; k >= 0; --k) SendMessageW(w, LVM_DELETECOLUMN, WPARAM(k), 0);
    RECT r = {};
    GetWindowRect(w, &r);
    // The window's width without the scroll bar is shared out evenly: 417 pixels less 17 for 4
    // columns gives 100 each. With 10 columns it would be 40, so the minimum of 50 applies.
    const int width = std::max(int((r.right - r.left - GetSystemMetrics(SM_CXVSCROLL)) / int(columns)), MIN_COLUMN_WIDTH);
    for (uint32_t k = 0; k < columns; ++k) {
      std::wstring title;
      if (firstHeader && !ArrayCellText(ctx, a, 0, k, title)) return RefuseWithError(ctx, ctx->ErrorNumber, context), 0;
      LVCOLUMNW col = {};
      col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
      col.fmt = LVCFMT_LEFT;
      col.cx = width;
      col.pszText = const_cast<wchar_t *>(title.c_str());
      if (SendMessageW(w, LVM_INSERTCOLUMNW, WPARAM(k), reinterpret_cast<LPARAM>(&col)) < 0)
        return RefuseWithError(ctx, ERROR_DIALOG_VALUES_REFUSED, context), 0;
    }
  }
  // The old rows go only after the array has passed its checks and the columns stand.
  SendMessageW(w, LVM_DELETEALLITEMS, 0, 0);
  // With CS_FIRSTHEADER row 0 has already become the titles, so the rows begin at 1.
  if (!AppendArrayRows(ctx, w, a, firstHeader ? 1 : 0, columns, context)) return 0;
  // New contents are sorted by the first column, whichever column the user had sorted by before.
  if (SortsItself(c)) return SortReport(ctx, w, c, 0);
  c->sortColumn = 0;
  return 1;
}

int LoadReportFromVariable(BDS *ctx, HWND w, ControlRecord *c, const char *name) {
  // FindVarSlot is given the folded form of the name, so the name is put in lower case and folded
  // first.
  char lower[VARNAMESIZE * 4 + 1], folded[VARNAMESIZE + 1];
  lstrcpynA(lower, name, sizeof lower);
  CharLowerA(lower);
  FoldVarName(lower, folded);
  const int slot = FindVarSlot(ctx, folded);
  // This 0 comes without an error. CreateReportView relies on that to tell an undefined variable
  // from a failed load.
  if (slot < 0) return 0;
  const StoredValue &v = ctx->VarTable[slot].value;
  if (IsVariantArrayValue(&v)) {
    resultants made;
    if (!VariantArrayCopy(ctx, &v, &made)) return RefuseWithError(ctx, ctx->ErrorNumber, name), 0;
    const ArrayHeader *a = CellArray(&made);
    // An array without dimensions is answered with the same silent 0, before LoadReportFromArray
    // would report it as an error.
    int done = a && a->dimCount == 0 ? 0 : LoadReportFromArray(ctx, w, c, name, &made);
    // The list view holds its own copies of the texts by now, so the converted array can go.
    FreeValue(ctx, &made, NO_SLOT, CELL_TEMP);
    return done;
  }
  // Maps are let through on purpose of the test: LoadReportFromArray refuses them with an error
  // instead of a silent 0.
  if (const ArrayHeader *a = CellArray(&v); a && a->dimCount == 0 && !(a->flags & ARRAY_MAP)) return 0;
  return LoadReportFromArray(ctx, w, c, name, &v);
}

int LoadReportFromValue(BDS *ctx, HWND w, ControlRecord *c, resultants *value) {
  // Errors name the variable that holds the value, when it is one of the current table.
  char name[VARNAMESIZE + 1] = {};
  // The slot number means something only in the scope it was taken from, and array elements carry
  // a slot number from ELEMENT_SLOT on, so both are tested before the table is read.
  if (value->ownerSlot < ELEMENT_SLOT && value->ownerScope == ctx->CurrentScope && ctx->VarTable &&
      value->ownerSlot < ctx->VarTableUsed)
    lstrcpynA(name, ctx->VarTable[value->ownerSlot].name, sizeof name);
  const char *context = name[0] ? name : nullptr;
  // Unlike the loader for variables, this one lets an array without dimensions become an error,
  // since the script passed it directly.
  if (IsVariantArrayValue(value)) {
    resultants made;
    if (!VariantArrayCopy(ctx, value, &made)) return RefuseWithError(ctx, ctx->ErrorNumber, context), 0;
    int done = LoadReportFromArray(ctx, w, c, context, &made);
    FreeValue(ctx, &made, NO_SLOT, CELL_TEMP);
    return done;
  }
  if (!(value->type & TF_ARRAY)) {
    DialogValueError(ctx, ERROR_NOT_ARRAY, value);
    return 0;
  }
  return LoadReportFromArray(ctx, w, c, context, value);
}

int LoadReportFromCsvFile(BDS *ctx, HWND w, ControlRecord *c, const char *file) {
  resultants rows;
  InitTemp(&rows);
  const uint16_t kept = ctx->ErrorNumber;
  // Cleared because the reader's success is judged by this number alone; an older error would look
  // like a failed read.
  ctx->ErrorNumber = 0;
  ArrayFileGetCsv(ctx, &rows, file, 0, ",", 0, 0);
  int done = 0;
  if (ctx->ErrorNumber) RefuseWithError(ctx, ctx->ErrorNumber, file);
  else done = LoadReportFromArray(ctx, w, c, file, &rows);
  // Freed after an error too, since the reader may have filled part of the array by then.
  if (HoldsStorage(&rows)) FreeValue(ctx, &rows, NO_SLOT, CELL_TEMP);
  // An earlier error comes back only after success. After a failure the new one stands.
  if (done) ctx->ErrorNumber = kept;
  return done;
}

int AppendReportRow(BDS *ctx, HWND w, ControlRecord *c, const std::wstring &text) {
  if (text.empty()) return 0;
  // Split without cutting, so that an overlong field is refused below and not silently shortened.
  std::vector<std::wstring> fields = SplitTabs(text, 0);
  // Fields beyond the last column are dropped: three fields in a list of two columns fill two
  // cells. At least one is used, for the row itself.
  const size_t used = std::min(fields.size(), size_t(std::max(ColumnCount(w), 1)));
  // Every field that goes into the row is checked before the row is made.
  for (size_t k = 0; k < used; ++k)
    if (fields[k].size() > CELL_MAX) return RefuseWithError(ctx, ERR_TEXT_TOO_LONG, text.substr(0, CELL_MAX)), 0;
  // Done as in AppendArrayRows, so that rows added either way can be addressed by name in the same
  // manner.
  TrimTrailing(fields[0]);
  const int row = RowCount(w);
  if (!InsertRow(w, row, fields[0])) return RefuseWithError(ctx, ERROR_DIALOG_VALUES_REFUSED, text), 0;
  for (size_t k = 1; k < used; ++k)
    if (!SetCell(w, row, int(k), fields[k])) return RefuseWithError(ctx, ERROR_DIALOG_VALUES_REFUSED, text), 0;
  // Comes after the cells are filled, because the sort may compare a column other than the first.
  SortAgain(ctx, w, c);
  return 1;
}

int AppendReportRows(BDS *ctx, HWND w, ControlRecord *c, resultants *value) {
  resultants made;
  InitTemp(&made);
  // Points to the caller's value or to the converted copy; the rest of the function need not know
  // which.
  const void *source = value;
  if (IsVariantArrayValue(value)) {
    if (!VariantArrayCopy(ctx, value, &made)) return RefuseWithError(ctx, ctx->ErrorNumber, c->name), 0;
    source = &made;
  } else if (!(value->type & TF_ARRAY)) {
    DialogValueError(ctx, ERROR_NOT_ARRAY, value);
    return 0;
  }
  const ArrayHeader *a = CellArray(source);
  int done = 0;
  if (CheckRowsArray(ctx, a, c->name)) {
    const uint32_t arrayColumns = a->dimCount == 2 ? a->dims[1] : 1;
    // Takes as many cells as both sides have: an array of 5 columns fills 3 in a list of 3. A list
    // without columns still gets the first cell.
    const uint32_t cells = std::max<uint32_t>(1, std::min<uint32_t>(arrayColumns, uint32_t(ColumnCount(w))));
    // Starts at row 0 whatever the style says, so a first row with titles would be added as data
    // here.
    done = AppendArrayRows(ctx, w, a, 0, cells, c->name) ? 1 : 0;
    if (done) SortAgain(ctx, w, c);
  }
  // The temporary is empty unless a conversion filled it, so the caller's own array is not freed.
  if (HoldsStorage(&made)) FreeValue(ctx, &made, NO_SLOT, CELL_TEMP);
  return done;
}

// ---- Reading back ----

namespace {

// An array of the rows (in the given order) with all their cells, and the column titles in row 0
// under @csincheader; no rows give an array without dimensions. False with its error.
bool RowsArray(BDS *ctx, HWND w, const ControlRecord *c, const std::vector<int> &rows, resultants *result) {
  // The order of the given row numbers is the order in the result. On failure a partly filled
  // array may stay in result, and the callers free it.
  if (rows.empty()) return CreateMyArray(ctx, result, 0, 0, 0, 0, 0, 0, 0) >= 0;
  const bool header = (c->style & CS_INCHEADER) != 0;
  const int columns = ColumnCount(w);
  // Titles take one row more: 3 rows with the header style give a height of 4.
  const uint32_t height = uint32_t(rows.size()) + (header ? 1 : 0);
  const uint32_t width = columns < 2 ? 1 : uint32_t(columns);
  // Fewer than two columns make a one-dimensional array, so a script reads a single column with
  // one subscript; the second dimension is then passed as 0.
  if (CreateMyArray(ctx, result, height, columns < 2 ? 0 : width, 0, 0, 0, 0, columns < 2 ? 1 : 2) < 0) return false;
  ArrayHeader *a = CellArray(result);
  if (!a || !a->elements) {
    ctx->ErrorNumber = ERR_ARRAY_ACCESS;
    return false;
  }
  auto store = [&](uint32_t at, const std::wstring &text) {
    // The cell's text is handed over to the array element, so the temporary is not freed
    // afterwards.
    resultants cell{};
    InitTemp(&cell);
    if (!SetResultText<wchar_t>(ctx, &cell, text.c_str(), text.size())) {
      ctx->ErrorNumber = ERR_HEAP_FULL;
      return false;
    }
    // The element area may be read again after the allocation: the block does not move.
    MoveStored(&a->elements[at], &cell);
    return true;
  };
  // Runs on through titles and rows without a gap, which gives the same row by row layout that
  // ArrayCellText reads.
  uint32_t at = 0;
  if (header)
    for (uint32_t k = 0; k < width; ++k)
      if (!store(at++, ColumnTitle(w, int(k)))) return false;
  for (int row : rows)
    for (uint32_t k = 0; k < width; ++k)
      if (!store(at++, CellText(w, row, int(k)))) return false;
  return true;
}

std::vector<int> ListRows(HWND w, UINT flags) {
  std::vector<int> rows;
  const int count = RowCount(w);
  // Searching after -1 includes row 0. The bound by the row count ends the loop even if the list
  // view kept answering with rows.
  for (int i = int(SendMessageW(w, LVM_GETNEXTITEM, WPARAM(-1), flags)); i >= 0 && int(rows.size()) < count;
       i = int(SendMessageW(w, LVM_GETNEXTITEM, WPARAM(i), flags)))
    rows.push_back(i);
  return rows;
}

}  // namespace

// Mode 2 reads the selected rows, other modes read them all. No selection gives an array without
// dimensions, not an error.
int ReadReportRows(BDS *ctx, HWND w, const ControlRecord *c, int mode, resultants *result) {
  const int count = int(SendMessageW(w, mode == 2 ? LVM_GETSELECTEDCOUNT : LVM_GETITEMCOUNT, 0, 0));
  std::vector<int> rows = ListRows(w, mode == 2 ? LVNI_SELECTED : LVNI_ALL);
  if (int(rows.size()) > count) rows.resize(size_t(count));
  return RowsArray(ctx, w, c, rows, result) ? 1 : 0;
}

// Here a tab separates alternatives, unlike in a row name: A, tab, B finds the rows that read A
// and those that read B. The result follows the order in the list and not that of the search
// values.
int FindReportRows(BDS *ctx, HWND w, const ControlRecord *c, const std::wstring &search, resultants *result) {
  const std::vector<std::wstring> values = SplitTabs(search);
  std::vector<int> rows;
  const int count = RowCount(w);
  for (int i = 0; i < count; ++i) {
    const std::wstring text = CellText(w, i, 0);
    for (const std::wstring &v : values)
      if (lstrcmpiW(text.c_str(), v.c_str()) == 0) {
        rows.push_back(i);
        // A row that equals several of the values, as when one is given twice, goes into the
        // result once.
        break;
      }
  }
  return RowsArray(ctx, w, c, rows, result) ? 1 : 0;
}

int GetReportCheckedRows(BDS *ctx, HWND w, const ControlRecord *c, resultants *result) {
  std::vector<int> rows;
  const int count = RowCount(w);
  // State image 1 is the empty box, and INDEXTOSTATEIMAGEMASK(1) is 1 << 12 = 0x1000. A row with
  // another state image is taken.
  for (int i = 0; i < count; ++i)
    if (UINT(SendMessageW(w, LVM_GETITEMSTATE, WPARAM(i), LVIS_STATEIMAGEMASK)) != INDEXTOSTATEIMAGEMASK(1))
      rows.push_back(i);
  return RowsArray(ctx, w, c, rows, result) ? 1 : 0;
}

void StoreReportSelection(BDS *ctx, HWND w, ControlRecord *c) {
  resultants rows;
  InitTemp(&rows);
  const uint16_t kept = ctx->ErrorNumber;
  // A partly built array is freed before the error is reported, and the variable keeps its old
  // value.
  if (!ReadReportRows(ctx, w, c, 2, &rows)) {
    if (HoldsStorage(&rows)) FreeValue(ctx, &rows, NO_SLOT, CELL_TEMP);
    DialogError(ctx, ctx->ErrorNumber, c->name, nullptr);
    return;
  }
  // The array is handed to the variable and not freed here. With nothing selected the variable
  // gets an array without dimensions.
  SetVarByName(ctx, c->variable, CellArray(&rows), 0, TF_ARRAY);
  if (!ctx->ErrorNumber) ctx->ErrorNumber = kept;
}

// ---- Columns ----

std::wstring GetReportHeaderText(HWND w) {
  // Gives the form that SetReportHeaderText accepts, so titles that contain no tab can be read,
  // changed and written back.
  std::wstring text;
  const int columns = ColumnCount(w);
  for (int k = 0; k < columns; ++k) {
    if (k) text += L'\t';
    text += ColumnTitle(w, k);
  }
  return text;
}

int SetReportHeaderText(BDS *ctx, HWND w, const std::wstring &text) {
  if (text.empty()) return 0;
  const std::vector<std::wstring> titles = SplitTabs(text, 0);
  // All lengths are checked before the first title is set, so a text that is too long changes
  // nothing.
  for (const std::wstring &t : titles)
    if (t.size() > TITLE_MAX) return RefuseWithError(ctx, ERR_TEXT_TOO_LONG, text.substr(0, TITLE_MAX)), 0;
  const int columns = ColumnCount(w);
  int answer = 1;
  for (size_t k = 0; k < titles.size(); ++k) {
    // Titles beyond the last column give 0, but those before them have been set. Fewer titles than
    // columns leave the remaining ones as they are.
    if (int(k) >= columns) return 0;
    LVCOLUMNW col = {};
    col.mask = LVCF_TEXT;
    col.pszText = const_cast<wchar_t *>(titles[k].c_str());
    if (!SendMessageW(w, LVM_SETCOLUMNW, WPARAM(k), reinterpret_cast<LPARAM>(&col))) answer = 0;
  }
  return answer;
}

namespace {

int FormatNumber(int fmt) {
  // The mask removes the other format bits, such as those for images, which would spoil the
  // comparison.
  switch (fmt & LVCFMT_JUSTIFYMASK) {
    case LVCFMT_CENTER: return 1;
    case LVCFMT_RIGHT: return 2;
    default: return 0;
  }
}

// The reverse of FormatNumber; numbers other than 1 and 2 mean left.
int FormatOfNumber(int32_t n) { return n == 1 ? LVCFMT_CENTER : n == 2 ? LVCFMT_RIGHT : LVCFMT_LEFT; }

// Blank-separated numbers, each an optional minus sign and digits followed by a blank or the end;
// false for anything else. Numbers beyond 32 bits are held at the limits.
bool ParseNumbers(const std::wstring &text, std::vector<int32_t> &out) {
  // 100 -2 50 gives three numbers, and an empty text gives none and is still valid. A minus sign
  // apart from its digits and forms like 5-3 are refused. Numbers read before a mistake stay in
  // out.
  size_t at = 0;
  for (;;) {
    while (at < text.size() && text[at] == L' ') ++at;
    if (at >= text.size()) return true;
    bool negative = text[at] == L'-';
    if (negative) ++at;
    if (at >= text.size() || text[at] < L'0' || text[at] > L'9') return false;
    int64_t n = 0;
    while (at < text.size() && text[at] >= L'0' && text[at] <= L'9') {
      // Held at 2 to the power of 32 after each digit, so long input can't overflow 64 bits.
      // 9999999999 reaches that limit and ends as 2147483647 in the clamp below.
      n = std::min<int64_t>(n * 10 + (text[at] - L'0'), int64_t(1) << 32);
      ++at;
    }
    if (at < text.size() && text[at] != L' ') return false;
    n = negative ? -n : n;
    out.push_back(int32_t(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX)));
  }
}

}  // namespace

std::string GetReportColumnValues(DialogRecord *d, HWND w, bool formats) {
  std::string text;
  const int columns = ColumnCount(w);
  for (int k = 0; k < columns; ++k) {
    int n;
    if (formats) {
      LVCOLUMNW col = {};
      col.mask = LVCF_FMT;
      SendMessageW(w, LVM_GETCOLUMNW, WPARAM(k), reinterpret_cast<LPARAM>(&col));
      n = FormatNumber(col.fmt);
    } else {
      // Widths are given in dialog units, four to the base width: 100 pixels at a base of 8 are
      // 100 * 4 / 8 = 50. MulDiv rounds, so a width may come back a little different.
      n = MulDiv(int(SendMessageW(w, LVM_GETCOLUMNWIDTH, WPARAM(k), 0)), 4, d->sysBaseX);
    }
    if (k) text += ' ';
    text += std::to_string(n);
  }
  return text;
}

int SetReportColumnValues(BDS *ctx, DialogRecord *d, HWND w, bool formats, const std::wstring &text) {
  std::vector<int32_t> numbers;
  // The whole text is read before a column is touched, so a malformed one changes nothing.
  if (!ParseNumbers(text, numbers)) return RefuseWithError(ctx, ERROR_DIALOG_NUMERIC, text.substr(0, CELL_MAX)), 0;
  const int columns = ColumnCount(w);
  int answer = 1;
  for (size_t k = 0; k < numbers.size(); ++k) {
    if (int(k) >= columns) {
      // Surplus numbers make the answer 0, while the columns before them keep what was just set.
      answer = 0;
      break;
    }
    const int32_t n = numbers[k];
    if (formats) {
      LVCOLUMNW col = {};
      col.mask = LVCF_FMT;
      col.fmt = FormatOfNumber(n);
      SendMessageW(w, LVM_SETCOLUMNW, WPARAM(k), reinterpret_cast<LPARAM>(&col));
    } else {
      // The two automatic widths are the negative codes -1 and -2 and must reach the list view
      // unscaled. Other numbers are turned from dialog units into pixels: 50 at a base of 8 gives
      // 100.
      const int pixels = n == LVSCW_AUTOSIZE || n == LVSCW_AUTOSIZE_USEHEADER ? n : MulDiv(n, d->sysBaseX, 4);
      SendMessageW(w, LVM_SETCOLUMNWIDTH, WPARAM(k), MAKELPARAM(pixels, 0));
    }
  }
  if (formats) {
    const int count = RowCount(w);
    // The cells are drawn anew with their new alignment. The last row is count - 1, so an empty
    // list has to be left out.
    if (count) SendMessageW(w, LVM_REDRAWITEMS, 0, count - 1);
    UpdateWindow(w);
  }
  return answer;
}

int AppendReportColumn(HWND w, const std::wstring &title) {
  LVCOLUMNW col = {};
  // No width is given, so the list view chooses it. Existing rows show an empty cell in the new
  // column.
  col.mask = LVCF_FMT | LVCF_TEXT;
  col.fmt = LVCFMT_LEFT;
  col.pszText = const_cast<wchar_t *>(title.c_str());
  return SendMessageW(w, LVM_INSERTCOLUMNW, WPARAM(ColumnCount(w)), reinterpret_cast<LPARAM>(&col)) >= 0 ? 1 : 0;
}

int RemoveReportColumn(BDS *ctx, HWND w, ControlRecord *c, int32_t number) {
  const int columns = ColumnCount(w);
  // Numbers count from 1 as the script sees them. Column 1 can't be removed: it holds the texts
  // that name the rows.
  if (number < 2 || number > columns) {
    DialogErrorNumber(ctx, ERROR_DIALOG_COLUMN_NUMBER, number);
    return 0;
  }
  const int column = number - 1;
  if (!SendMessageW(w, LVM_DELETECOLUMN, WPARAM(column), 0)) return 0;
  // Keeps the sort column pointing at the same data: sorted by index 3, removing index 1 makes it
  // 2. When the sort column itself goes, later sorts use the first.
  if (column == c->sortColumn) c->sortColumn = 0;
  else if (column < c->sortColumn) --c->sortColumn;
  return 1;
}

// ---- Row-addressed requests ----

int ToggleReportSelection(HWND w, const std::wstring &name) {
  LVITEMW item = {};
  // The mask limits the change to the selection, so focus and check box of the row stay.
  item.stateMask = LVIS_SELECTED;
  if (name.empty()) {
    // Counted before the selection is cleared, as the answer tells whether there was anything to
    // clear.
    const int selected = int(SendMessageW(w, LVM_GETSELECTEDCOUNT, 0, 0));
    item.state = 0;
    // Item -1 addresses all rows in one message.
    SendMessageW(w, LVM_SETITEMSTATE, WPARAM(-1), reinterpret_cast<LPARAM>(&item));
    return selected > 0 ? 1 : 0;
  }
  const int row = RowOfName(w, name);
  if (row < 0) return 0;
  // The request toggles: naming a selected row again takes it out of the selection.
  const UINT now = UINT(SendMessageW(w, LVM_GETITEMSTATE, WPARAM(row), LVIS_SELECTED));
  item.state = (now & LVIS_SELECTED) ? 0 : LVIS_SELECTED;
  SendMessageW(w, LVM_SETITEMSTATE, WPARAM(row), reinterpret_cast<LPARAM>(&item));
  return 1;
}

int EnsureReportRowVisible(HWND w, const std::wstring &name) {
  const int row = RowOfName(w, name);
  // FALSE asks for the row to be visible in full, so one that is partly shown is scrolled as well.
  return row < 0 ? 0 : int(SendMessageW(w, LVM_ENSUREVISIBLE, WPARAM(row), FALSE));
}

int RemoveReportRow(HWND w, const std::wstring &name) {
  const int before = RowCount(w);
  if (name.empty()) SendMessageW(w, LVM_DELETEALLITEMS, 0, 0);
  else if (int row = RowOfName(w, name); row >= 0) SendMessageW(w, LVM_DELETEITEM, WPARAM(row), 0);
  // Success is read from the row count. An unknown name, or clearing a list that is already empty,
  // therefore answers 0.
  return RowCount(w) < before ? 1 : 0;
}

namespace {

bool RowChecked(HWND w, int row) {
  // Image 2 is the ticked box, 2 << 12 = 0x2000. A row without a state image is not checked.
  return (UINT(SendMessageW(w, LVM_GETITEMSTATE, WPARAM(row), LVIS_STATEIMAGEMASK)) & LVIS_STATEIMAGEMASK) ==
         INDEXTOSTATEIMAGEMASK(2);
}

}  // namespace

// Answers the state after the call, read back from the list: toggling an unchecked row gives 1. A
// 0 can also mean that the list has no check boxes or the row was not found.
int ReportRowCheck(HWND w, bool toggle, const std::wstring &name) {
  if (!HasCheckBoxes(w)) return 0;
  const int row = RowOfName(w, name);
  if (row < 0) return 0;
  if (toggle) {
    LVITEMW item = {};
    item.stateMask = LVIS_STATEIMAGEMASK;
    item.state = INDEXTOSTATEIMAGEMASK(RowChecked(w, row) ? 1 : 2);
    // The list view reports this change through LVN_ITEMCHANGED, so Notify raises the check event
    // for requests as it does for clicks.
    SendMessageW(w, LVM_SETITEMSTATE, WPARAM(row), reinterpret_cast<LPARAM>(&item));
  }
  return RowChecked(w, row) ? 1 : 0;
}

// ---- Creation ----

namespace {

LRESULT CALLBACK ReportViewSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  DialogRecord *d = nullptr;
  const ControlRecord *c = SubclassedControl(w, &d);
  // Without a record there is no previous procedure to call, so the system's default takes the
  // message.
  if (!c) return DefWindowProcW(w, m, wp, lp);
  // The dialog shows the control's context menu: the list view would answer the message itself.
  if (m == WM_CONTEXTMENU && ControlHasContextMenu(d, c)) return DefWindowProcW(w, m, wp, lp);
  return CallWindowProcW(c->previousProc, w, m, wp, lp);
}

// Replaces whatever the list held by one untitled column with four lines that tell the user which
// variable is missing or empty.
void ShowUndefinedRows(HWND w, const char *variable) {
  for (int k = ColumnCount(w) - 1; k >= 0; --k) SendMessageW(w, LVM_DELETECOLUMN, WPARAM(k), 0);
  RECT r = {};
  GetWindowRect(w, &r);
  LVCOLUMNW col = {};
  col.mask = LVCF_FMT | LVCF_WIDTH;
  col.fmt = LVCFMT_LEFT;
  // One column over the full width, less the scroll bar and at least 50 pixels.
  col.cx = std::max(int(r.right - r.left - GetSystemMetrics(SM_CXVSCROLL)), MIN_COLUMN_WIDTH);
  SendMessageW(w, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
  SendMessageW(w, LVM_DELETEALLITEMS, 0, 0);
  std::wstring name(variable, variable + strlen(variable));
  const std::wstring lines[] = {L"Error:", name, L"not defined or", L"not an array with elements."};
  for (int i = 0; i < 4; ++i) InsertRow(w, i, lines[i]);
}

}  // namespace

int CreateReportView(DialogRecord *d, int index, HWND dialog) {
  ControlRecord *c = Rec(d, index);
  // A control that has its window is not created twice.
  if (c->window) return 1;
  BDS *ctx = d->ctx;
  if (!InitDialogCommonControls(d->ctx, d, ICC_LISTVIEW_CLASSES)) return 0;
  // Outside a group the control starts one of its own, so that arrow keys in the dialog don't run
  // from a group before it into the list.
  DWORD style = WS_CHILD | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS | (c->insideGroup ? 0 : WS_GROUP);
  StyleBitsToWindowStyle(c->kind, c->style, &style);
  std::wstring title(c->name, c->name + strlen(c->name));
  HWND w = CreateDialogControl(c, WS_EX_CLIENTEDGE, title.c_str(), style, dialog, index);
  if (!w) {
    ctx->ErrorNumber = ERROR_DIALOG_WINDOW_FAILED;
    AddApiFailure(ctx, KindEntry(c->kind)->label);
    return 0;
  }
  SetControlFont(w, c);
  DWORD ex = 0;
  if (c->style & CS_GRID) ex |= LVS_EX_GRIDLINES;
  if (c->style & CS_FULLSEL) ex |= LVS_EX_FULLROWSELECT;
  if (c->style & CS_CHECKBOX) ex |= LVS_EX_CHECKBOXES;
  // The first value is a mask, so only the extended styles named here are touched.
  SendMessageW(w, LVM_SETEXTENDEDLISTVIEWSTYLE, ex, ex);
  // The window is the control's from here: a failing load leaves it to the dialog's end.
  c->window = w;
  const uint16_t kept = ctx->ErrorNumber;
  // The loaders answer 0 both for an error and for a variable without usable contents. Starting
  // from 0 lets the number tell the two apart.
  ctx->ErrorNumber = 0;
  int loaded;
  if (c->hasText) {
    // The template keeps the file name's text; it came from ANSI and goes back to it unchanged.
    loaded = LoadReportFromCsvFile(ctx, w, c, WideToAnsi(ctx, c->text.c_str()).c_str());
  } else {
    loaded = LoadReportFromVariable(ctx, w, c, c->variable);
  }
  // Creation fails only on a real error; an undefined variable goes on to the placeholder rows
  // below.
  if (!loaded && ctx->ErrorNumber) return 0;
  ctx->ErrorNumber = kept;
  if (!loaded && !c->hasText) {
    ShowUndefinedRows(w, c->variable);
    char lower[VARNAMESIZE * 4 + 1], folded[VARNAMESIZE + 1];
    lstrcpynA(lower, c->variable, sizeof lower);
    CharLowerA(lower);
    FoldVarName(lower, folded);
    // The variable is made as an empty array only if it does not exist. One that holds an array
    // without dimensions keeps it.
    if (FindVarSlot(ctx, folded) < 0) {
      resultants empty;
      InitTemp(&empty);
      if (CreateMyArray(ctx, &empty, 0, 0, 0, 0, 0, 0, 0) < 0) {
        RefuseWithError(ctx, ERR_ARRAY_ACCESS, c->variable);
        return 0;
      }
      SetVarByName(ctx, c->variable, CellArray(&empty), 0, TF_ARRAY);
    }
  }
  if (c->textColor != CLR_INVALID) SendMessageW(w, LVM_SETTEXTCOLOR, 0, LPARAM(c->textColor));
  if (c->backColor != CLR_INVALID) {
    SendMessageW(w, LVM_SETBKCOLOR, 0, LPARAM(c->backColor));
    // The text's own background is set as well, or the cells would show strips of the default
    // colour behind their texts.
    SendMessageW(w, LVM_SETTEXTBKCOLOR, 0, LPARAM(c->backColor));
  }
  // Done last, so the messages of loading and colouring go straight to the list view's own
  // procedure.
  SubclassControl(d, c, w, ReportViewSubclassProc);
  return 1;
}

// Bits absent from the argument keep their state; add decides whether the named ones are set or
// cleared.
void ApplyReportStyleChange(ControlRecord *c, bool add, uint32_t bits) {
  HWND w = c->window;
  auto windowStyle = [&](uint32_t bit, DWORD s) {
    if (!(bits & bit)) return;
    LONG_PTR old = GetWindowLongPtrW(w, GWL_STYLE);
    SetWindowLongPtrW(w, GWL_STYLE, add ? (old | LONG_PTR(s)) : (old & ~LONG_PTR(s)));
  };
  windowStyle(CS_NOHEADER, LVS_NOCOLUMNHEADER);
  windowStyle(CS_SINGLESEL, LVS_SINGLESEL);
  windowStyle(CS_COLEDIT, LVS_EDITLABELS);
  DWORD ex = 0;
  if (bits & CS_GRID) ex |= LVS_EX_GRIDLINES;
  if (bits & CS_FULLSEL) ex |= LVS_EX_FULLROWSELECT;
  if (bits & CS_CHECKBOX) ex |= LVS_EX_CHECKBOXES;
  // The mask is the same for both directions: the value ex switches the styles on, and 0 switches
  // them off.
  if (ex) SendMessageW(w, LVM_SETEXTENDEDLISTVIEWSTYLE, ex, add ? ex : 0);
}

// ---- The kind's handlers ----

namespace {

// Raises a row event with the row's name.
void RaiseRowEvent(DialogRecord *d, HWND dialog, int index, int32_t event, int row) {
  // A double click beside the rows arrives with row -1 and raises no event.
  if (!d->events[event] || row < 0) return;
  resultants info;
  InitTemp(&info);
  // Built before the script runs, since the callback may sort or remove rows and so change what
  // the number refers to.
  const std::wstring name = ReportRowName(Rec(d, index)->window, row);
  if (!SetResultText<wchar_t>(d->ctx, &info, name.c_str(), name.size())) {
    d->ctx->ErrorNumber = ERR_HEAP_FULL;
    return;
  }
  InvokeDialogCallback(d->ctx, d, dialog, event, index, &info);
}

// True means that answer holds the reply to the notification; false leaves it to the default. The
// script's callbacks run inside this call, so the list may be different afterwards.
bool Notify(DialogRecord *d, HWND dialog, int index, const NMHDR *header, LRESULT *answer) {
  ControlRecord *c = Rec(d, index);
  HWND w = c->window;
  if (!w || header->hwndFrom != w) return false;
  // Tested before the report mode check below, because in other views the edit has to be refused
  // with TRUE and not merely ignored.
  if (header->code == LVN_BEGINLABELEDITW || header->code == LVN_BEGINLABELEDITA) {
    *answer = InReportMode(w) ? FALSE : TRUE;
    return true;
  }
  if (!InReportMode(w)) return false;
  switch (header->code) {
    case LVN_ITEMCHANGED: {
      auto *n = reinterpret_cast<const NMLISTVIEW *>(header);
      // Item -1 stands for a change to all rows at once, as when ToggleReportSelection clears the
      // selection; no single row could be named for it.
      if (!(n->uChanged & LVIF_STATE) || n->iItem < 0) return false;
      // Only the step from unselected to selected counts, so losing the selection raises nothing.
      // A message that brings both changes raises the selection event alone.
      if ((n->uNewState & LVIS_SELECTED) && !(n->uOldState & LVIS_SELECTED)) {
        RaiseRowEvent(d, dialog, index, EVENT_REPORT_SELECT, n->iItem);
      } else if (d->events[EVENT_REPORT_CHECK] && HasCheckBoxes(w) &&
                 ((n->uNewState ^ n->uOldState) & LVIS_STATEIMAGEMASK)) {
        // Ticking a box goes from 0x1000 to 0x2000, and the two differ under the mask. Other
        // images are neither of the two box states and are passed over.
        const UINT image = n->uNewState & LVIS_STATEIMAGEMASK;
        if (image == INDEXTOSTATEIMAGEMASK(1) || image == INDEXTOSTATEIMAGEMASK(2))
          RaiseRowEvent(d, dialog, index, EVENT_REPORT_CHECK, n->iItem);
      }
      return false;
    }
    case NM_DBLCLK: {
      auto *n = reinterpret_cast<const NMITEMACTIVATE *>(header);
      RaiseRowEvent(d, dialog, index, EVENT_REPORT_DBLCLICK, n->iItem);
      return false;
    }
    case LVN_COLUMNCLICK: {
      auto *n = reinterpret_cast<const NMLISTVIEW *>(header);
      if (d->events[EVENT_REPORT_HEADER]) {
        resultants info;
        // The script counts columns from 1, so a click on the first title passes 1.
        InitTempValue(&info, n->iSubItem + 1);
        InvokeDialogCallback(d->ctx, d, dialog, EVENT_REPORT_HEADER, index, &info);
      }
      // The callback may have closed the dialog, so the window is tested again before it is
      // sorted.
      if (IsWindow(w) && SortsItself(c)) {
        const uint16_t kept = d->ctx->ErrorNumber;
        // The earlier error number returns only when the sort succeeded; a failed sort leaves its
        // own.
        if (SortReport(d->ctx, w, c, n->iSubItem)) d->ctx->ErrorNumber = kept;
      }
      return false;
    }
    case LVN_ENDLABELEDITW: {
      auto *n = reinterpret_cast<const NMLVDISPINFOW *>(header);
      if (d->events[EVENT_REPORT_TEXT]) {
        resultants info;
        InitTemp(&info);
        std::wstring text;
        // The text is null when the user gave up the edit. The script then gets the row's name,
        // which may carry repeats after tabs, instead of a new text.
        if (n->item.pszText) {
          text = n->item.pszText;
          TrimTrailing(text);
        } else {
          text = ReportRowName(w, n->item.iItem);
        }
        if (SetResultText<wchar_t>(d->ctx, &info, text.c_str(), text.size()))
          InvokeDialogCallback(d->ctx, d, dialog, EVENT_REPORT_TEXT, index, &info);
        else
          d->ctx->ErrorNumber = ERR_HEAP_FULL;
      }
      // Tested after the callback, since the script asks for the refusal from there. The bit is
      // cleared at once, so it refuses one edit and not the following ones; FALSE makes the list
      // view keep the old text.
      if (c->state & STATE_CANCEL_EDIT) {
        c->state &= ~STATE_CANCEL_EDIT;
        *answer = FALSE;
      } else {
        *answer = TRUE;
      }
      return true;
    }
    default: return false;
  }
}

// The extra argument of Get 1 and 24 as Unicode: false with 3066 (missing) or 3820.
bool ExtraWide(BDS *ctx, resultants *extra, std::wstring &out) {
  // A missing argument gets the general argument error, with the message text added if it can be
  // loaded. The caller then answers an empty text.
  if (!extra) {
    ctx->ErrorNumber = ERR_ARGUMENT_COUNT;
    char text[300];
    if (LoadMyString(ctx, MSG_MISSING_PARENTHESIS, text, sizeof text)) AddMoreErrorInfoA(ctx, text);
    return false;
  }
  return DialogValueWide(ctx, extra, out);
}

// An array answer, or "" after an error (reported with the control's name).
void ArrayAnswer(BDS *ctx, const ControlRecord *c, resultants *result, uint16_t kept, int done) {
  // Expects ErrorNumber to have been 0 before the array was built, and kept to hold the earlier
  // value, which is put back on success.
  if (done && !ctx->ErrorNumber) {
    ctx->ErrorNumber = kept;
    return;
  }
  if (!ctx->ErrorNumber) ctx->ErrorNumber = ERR_ARRAY_ACCESS;
  DialogError(ctx, ctx->ErrorNumber, c->name, nullptr);
  // A half-filled array is freed before the empty text takes its place.
  if (HoldsStorage(result)) FreeValue(ctx, result, NO_SLOT, CELL_TEMP);
  InitTemp(result);
  DialogResultAnsi(ctx, result, "");
}

// True means the request has been answered, also when it ended in an error; false passes it on to
// the caller's general handling.
bool Get(BDS *ctx, DialogRecord *d, HWND, int index, uint32_t request, resultants *extra, resultants *result) {
  ControlRecord *c = Rec(d, index);
  HWND w = c->window;
  auto unsupported = [&] {
    DialogUnsupported(ctx, d, c);
    DialogResultAnsi(ctx, result, "");
    return true;
  };
  // The requests below depend on rows and columns, so in another view they are reported as
  // unsupported.
  if (!InReportMode(w)) return unsupported();
  const uint16_t kept = ctx->ErrorNumber;
  std::wstring text;
  switch (request) {
    case REQ_CHECK:
      if (!ExtraWide(ctx, extra, text)) return DialogResultAnsi(ctx, result, ""), true;
      DialogResultAnsi(ctx, result, ReportRowCheck(w, false, text) ? "1" : "0");
      return true;
    case REQ_CONTENTS:
    case REQ_SELECT:
      // Cleared for ArrayAnswer, which takes a number other than 0 as a failure of this request.
      ctx->ErrorNumber = 0;
      ArrayAnswer(ctx, c, result, kept, ReadReportRows(ctx, w, c, request == REQ_SELECT ? 2 : 0, result));
      return true;
    case REQ_FIND:
      if (!ExtraWide(ctx, extra, text)) return DialogResultAnsi(ctx, result, ""), true;
      ctx->ErrorNumber = 0;
      ArrayAnswer(ctx, c, result, kept, FindReportRows(ctx, w, c, text, result));
      return true;
    case REQ_GETCHECKED:
      ctx->ErrorNumber = 0;
      ArrayAnswer(ctx, c, result, kept, GetReportCheckedRows(ctx, w, c, result));
      return true;
    case REQ_BACKCOLOR:
      DialogResultAnsi(ctx, result, c->backColor != CLR_INVALID ? ColourText(c->backColor).c_str() : "DEFAULT");
      return true;
    case REQ_HEADERTEXT: DialogResultWide(ctx, result, GetReportHeaderText(w)); return true;
    case REQ_COLWIDTH:
    case REQ_COLFORMAT:
      DialogResultWide(ctx, result, AnsiToWide(ctx, GetReportColumnValues(d, w, request == REQ_COLFORMAT).c_str()));
      return true;
    case REQ_CANCELEDIT: InitValue(ctx, result, CELL_TEMP, (c->state & STATE_CANCEL_EDIT) ? 1 : 0); return true;
    // These three are not specific to the list view and go back to the caller unanswered.
    case REQ_TEXTCOLOR:
    case REQ_POSITION:
    case REQ_HWND: return false;
    default: return unsupported();
  }
}

bool Set(BDS *ctx, DialogRecord *d, HWND, int index, uint32_t request, resultants *value, int32_t *answer) {
  ControlRecord *c = Rec(d, index);
  HWND w = c->window;
  *answer = 0;
  if (!InReportMode(w)) {
    DialogUnsupported(ctx, d, c);
    return true;
  }
  std::wstring text;
  std::string ansi;
  int32_t n = 0;
  switch (request) {
    case REQ_CHECK:
      if (DialogValueWide(ctx, value, text)) *answer = ReportRowCheck(w, true, text);
      return true;
    case REQ_CONTENTS:
      // An array is loaded directly, and other values are taken as the name of a CSV file.
      if ((value->type & TF_ARRAY) || IsVariantArrayValue(value)) *answer = LoadReportFromValue(ctx, w, c, value);
      else if (DialogValueAnsi(ctx, value, ansi)) *answer = LoadReportFromCsvFile(ctx, w, c, ansi.c_str());
      return true;
    case REQ_ADDITEM:
      if ((value->type & TF_ARRAY) || IsVariantArrayValue(value)) *answer = AppendReportRows(ctx, w, c, value);
      else if (DialogValueWide(ctx, value, text)) *answer = AppendReportRow(ctx, w, c, text);
      return true;
    case REQ_SELECT:
      if (DialogValueWide(ctx, value, text)) *answer = ToggleReportSelection(w, text);
      return true;
    case REQ_SCROLL:
      if (DialogValueWide(ctx, value, text)) *answer = EnsureReportRowVisible(w, text);
      return true;
    case REQ_REMITEM:
      if (DialogValueWide(ctx, value, text)) *answer = RemoveReportRow(w, text);
      return true;
    case REQ_HEADERTEXT:
      if (DialogValueWide(ctx, value, text)) *answer = SetReportHeaderText(ctx, w, text);
      return true;
    case REQ_COLWIDTH:
    case REQ_COLFORMAT:
      if (DialogValueWide(ctx, value, text)) *answer = SetReportColumnValues(ctx, d, w, request == REQ_COLFORMAT, text);
      return true;
    case REQ_APPENDCOL:
      if (DialogValueWide(ctx, value, text)) *answer = AppendReportColumn(w, text);
      return true;
    case REQ_REMOVECOL:
      if (DialogValueInteger(ctx, value, &n)) *answer = RemoveReportColumn(ctx, w, c, n);
      return true;
    case REQ_CANCELEDIT:
      if (!DialogValueInteger(ctx, value, &n)) return true;
      *answer = (c->state & STATE_CANCEL_EDIT) ? 1 : 0;
      // The answer was taken before this change, so the script learns the previous state of the
      // flag.
      if (n) c->state |= STATE_CANCEL_EDIT;
      else c->state &= ~STATE_CANCEL_EDIT;
      return true;
    case REQ_BACKCOLOR: {
      COLORREF colour;
      if (!DialogColourValue(ctx, value, &colour)) return true;
      // The unset colour is stored as such, so Get can answer DEFAULT, while the window is given
      // the system's colour in its place.
      c->backColor = colour;
      const COLORREF shown = colour != CLR_INVALID ? colour : GetSysColor(COLOR_WINDOW);
      SendMessageW(w, LVM_SETBKCOLOR, 0, LPARAM(shown));
      SendMessageW(w, LVM_SETTEXTBKCOLOR, 0, LPARAM(shown));
      InvalidateRect(w, nullptr, TRUE);
      *answer = 1;
      return true;
    }
    case REQ_TEXTCOLOR: {
      COLORREF colour;
      if (!DialogColourValue(ctx, value, &colour)) return true;
      if (colour == CLR_INVALID) DefaultButtonTextColor(d, c);
      else c->textColor = colour;
      // Read from the record after the default was applied; if that is still unset, the system's
      // text colour is used.
      SendMessageW(w, LVM_SETTEXTCOLOR, 0,
                   LPARAM(c->textColor != CLR_INVALID ? c->textColor : GetSysColor(COLOR_WINDOWTEXT)));
      InvalidateRect(w, nullptr, TRUE);
      *answer = 1;
      return true;
    }
    default: return false;
  }
}

// Puts the selected rows into the control's variable. Outside report mode the variable is left
// alone, and the answer is 1 in each case.
int Save(BDS *ctx, DialogRecord *d, HWND, int index) {
  ControlRecord *c = Rec(d, index);
  if (InReportMode(c->window)) StoreReportSelection(ctx, c->window, c);
  return 1;
}

}  // namespace

// There is no command handler, because a list view reports through WM_NOTIFY, which Notify
// answers.
const KindHandlers REPORT_VIEW_HANDLERS = {
    .command = nullptr,
    .notify = Notify,
    .measure = nullptr,
    .draw = nullptr,
    .get = Get,
    .set = Set,
    .save = Save,
    .release = nullptr,
};
