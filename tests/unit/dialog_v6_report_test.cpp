// The report view: its loaders and readers on a list view of the test's own (bounded cells, row
// names and sort texts, VARIANT arrays, the sort column's moves), and a dialog driven from a second
// thread as a user would: selecting, double-clicking, checking, clicking a header, editing.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <oleauto.h>
#include <string>
#include <thread>
#include <vector>
#include "builtins/data/arrays.h"
#include "dialogs/dialog_v6.h"
#include "engine/string_heap.h"
#include "engine/values.h"
#include "tests/unit/script_runner.h"

namespace {

// A report-mode list view under a hidden window of the test's own, and the record that drives it.
struct ListFixture {
  HWND parent = nullptr, list = nullptr;
  ControlRecord c{};
  ListFixture(uint32_t style = 0) {
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&icc);
    parent = MakeProbeWindow("DlgReportFixture", DefWindowProcA);
    list = CreateWindowExW(0, L"SysListView32", L"", WS_CHILD | LVS_REPORT, 0, 0, 300, 200, parent, nullptr, nullptr,
                           nullptr);
    c.kind = KIND_REPORTVIEW;
    c.style = style;
    lstrcpynA(c.name, "rv", sizeof c.name);
    c.window = list;
  }
  ~ListFixture() { DestroyWindow(parent); }
  int Rows() const { return int(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }
  std::wstring Cell(int row, int column) const {
    std::vector<wchar_t> b(4000, L'\0');
    LVITEMW item = {};
    item.iSubItem = column;
    item.pszText = b.data();
    item.cchTextMax = int(b.size());
    SendMessageW(list, LVM_GETITEMTEXTW, WPARAM(row), reinterpret_cast<LPARAM>(&item));
    return b.data();
  }
};

// A one- or two-dimensional array of UTF-16 texts in a temporary cell (freed by the caller).
resultants TextArray(BDS *ctx, uint32_t rows, uint32_t columns, const std::vector<std::wstring> &cells) {
  resultants cell{};
  InitTemp(&cell);
  EXPECT_EQ(CreateMyArray(ctx, &cell, rows, columns, 0, 0, 0, 0, columns ? 2 : 1), 1);
  ArrayHeader *a = CellArray(&cell);
  for (size_t i = 0; i < cells.size() && i < a->count; ++i) {
    const std::wstring &t = cells[i];
    uint64_t off = VMalloc(ctx, (t.size() + 1) * sizeof(wchar_t));
    memcpy(HeapTextW(ctx, off), t.c_str(), (t.size() + 1) * sizeof(wchar_t));
    a->elements[i].type = TF_WIDE;
    a->elements[i].wide = off;
  }
  return cell;
}

// Every bounded copy: a cell of 2049 characters is kept whole, one of 2050 is refused with 3053
// and leaves the rows before it; an appended field of 2050 adds no row.
TEST(DlgReportBounds, CellsOfTheLimitAndBeyond) {
  TestContext t;
  BDS *ctx = t.ctx();
  ListFixture f;
  const std::wstring longest(2049, L'x'), over(2050, L'y');
  resultants a = TextArray(ctx, 3, 0, {L"first", longest, over});
  ctx->ErrorNumber = 0;
  EXPECT_EQ(LoadReportFromArray(ctx, f.list, &f.c, "cells", &a), 0);
  EXPECT_EQ(ctx->ErrorNumber, 3053u);
  ASSERT_EQ(f.Rows(), 2) << "the rows before the error stay";
  EXPECT_EQ(f.Cell(1, 0), longest);
  ctx->ErrorNumber = 0;
  EXPECT_EQ(AppendReportRow(ctx, f.list, &f.c, over), 0);
  EXPECT_EQ(ctx->ErrorNumber, 3053u);
  EXPECT_EQ(f.Rows(), 2) << "no half row";
  ctx->ErrorNumber = 0;
  EXPECT_EQ(AppendReportRow(ctx, f.list, &f.c, L"z\t" + over), 1) << "fields beyond the columns are ignored";
  EXPECT_EQ(f.Rows(), 3);
  FreeValue(ctx, &a, NO_SLOT, CELL_TEMP);
}

// Row-name parts and search values are cut to 2049 characters: a longer part still names the
// row whose text is its first 2049 characters.
TEST(DlgReportBounds, RowNamePartsAreCut) {
  TestContext t;
  BDS *ctx = t.ctx();
  ListFixture f;
  const std::wstring longest(2049, L'n');
  resultants a = TextArray(ctx, 2, 0, {longest, L"short"});
  ASSERT_EQ(LoadReportFromArray(ctx, f.list, &f.c, "names", &a), 1);
  EXPECT_EQ(ToggleReportSelection(f.list, longest + L"nnnn"), 1);
  EXPECT_EQ(SendMessageW(f.list, LVM_GETITEMSTATE, 0, LVIS_SELECTED), LVIS_SELECTED);
  resultants found{};
  InitTemp(&found);
  ASSERT_EQ(FindReportRows(ctx, f.list, &f.c, L"short\t" + longest + L"more", &found), 1);
  EXPECT_EQ(CellArray(&found)->dims[0], 2u);
  FreeValue(ctx, &found, NO_SLOT, CELL_TEMP);
  FreeValue(ctx, &a, NO_SLOT, CELL_TEMP);
}

// Titles set by request hold at most 2048 characters; more is refused with 3053 and nothing set.
TEST(DlgReportBounds, TitlesOfTheLimitAndBeyond) {
  TestContext t;
  BDS *ctx = t.ctx();
  ListFixture f;
  resultants a = TextArray(ctx, 1, 2, {L"k", L"v"});
  ASSERT_EQ(LoadReportFromArray(ctx, f.list, &f.c, "titles", &a), 1);
  const std::wstring longest(2048, L't');
  EXPECT_EQ(SetReportHeaderText(ctx, f.list, L"one\t" + longest), 1);
  EXPECT_EQ(GetReportHeaderText(f.list), L"one\t" + longest);
  ctx->ErrorNumber = 0;
  EXPECT_EQ(SetReportHeaderText(ctx, f.list, L"two\t" + longest + L"t"), 0);
  EXPECT_EQ(ctx->ErrorNumber, 3053u);
  EXPECT_EQ(GetReportHeaderText(f.list), L"one\t" + longest) << "nothing set";
  FreeValue(ctx, &a, NO_SLOT, CELL_TEMP);
}

// Loading, reading, finding and sorting give back every heap block they take (the elements'
// converted forms, the sort's two text blocks, the comparisons' work).
TEST(DlgReportBounds, HeapComesBack) {
  TestContext t;
  BDS *ctx = t.ctx();
  ListFixture f(CS_ASORT | CS_INCHEADER);
  resultants a{};
  InitTemp(&a);
  ASSERT_EQ(CreateMyArray(ctx, &a, 3, 2, 0, 0, 0, 0, 2), 1);
  ArrayHeader *h = CellArray(&a);
  const char *texts[] = {"10", "b", "9", "a", "100", "c"};
  for (int i = 0; i < 6; ++i) {
    h->elements[i].type = TF_ANSI;
    h->elements[i].ansi = HeapString(ctx, texts[i]);
  }
  h->elements[5].type = TF_FLOAT;
  h->elements[5].f = 2.5;
  const uint64_t before = HeapFreeBytes(ctx);
  ASSERT_EQ(LoadReportFromArray(ctx, f.list, &f.c, "heap", &a), 1);
  EXPECT_EQ(f.Cell(0, 0), L"9");
  EXPECT_EQ(f.Cell(2, 1), L"2.5");
  for (int round = 0; round < 3; ++round) {
    resultants rows{}, found{};
    InitTemp(&rows);
    InitTemp(&found);
    ASSERT_EQ(ReadReportRows(ctx, f.list, &f.c, 0, &rows), 1);
    EXPECT_EQ(CellArray(&rows)->dims[0], 4u) << "the titles and three rows";
    ASSERT_EQ(FindReportRows(ctx, f.list, &f.c, L"100", &found), 1);
    EXPECT_EQ(CellArray(&found)->dims[0], 2u);
    ASSERT_EQ(SortReport(ctx, f.list, &f.c, 1), 1);
    FreeValue(ctx, &rows, NO_SLOT, CELL_TEMP);
    FreeValue(ctx, &found, NO_SLOT, CELL_TEMP);
  }
  EXPECT_EQ(HeapFreeBytes(ctx), before);
  FreeValue(ctx, &a, NO_SLOT, CELL_TEMP);
}

// Sorting compares the first 1024 characters of each cell: texts that differ only after them
// compare equal and keep their order; numbers compare as numbers, texts case-sensitively.
TEST(DlgReportSort, ComparesAsTheScriptDoes) {
  TestContext t;
  BDS *ctx = t.ctx();
  const std::wstring head(1024, L'h');
  struct Case {
    const char *what;
    uint32_t style;
    std::vector<std::wstring> in, out;
  } cases[] = {
      {"numbers ascending", CS_ASORT, {L"10", L"9", L"100"}, {L"9", L"10", L"100"}},
      {"numbers descending", CS_DSORT, {L"10", L"9", L"100"}, {L"100", L"10", L"9"}},
      {"both given: ascending", CS_ASORT | CS_DSORT, {L"2", L"1"}, {L"1", L"2"}},
      {"texts", CS_ASORT, {L"b", L"a", L"B"}, {L"a", L"b", L"B"}},
      {"floats and integers", CS_ASORT, {L"2.5", L"-1", L"2"}, {L"-1", L"2", L"2.5"}},
      {"long digit strings", CS_ASORT, {L"123456789012345678901", L"99999999999999999999"},
       {L"99999999999999999999", L"123456789012345678901"}},
      {"beyond 1024 characters", CS_ASORT, {head + L"b", head + L"a"}, {head + L"b", head + L"a"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ListFixture f(c.style);
    resultants a = TextArray(ctx, uint32_t(c.in.size()), 0, c.in);
    ASSERT_EQ(LoadReportFromArray(ctx, f.list, &f.c, "sort", &a), 1) << ctx->ErrorNumber;
    for (size_t i = 0; i < c.out.size(); ++i) EXPECT_EQ(f.Cell(int(i), 0), c.out[i]) << i;
    FreeValue(ctx, &a, NO_SLOT, CELL_TEMP);
  }
}

// The sort column follows the columns: removing it makes column 0 the sort column, removing one
// before it moves it down; column 1 cannot be removed.
TEST(DlgReportSort, SortColumnFollowsRemovedColumns) {
  TestContext t;
  BDS *ctx = t.ctx();
  ListFixture f(CS_ASORT);
  resultants a = TextArray(ctx, 2, 4, {L"a", L"b", L"c", L"d", L"e", L"f", L"g", L"h"});
  ASSERT_EQ(LoadReportFromArray(ctx, f.list, &f.c, "columns", &a), 1);
  ASSERT_EQ(SortReport(ctx, f.list, &f.c, 2), 1);
  EXPECT_EQ(f.c.sortColumn, 2);
  EXPECT_EQ(RemoveReportColumn(ctx, f.list, &f.c, 2), 1);
  EXPECT_EQ(f.c.sortColumn, 1) << "a column before it went";
  EXPECT_EQ(RemoveReportColumn(ctx, f.list, &f.c, 2), 1);
  EXPECT_EQ(f.c.sortColumn, 0) << "the sort column itself went";
  ctx->ErrorNumber = 0;
  EXPECT_EQ(RemoveReportColumn(ctx, f.list, &f.c, 1), 0);
  EXPECT_EQ(ctx->ErrorNumber, 1993u);
  FreeValue(ctx, &a, NO_SLOT, CELL_TEMP);
}

// A VARIANT array loads as the script array it converts to; the value stays a VARIANT.
TEST(DlgReportLoad, VariantArrays) {
  TestContext t;
  BDS *ctx = t.ctx();
  ListFixture f;
  resultants v{};
  InitTemp(&v);
  SAFEARRAY *psa = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  const wchar_t *texts[] = {L"one", L"two"};
  for (LONG i = 0; i < 2; ++i) {
    VARIANT item;
    VariantInit(&item);
    item.vt = VT_BSTR;
    item.bstrVal = SysAllocString(texts[i]);
    SafeArrayPutElement(psa, &i, &item);
    VariantClear(&item);
  }
  v.var.vt = VT_ARRAY | VT_VARIANT;
  v.var.parray = psa;
  v.type = TF_VARIANT;
  ASSERT_EQ(LoadReportFromValue(ctx, f.list, &f.c, &v), 1);
  ASSERT_EQ(f.Rows(), 2);
  EXPECT_EQ(f.Cell(1, 0), L"two");
  EXPECT_EQ(v.type, uint32_t(TF_VARIANT));
  EXPECT_EQ(AppendReportRows(ctx, f.list, &f.c, &v), 1);
  EXPECT_EQ(f.Rows(), 4);
  VariantClear(&v.var);
  resultants text{};
  InitTempValue(&text, 5);
  ctx->ErrorNumber = 0;
  EXPECT_EQ(LoadReportFromValue(ctx, f.list, &f.c, &text), 0);
  EXPECT_EQ(ctx->ErrorNumber, 3650u);
  ctx->ErrorNumber = 0;
  EXPECT_EQ(LoadReportFromCsvFile(ctx, f.list, &f.c, "dlgreport_no_such_file.csv"), 0);
  EXPECT_EQ(ctx->ErrorNumber, 1800u);
  EXPECT_EQ(f.Rows(), 4) << "a failed load leaves the rows";
}

std::string MoreErrorText(BDS *ctx) {
  if (!ctx->MoreErrorInfo) return "";
  std::string s = static_cast<const char *>(GlobalLock(ctx->MoreErrorInfo));
  GlobalUnlock(ctx->MoreErrorInfo);
  return s;
}

// The kind's Get answers without their extra argument: 3066 with the hint about the argument
// count; outside report mode every request is refused with 3975.
TEST(DlgReportRequests, MissingArgumentsAndOtherViews) {
  TestContext t;
  BDS *ctx = t.ctx();
  ListFixture f(CS_CHECKBOX);
  DialogRecord d{};
  d.ctx = ctx;
  d.version = 62;
  d.controls.push_back(&f.c);
  struct Case {
    const char *what;
    uint32_t request;
    bool iconView;
    uint16_t error;
  } cases[] = {
      {"check without a row", REQ_CHECK, false, 3066},
      {"find without a text", REQ_FIND, false, 3066},
      {"contents in icon view", REQ_CONTENTS, true, 3975},
      {"position in icon view", REQ_POSITION, true, 3975},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetWindowLongW(f.list, GWL_STYLE, (GetWindowLongW(f.list, GWL_STYLE) & ~LVS_TYPEMASK) | (c.iconView ? LVS_ICON : LVS_REPORT));
    ctx->ErrorNumber = 0;
    resultants result{};
    InitTemp(&result);
    EXPECT_TRUE(REPORT_VIEW_HANDLERS.get(ctx, &d, f.parent, 0, c.request, nullptr, &result));
    EXPECT_EQ(ctx->ErrorNumber, c.error);
    EXPECT_EQ(result.type, uint32_t(TF_ANSI)) << "the empty text";
    if (c.error == 3066) {
      EXPECT_NE(MoreErrorText(ctx).find("or missing parenthesis"), std::string::npos) << MoreErrorText(ctx);
    }
    FreeValue(ctx, &result, NO_SLOT, CELL_TEMP);
  }
}

// An error of the loading fails the dialog's creation.
TEST(DlgReportLoad, LoadingErrorsFailTheDialog) {
  struct Case {
    const char *what, *setup, *line;
    uint32_t error;
  } cases[] = {
      {"no array", "rows = \"text\"\n", "4,4,90,60,REPORTVIEW,rv,rows,DEFAULT,DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT", 1637},
      {"three dimensions", "rows = ArrDimension(2, 2, 2)\n",
       "4,4,90,60,REPORTVIEW,rv,rows,DEFAULT,DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT", 1805},
      {"no such file", "",
       "4,4,90,60,REPORTVIEW,rv,rows,\"dlgreport_no_such_file.csv\",DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT", 1800},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string script = std::string(c.setup) +
                         "DFormat = \"VIRARARO,6.2\"\nDCaption = \"dlgreport errors\"\nDWidth = 100\nDHeight = 70\n"
                         "DNumControls = 1\nD001 = `" + c.line + "`\nr = Dialog(\"D\")\n";
    ScriptRunner run;
    run.Run(script);
    EXPECT_EQ(run.ctx()->LastErrorNumber ? run.ctx()->LastErrorNumber : run.ctx()->ErrorNumber, c.error);
  }
}

int g_contextMenus = 0;
LRESULT CALLBACK CountingParent(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CONTEXTMENU) ++g_contextMenus;
  return DefWindowProcA(w, m, wp, lp);
}

// The creator on a variable that does not exist: the four rows, the variable an empty array. A
// control with a context menu hands WM_CONTEXTMENU to the system's default, which gives it to the
// dialog once (this system's list view passes it on by itself too, so the case without a menu
// looks the same here).
TEST(DlgReportCreate, ContextMenusGoToTheDialogOnlyWithAMenu) {
  TestContext t;
  BDS *ctx = t.ctx();
  HWND parent = MakeProbeWindow("DlgReportCountingParent", CountingParent);
  DialogRecord d{};
  d.ctx = ctx;
  d.version = 62;
  ControlRecord c{};
  c.unicode = 1;
  c.kind = KIND_REPORTVIEW;
  c.width = 200;
  c.height = 100;
  c.textColor = c.backColor = CLR_INVALID;
  lstrcpynA(c.name, "rv", sizeof c.name);
  lstrcpynA(c.variable, "dlgreport_rows", sizeof c.variable);
  d.controls.push_back(&c);
  ASSERT_EQ(CreateReportView(&d, 0, parent), 1);
  ASSERT_TRUE(c.window);
  EXPECT_EQ(d.listViewReady, true);
  EXPECT_EQ(SendMessageW(c.window, LVM_GETITEMCOUNT, 0, 0), 4);
  EXPECT_EQ(GetReportHeaderText(c.window), L"") << "one column without a title";
  char folded[VARNAMESIZE + 1];
  FoldVarName("dlgreport_rows", folded);
  const int slot = FindVarSlot(ctx, folded);
  ASSERT_GE(slot, 0) << "the variable was made";
  const ArrayHeader *made = CellArray(&ctx->VarTable[slot].value);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->dimCount, 0u) << "an array without elements";
  c.contextMenu = CreatePopupMenu();
  g_contextMenus = 0;
  SendMessageW(c.window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(c.window), MAKELPARAM(5, 5));
  EXPECT_EQ(g_contextMenus, 1) << "handed to the dialog";
  DestroyMenu(c.contextMenu);
  DestroyWindow(parent);
}

// ---- A dialog driven from a second thread ----

std::string Events() {
  char text[2048] = {};
  GetEnvironmentVariableA("DLGREPORT_EVENTS", text, sizeof text);
  return text;
}

// Waits until the events end with the text (the callbacks run on the dialog's thread).
bool WaitEvents(const std::string &tail) {
  for (int i = 0; i < 500; ++i) {
    std::string e = Events();
    if (e.size() >= tail.size() && e.compare(e.size() - tail.size(), tail.size(), tail) == 0) return true;
    Sleep(20);
  }
  return false;
}

std::wstring CellOf(HWND list, int row, int column) {
  wchar_t b[256] = {};
  LVITEMW item = {};
  item.iSubItem = column;
  item.pszText = b;
  item.cchTextMax = 256;
  SendMessageW(list, LVM_GETITEMTEXTW, WPARAM(row), reinterpret_cast<LPARAM>(&item));
  return b;
}

// Edits the first column of a row: types the text and ends with the key (Return or Escape); the
// edit's event as the callback saw it ("" when none came). The system may end an edit on its own
// when another window takes the focus (other programs', under load): such a round ends cancelled
// and the caller tries again.
std::string EditRow(HWND list, int row, const wchar_t *text, WPARAM key) {
  const size_t before = Events().size();
  HWND edit = reinterpret_cast<HWND>(SendMessageW(list, LVM_EDITLABELW, WPARAM(row), 0));
  if (!edit) return "";
  SetWindowTextW(edit, text);
  SendMessageW(edit, WM_KEYDOWN, key, 0);
  for (int i = 0; i < 500; ++i) {
    std::string e = Events();
    size_t at = e.find("21=", before);
    if (at != std::string::npos && e.find(';', at) != std::string::npos) return e.substr(at, e.find(';', at) - at);
    Sleep(20);
  }
  return "";
}

TEST(DlgReportDriven, RowEventsHeaderClickAndEdits) {
  const std::string script =
      "#DefineFunction P(h, e, c, z, i)\n"
      "  If e == @deinit\n"
      "    For k = 18 To 22\n      DialogProcOptions(h, k, 1)\n    Next\n"
      "    Return -1\n"
      "  EndIf\n"
      "  If e < 18 || e > 22 Then Return -1\n"
      "  EnvironSet(\"DLGREPORT_EVENTS\", Environment(\"DLGREPORT_EVENTS\") : e : \"=\" : StrReplace(i, @tab, \"+\") : \";\")\n"
      "  If e == 21 && i == \"refused\" Then DialogControlSet(h, c, @dccanceledit, 1)\n"
      "  Return -1\n"
      "#EndFunction\n"
      "rows = ArrDimension(3, 2)\n"
      "rows[0, 0] = \"A\"\nrows[0, 1] = \"3\"\nrows[1, 0] = \"B\"\nrows[1, 1] = \"1\"\n"
      "rows[2, 0] = \"a\"\nrows[2, 1] = \"2\"\n"
      "DFormat = \"VIRARARO,6.2\"\nDCaption = \"dlgreport driven\"\nDWidth = 200\nDHeight = 120\nDProcedure = \"P\"\n"
      "DNumControls = 2\n"
      "D001 = `4,4,190,80,REPORTVIEW,rv,rows,DEFAULT,DEFAULT,1,@cscheckbox|@cscoledit|@csasort,DEFAULT,DEFAULT,DEFAULT`\n"
      "D002 = `4,90,40,14,PUSHBUTTON,ok,DEFAULT,\"OK\",3,2,DEFAULT,DEFAULT,DEFAULT,DEFAULT`\n"
      "r = Dialog(\"D\")\n"
      "n = ArrInfo(rows, 1)\nfirst = rows[0, 0]\n";
  SetEnvironmentVariableA("DLGREPORT_EVENTS", "");
  std::wstring afterSort, accepted, refused;
  HWND focus = nullptr, listWindow = nullptr;
  const DWORD thread = GetCurrentThreadId();
  ScriptRunner run;
  BDS *ctx = run.ctx();
  std::thread driver([&] {
    HWND d = FindThreadWindow(thread, "kv0wcdl3", "dlgreport driven", 15000);
    ASSERT_TRUE(d);
    HWND list = GetDlgItem(d, 100);
    listWindow = list;
    // The engine's record of the focus: the system's own activation changes may move the real one.
    focus = ctx->DialogFocusWindow;
    // Sorted at loading: a, A, B. The second row (A after a) is selected: its name is A<TAB>A.
    LVITEMW state = {};
    state.stateMask = LVIS_SELECTED;
    state.state = LVIS_SELECTED;
    SendMessageW(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&state));
    EXPECT_TRUE(WaitEvents("18=A+A;")) << Events();
    // A double click on the third row's text.
    RECT r = {LVIR_LABEL, 0, 0, 0};
    SendMessageW(list, LVM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r));
    SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    EXPECT_TRUE(WaitEvents("19=B;")) << Events();
    // The first row's check box.
    state.stateMask = LVIS_STATEIMAGEMASK;
    state.state = INDEXTOSTATEIMAGEMASK(2);
    SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
    EXPECT_TRUE(WaitEvents("20=a;")) << Events();
    // A click on the second column's header: the event with 2, then the rows sorted by it.
    NMHEADERW click = {};
    click.hdr.hwndFrom = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    click.hdr.idFrom = 0;
    click.hdr.code = HDN_ITEMCLICKW;
    click.iItem = 1;
    SendMessageW(list, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&click));
    EXPECT_TRUE(WaitEvents("22=2;")) << Events();
    afterSort = CellOf(list, 0, 0) + CellOf(list, 1, 0) + CellOf(list, 2, 0);
    // Edits: accepted with the text (trailing blanks cut in the event), refused by the callback,
    // cancelled by the user (the event gets the row's name).
    std::string seen;
    for (int round = 0; round < 10 && seen != "21=new"; ++round) seen = EditRow(list, 0, L"new  ", VK_RETURN);
    EXPECT_EQ(seen, "21=new") << Events();
    accepted = CellOf(list, 0, 0);
    seen.clear();
    for (int round = 0; round < 10 && seen != "21=refused"; ++round) seen = EditRow(list, 0, L"refused", VK_RETURN);
    EXPECT_EQ(seen, "21=refused") << Events();
    refused = CellOf(list, 0, 0);
    EXPECT_EQ(EditRow(list, 1, L"never", VK_ESCAPE), "21=a") << Events();
    // Only the third row (A, after a) selected when the dialog ends.
    state.stateMask = LVIS_SELECTED;
    state.state = 0;
    SendMessageW(list, LVM_SETITEMSTATE, WPARAM(-1), reinterpret_cast<LPARAM>(&state));
    state.state = LVIS_SELECTED;
    SendMessageW(list, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&state));
    EXPECT_TRUE(WaitEvents("18=A+A;")) << Events();
    PostMessageW(GetDlgItem(d, 101), BM_CLICK, 0, 0);
    for (int i = 0; i < 250 && IsWindow(d); ++i) Sleep(20);
  });
  run.Run(script);
  driver.join();
  EXPECT_EQ(run.ctx()->LastErrorNumber, 0u);
  EXPECT_EQ(run.Var("r"), "3");
  EXPECT_EQ(focus, listWindow) << "the report view takes the initial focus";
  EXPECT_EQ(afterSort, L"BaA") << "sorted by the second column: 1, 2, 3";
  EXPECT_EQ(accepted, L"new  ");
  EXPECT_EQ(refused, L"new  ") << "the refused edit left the text";
  // The selected row went into the variable when the dialog ended.
  EXPECT_EQ(run.Var("n"), "1");
  EXPECT_EQ(run.Var("first"), "A");
}

// Outside report mode the requests are refused with 3975 and notifications do nothing.
TEST(DlgReportDriven, OtherViewsRefuseRequests) {
  const std::string script =
      "#DefineFunction P(h, e, c, z, i)\n"
      "  If e != @deinit Then Return -1\n"
      "  w = DialogControlGet(h, \"rv\", @dchwnd)\n"
      "  DllCall(\"user32.dll\", long:\"SetWindowLongW\", long_ptr:w, long:-16, long:1342242816)\n"
      "  IntControl(73, 2, 0, 0, 0)\n"
      "  got = DialogControlGet(h, \"rv\", @dccontents)\n"
      "  Return 7\n"
      ":KVERRORHANDLER\n"
      "  EnvironSet(\"DLGREPORT_ICON\", LastError())\n"
      "  Return 7\n"
      "#EndFunction\n"
      "rows = ArrDimension(1)\nrows[0] = \"x\"\n"
      "DFormat = \"VIRARARO,6.2\"\nDCaption = \"dlgreport icons\"\nDWidth = 200\nDHeight = 120\nDProcedure = \"P\"\n"
      "DNumControls = 1\n"
      "D001 = `4,4,190,80,REPORTVIEW,rv,rows,DEFAULT,DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT`\n"
      "r = Dialog(\"D\")\n";
  SetEnvironmentVariableA("DLGREPORT_ICON", "");
  ScriptRunner run;
  run.Run(script);
  char error[16] = {};
  GetEnvironmentVariableA("DLGREPORT_ICON", error, sizeof error);
  EXPECT_STREQ(error, "3975");
}

}  // namespace
