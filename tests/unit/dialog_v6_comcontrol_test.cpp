// COMCONTROL lines of 6.x dialogs hosting the windowed test control of tests/tools: the hidden
// style and the style bits, the ambient colour, keys that reach the control through the dialog's
// loop, the DialogObject requests and their errors, and the dialogs leaving no windows, control
// objects or system objects behind. Also the dialog images: palettes made from bitmaps, images
// drawn through the video library or GDI, a dialog background and a picture seen on the screen.
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <cstdio>
#include "dialogs/dialog_v6.h"
#include "engine/error_numbers.h"
#include "tests/tools/qortestax/qortestax.h"
#include "tests/unit/script_runner.h"

namespace {

LONG LiveControls() {
  HMODULE m = GetModuleHandleW(L"qortestax.dll");
  auto live = m ? reinterpret_cast<LONG (*)()>(GetProcAddress(m, "QorTestAxLiveObjects")) : nullptr;
  return live ? live() : 0;
}

// A 6.2 dialog X of the title with the procedure given, a COMCONTROL "ax" of the text and style,
// an EDITBOX "out" whose variable the callback fills (the values are saved when it ends the
// dialog with a value) and an OK button.
std::string ComDialog(const std::string &title, const std::string &procedure, const std::string &text = "QorTest.AxControl",
                      const std::string &style = "DEFAULT") {
  return procedure +
         "XFormat = \"VIRARARO,6.2\"\nXCaption = \"" + title +
         "\"\nXWidth = 200\nXHeight = 120\nXNumControls = 3\nXProcedure = \"P\"\n"
         "X001 = `4,4,100,12,EDITBOX,\"out\",out,DEFAULT,DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT`\n"
         "X002 = `4,20,150,60,COMCONTROL,\"ax\",DEFAULT,\"" + text + "\",DEFAULT,2," + style +
         ",DEFAULT,DEFAULT,DEFAULT`\n"
         "X003 = `4,90,40,14,PUSHBUTTON,\"ok\",DEFAULT,\"OK\",1,3,DEFAULT,DEFAULT,DEFAULT,DEFAULT`\n"
         "out = \"\"\nr = Dialog(\"X\")\n";
}

std::string Replaced(std::string text, const std::string &from, const std::string &to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

struct Outcome {
  uint32_t error = 0;
  std::string result, out;
};

Outcome RunDialog(const std::string &script, const std::function<void()> &drive = nullptr) {
  Outcome o;
  std::thread driver(drive ? drive : [] {});
  {
    ScriptRunner r;
    r.Run(script);
    o.error = r.ctx()->LastErrorNumber ? r.ctx()->LastErrorNumber : r.ctx()->ErrorNumber;
    o.result = r.Var("r");
    o.out = r.Var("out");
  }
  driver.join();
  return o;
}

TEST(DlgComControl, HiddenControlStyleBitsAndAmbientColour) {
  const std::string proc =
      "#DefineFunction P(h, e, c, info, z)\n"
      "  If e == @deinit\n"
      "    w = DialogControlGet(h, \"ax\", @dchwnd)\n"
      "    s = ((DllCall(\"user32.dll\", long:\"GetWindowLongW\", long_ptr:w, long:-16) & 268435456) != 0)\n"
      "    s = s : \" \" : (DialogControlState(h, \"\", @dcsgetfocus, \"\") != \"ax\")\n"
      "    s = s : \" \" : DialogControlState(h, \"ax\", @dcsgetstyle, \"\")\n"
      "    s = s : \" \" : DialogControlState(h, \"ax\", @dcsremstyle, \"1\")\n"
      "    s = s : \" \" : ((DllCall(\"user32.dll\", long:\"GetWindowLongW\", long_ptr:w, long:-16) & 268435456) != 0)\n"
      "    s = s : \" \" : DialogControlState(h, \"ax\", @dcsaddstyle, \"16384\")\n"
      "    s = s : \" \" : DialogControlState(h, \"ax\", @dcsgetstyle, \"\")\n"
      "    obj = DialogObject(h, \"ax\", @dogetobject)\n"
      "    s = s : \" \" : obj.BackColor : \" \" : DialogControlGet(h, \"ax\", @dcbackcolor)\n"
      "    DialogControlSet(h, \"ax\", @dcbackcolor, \"10|20|30\")\n"
      "    s = s : \" \" : obj.BackColor : \" \" : DialogControlGet(h, \"ax\", @dcbackcolor)\n"
      "    DialogControlSet(h, \"out\", @dctext, s)\n"
      "    Return 4\n"
      "  EndIf\n"
      "  Return -1\n"
      "#EndFunction\n";
  Outcome o = RunDialog(ComDialog("dlgcom hidden", proc, "QorTest.AxControl", "@csinvisible"));
  ASSERT_EQ(o.error, 0u);
  EXPECT_EQ(o.result, "4");
  const unsigned face = GetSysColor(COLOR_BTNFACE);
  // Hidden at first (its window style); not given the focus (the edit box gets it, as far as the
  // system's activation lets it);
  // shown again; the scripts bit taken; the default ambient colour, then the one set.
  EXPECT_EQ(o.out, "0 1 1 1 1 1 16384 " + std::to_string(face) + " DEFAULT " + std::to_string(RGB(10, 20, 30)) +
                       " 010|020|030");
}

// The test control counts the keys offered to it as accelerators (it takes F2) and the keys its
// window receives: the dialog's loop offers each key to it before the dialog's own handling.
TEST(DlgComControl, KeysReachTheFocusedHostedControl) {
  const std::string proc =
      "#DefineFunction P(h, e, c, info, z)\n"
      "  If e == @deinit Then DialogProcOptions(h, @detimer, 50)\n"
      "  If e == @detimer\n"
      "    If DialogControlState(h, \"\", @dcsgetfocus, \"\") != \"ax\" Then DialogControlState(h, \"ax\", @dcssetfocus, \"\")\n"
      "    obj = DialogObject(h, \"ax\", @dogetobject)\n"
      "    If obj.KeyCount < 2 && DialogControlGet(h, \"out\", @dctext) != \"give up\" Then Return -1\n"
      "    DialogControlSet(h, \"out\", @dctext, obj.KeyCount : \" \" : obj.WindowKeys)\n"
      "    Return 6\n"
      "  EndIf\n"
      "  Return -1\n"
      "#EndFunction\n";
  Outcome o = RunDialog(ComDialog("dlgcom keys", proc), [] {
    HWND d = nullptr;
    for (int i = 0; i < 500 && !d; ++i, Sleep(20)) d = FindWindowW(L"kv0wcdl3", L"dlgcom keys");
    ASSERT_TRUE(d);
    HWND host = FindWindowExW(d, nullptr, L"QorComWin", nullptr);
    ASSERT_TRUE(host);
    HWND control = nullptr;
    for (int i = 0; i < 250 && !control; ++i, Sleep(20)) control = FindWindowExW(host, nullptr, L"QorTestAxWindow", nullptr);
    ASSERT_TRUE(control);
    // The keys go where the focus is: the callback puts it on the control once the dialog shows.
    const DWORD thread = GetWindowThreadProcessId(d, nullptr);
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    for (int i = 0; i < 250 && !(GetGUIThreadInfo(thread, &info) && info.hwndFocus == control); ++i) Sleep(20);
    EXPECT_EQ(info.hwndFocus, control);
    PostMessageW(control, WM_KEYDOWN, QORTESTAX_ACCELERATOR_KEY, 1);
    PostMessageW(control, WM_KEYDOWN, 'A', 1);
    // A dialog that did not end by itself is told to give up, then closed.
    for (int i = 0; i < 500 && IsWindow(d); ++i) Sleep(20);
    if (IsWindow(d)) {
      HWND edit = GetDlgItem(d, 100);
      SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"give up"));
      for (int i = 0; i < 100 && IsWindow(d); ++i) Sleep(20);
      if (IsWindow(d)) PostMessageW(d, WM_CLOSE, 0, 0);
    }
  });
  ASSERT_EQ(o.error, 0u);
  EXPECT_EQ(o.result, "6");
  // F2 was taken by the control, so only "A" went on to its window.
  EXPECT_EQ(o.out, "2 1");
}

// A windowless control is drawn into the host window (painting comes before the timer's message);
// a click there reaches it through the host and its event reaches the callback.
TEST(DlgComControl, WindowlessControlIsDrawnAndClicked) {
  const std::string proc =
      "#DefineFunction P(h, e, c, info, z)\n"
      "  If e == @deinit Then DialogObject(h, \"ax\", @doaddevent, \"Clicked\", 5)\n"
      "  If e == @decomevent\n"
      "    DialogControlSet(h, \"out\", @dctext, info.parameters(1).value : \",\" : info.parameters(2).value)\n"
      "    DialogProcOptions(h, @detimer, 20)\n"
      "  EndIf\n"
      "  If e == @detimer\n"
      "    obj = DialogObject(h, \"ax\", @dogetobject)\n"
      "    DialogControlSet(h, \"out\", @dctext, DialogControlGet(h, \"out\", @dctext) : \" \" : (obj.Draws > 0))\n"
      "    Return 8\n"
      "  EndIf\n"
      "  Return -1\n"
      "#EndFunction\n";
  Outcome o = RunDialog(ComDialog("dlgcom windowless", proc, "QorTest.AxWindowless"), [] {
    HWND d = nullptr;
    for (int i = 0; i < 500 && !(d && IsWindowVisible(d)); ++i, Sleep(20)) d = FindWindowW(L"kv0wcdl3", L"dlgcom windowless");
    ASSERT_TRUE(d);
    HWND host = FindWindowExW(d, nullptr, L"QorComWin", nullptr);
    ASSERT_TRUE(host);
    EXPECT_EQ(GetWindow(host, GW_CHILD), nullptr) << "no window of the control's own";
    PostMessageW(host, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(12, 8));
    for (int i = 0; i < 250 && IsWindow(d); ++i) Sleep(20);
    if (IsWindow(d)) PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0);
  });
  ASSERT_EQ(o.error, 0u);
  EXPECT_EQ(o.result, "8");
  EXPECT_EQ(o.out, "12,8 1");
}

TEST(DlgComControl, RequestErrors) {
  auto failing = [](const std::string &request) {
    return "#DefineFunction P(h, e, c, info, z)\n"
           "  If e == @deinit\n"
           "    " + request + "\n"
           "    Return 3\n"
           "  EndIf\n"
           "  Return -1\n"
           "#EndFunction\n";
  };
  struct Case {
    const char *what;
    std::string script;
    uint32_t error;
  } cases[] = {
      {"not a hosted control", ComDialog("dlgcom err1", failing("DialogObject(h, \"out\", @dogetobject)")),
       ERROR_DIALOG_REQUEST_UNSUPPORTED},
      {"no such control", ComDialog("dlgcom err2", failing("DialogObject(h, \"nope\", @dogetobject)")),
       ERROR_DIALOG_CONTROL_NAME},
      {"bad request", ComDialog("dlgcom err3", failing("DialogObject(h, \"ax\", 5)")), ERROR_DIALOG_REQUEST},
      {"unknown event", ComDialog("dlgcom err4", failing("DialogObject(h, \"ax\", @doaddevent, \"Nope\", 1)")),
       ERR_COM_EVENT_NOT_FOUND},
      {"nothing bound", ComDialog("dlgcom err5", failing("DialogObject(h, \"ax\", @doremevent, \"Clicked\")")),
       ERR_COM_EVENT_NOT_FOUND},
      {"identifier missing", ComDialog("dlgcom err6", failing("DialogObject(h, \"ax\", @doaddevent, \"Clicked\")")),
       ERR_ARGUMENT_COUNT},
      {"unknown class", ComDialog("dlgcom err7", failing(""), "QorTest.NoSuchControl"), ERR_COM_CLASS_STRING},
      {"a licence key without a licensing factory",
       Replaced(ComDialog("dlgcom err8", failing("")), "COMCONTROL,\"ax\",DEFAULT", "COMCONTROL,\"ax\",KEY"),
       ERR_COM_UNRECOGNIZED},
  };
  for (const Case &c : cases) {
    const size_t windows = ThreadWindowCount();
    Outcome o = RunDialog(c.script);
    EXPECT_EQ(o.error, c.error) << c.what;
    EXPECT_EQ(o.result, "0") << c.what;
    EXPECT_EQ(ThreadWindowCount(), windows) << c.what;
  }
  // Removing a bound event answers 1; removing it again finds none.
  const std::string twice =
      "#DefineFunction P(h, e, c, info, z)\n"
      "  If e == @deinit\n"
      "    s = DialogObject(h, \"ax\", @doaddevent, \"Clicked\", 1) : DialogObject(h, \"ax\", @doremevent, \"Clicked\")\n"
      "    DialogControlSet(h, \"out\", @dctext, s)\n"
      "    DialogObject(h, \"ax\", @doremevent, \"Clicked\")\n"
      "  EndIf\n"
      "  Return -1\n"
      "#EndFunction\n";
  Outcome o = RunDialog(ComDialog("dlgcom remove", twice));
  EXPECT_EQ(o.error, ERR_COM_EVENT_NOT_FOUND);
}

// An event that the control fires while the dialog's callback runs is dropped; an event whose
// callback sets no "return" answers the control with the missing-argument error.
TEST(DlgComControl, EventsDuringACallbackAreDroppedAndNoReturnIsMissing) {
  const std::string proc =
      "#DefineFunction P(h, e, c, info, z)\n"
      "  If e == @deinit\n"
      "    DialogObject(h, \"ax\", @doaddevent, \"Clicked\", 1)\n"
      "    DialogObject(h, \"ax\", @doaddevent, \"Query\", 2)\n"
      "    obj = DialogObject(h, \"ax\", @dogetobject)\n"
      "    obj.Click()\n"
      "    obj.Later(2)\n"
      "  EndIf\n"
      "  If e == @decomevent\n"
      "    DialogControlSet(h, \"out\", @dctext, DialogControlGet(h, \"out\", @dctext) : info.eventname : \" \")\n"
      "    DialogProcOptions(h, @detimer, 20)\n"
      "  EndIf\n"
      "  If e == @detimer\n"
      "    obj = DialogObject(h, \"ax\", @dogetobject)\n"
      "    DialogControlSet(h, \"out\", @dctext, DialogControlGet(h, \"out\", @dctext) : obj.LastAnswer)\n"
      "    Return 3\n"
      "  EndIf\n"
      "  Return -1\n"
      "#EndFunction\n";
  Outcome o = RunDialog(ComDialog("dlgcom dropped", proc));
  ASSERT_EQ(o.error, 0u);
  EXPECT_EQ(o.result, "3");
  EXPECT_EQ(o.out, "Query cancel=0 hr=00000000 result=error 80020004");
}

// The web forms need the HTML engine, which this system does not have: the dialog fails with the
// host's error at once, without a window left or a prompt on the screen.
TEST(DlgComControl, HtmlDocumentWithoutTheEngineFailsTheDialog) {
  const size_t windows = ThreadWindowCount();
  Outcome o = RunDialog(ComDialog("dlgcom html", "#DefineFunction P(h, e, c, info, z)\n  Return -1\n#EndFunction\n",
                            "MSHTML:<p>dlgcom</p>"));
  EXPECT_NE(o.error, 0u);
  EXPECT_EQ(o.result, "0");
  EXPECT_EQ(ThreadWindowCount(), windows);
}

TEST(DlgComControl, DialogsWithEventsLeaveNothingBehind) {
  const std::string proc =
      "#DefineFunction P(h, e, c, info, z)\n"
      "  If e == @deinit\n"
      "    DialogObject(h, \"ax\", @doaddevent, \"Clicked\", 9)\n"
      "    obj = DialogObject(h, \"ax\", @dogetobject)\n"
      "    obj.Later(1)\n"
      "  EndIf\n"
      "  If e == @decomevent\n"
      "    keep = info\n"
      "    DialogControlSet(h, \"out\", @dctext, info.identifier : \" \" : info.parameters(2).value)\n"
      "    Return 2\n"
      "  EndIf\n"
      "  Return -1\n"
      "#EndFunction\n";
  const std::string script = ComDialog("dlgcom leaks", proc);
  const LONG before = LiveControls();
  Outcome first = RunDialog(script);   // classes and the apartment made once
  ASSERT_EQ(first.error, 0u);
  EXPECT_EQ(first.result, "2");
  EXPECT_EQ(first.out, "9 9");
  HANDLE self = GetCurrentProcess();
  const DWORD gdi = GetGuiResources(self, GR_GDIOBJECTS), user = GetGuiResources(self, GR_USEROBJECTS);
  const size_t windows = ThreadWindowCount();
  for (int i = 0; i < 10; ++i) {
    Outcome o = RunDialog(script);
    ASSERT_EQ(o.error, 0u) << "run " << i;
    EXPECT_EQ(o.out, "9 9") << "run " << i;
    EXPECT_EQ(LiveControls(), before) << "run " << i;
  }
  EXPECT_EQ(ThreadWindowCount(), windows) << "no dialog, host, control, frame or UI window is left";
  EXPECT_EQ(GetGuiResources(self, GR_GDIOBJECTS), gdi);
  EXPECT_EQ(GetGuiResources(self, GR_USEROBJECTS), user);
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) << "no quit message is left for the next loop";
}

// A DIB section of 8 x 8 pixels of one colour: 24 bits, or 8 bits with a colour table of `entries`
// colours (entry 0 the colour).
HBITMAP SolidDib(COLORREF colour, int bits, int entries = 0) {
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD table[256];
  } info = {};
  info.h.biSize = sizeof info.h;
  info.h.biWidth = 8;
  info.h.biHeight = 8;
  info.h.biPlanes = 1;
  info.h.biBitCount = WORD(bits);
  info.h.biClrUsed = DWORD(entries);
  for (int i = 0; i < entries; ++i)
    info.table[i] = {BYTE(GetBValue(colour) + i), BYTE(GetGValue(colour)), BYTE(GetRValue(colour)), 0};
  void *pixels = nullptr;
  HBITMAP b = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO *>(&info), DIB_RGB_COLORS, &pixels, nullptr, 0);
  if (b && bits == 24)
    for (int i = 0; i < 8 * 8; ++i) {
      BYTE *p = static_cast<BYTE *>(pixels) + (i / 8) * 24 + (i % 8) * 3;
      p[0] = GetBValue(colour), p[1] = GetGValue(colour), p[2] = GetRValue(colour);
    }
  return b;
}

// An 8 x 8 24-bit bitmap file of one colour.
std::string WriteBitmapFile(COLORREF colour) {
  const std::string path = TempFileName("dlgcom") + ".bmp";
  BITMAPFILEHEADER f = {};
  BITMAPINFOHEADER h = {};
  h.biSize = sizeof h;
  h.biWidth = h.biHeight = 8;
  h.biPlanes = 1;
  h.biBitCount = 24;
  std::string pixels;
  for (int i = 0; i < 64; ++i) pixels += {char(GetBValue(colour)), char(GetGValue(colour)), char(GetRValue(colour))};
  f.bfType = 0x4D42;
  f.bfOffBits = sizeof f + sizeof h;
  f.bfSize = DWORD(f.bfOffBits + pixels.size());
  FILE *out = fopen(path.c_str(), "wb");
  if (!out) return path;
  fwrite(&f, sizeof f, 1, out);
  fwrite(&h, sizeof h, 1, out);
  fwrite(pixels.data(), 1, pixels.size(), out);
  fclose(out);
  return path;
}

void LoadVideoLibrary(BDS *ctx) {
  ctx->VideoLibrary = LoadLibraryA("msvfw32.dll");
  const char *names[4] = {"DrawDibOpen", "DrawDibRealize", "DrawDibDraw", "DrawDibClose"};
  for (int i = 0; i < 4; ++i) ctx->DrawDibEntries[i] = ctx->VideoLibrary ? GetProcAddress(ctx->VideoLibrary, names[i]) : nullptr;
}

TEST(DlgComImages, PalettesOfBitmaps) {
  HPALETTE palette = nullptr;
  HBITMAP indexed = SolidDib(RGB(200, 10, 20), 8, 3);
  ASSERT_TRUE(indexed);
  ASSERT_EQ(CreatePaletteFromBitmap(indexed, &palette), 1);
  PALETTEENTRY entries[3] = {};
  RGBQUAD table[256];
  EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), UINT(GetBitmapColorTable(table, 256, indexed)))
      << "one entry per colour of the table";
  ASSERT_EQ(GetPaletteEntries(palette, 0, 3, entries), 3u);
  EXPECT_EQ(RGB(entries[0].peRed, entries[0].peGreen, entries[0].peBlue), RGB(200, 10, 20));
  EXPECT_EQ(RGB(entries[2].peRed, entries[2].peGreen, entries[2].peBlue), RGB(200, 10, 22));
  EXPECT_EQ(entries[2].peFlags, 0);
  DeleteObject(palette);
  DeleteObject(indexed);
  // Without a colour table: the screen's halftone palette.
  HBITMAP direct = SolidDib(RGB(1, 2, 3), 24);
  palette = nullptr;
  ASSERT_EQ(CreatePaletteFromBitmap(direct, &palette), 1);
  EXPECT_GT(GetPaletteEntries(palette, 0, 0, nullptr), 16u);
  DeleteObject(palette);
  DeleteObject(direct);
}

// The image drawn stretched into a rectangle: through the video library when it is there (the
// palette and the DrawDib handle are made then), with GDI otherwise.
TEST(DlgComImages, ImagesDrawnThroughTheVideoLibraryOrGdi) {
  TestContext withVideo, without;
  LoadVideoLibrary(withVideo.ctx());
  for (BDS *ctx : {withVideo.ctx(), without.ctx()}) {
    const bool video = ctx->VideoLibrary != nullptr;
    HBITMAP image = SolidDib(RGB(0, 0, 255), 24);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP target = CreateCompatibleBitmap(screen, 40, 40);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, target);
    RECT all = {0, 0, 40, 40};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HPALETTE palette = nullptr;
    void *drawDib = nullptr;
    RECT r = {10, 10, 30, 30};
    EXPECT_TRUE(DrawDialogImage(ctx, dc, &r, image, &palette, &drawDib, false)) << video;
    EXPECT_EQ(GetPixel(dc, 20, 20), RGB(0, 0, 255)) << video;
    EXPECT_EQ(GetPixel(dc, 29, 29), RGB(0, 0, 255)) << video;
    EXPECT_EQ(GetPixel(dc, 5, 5), RGB(255, 255, 255)) << "nothing outside the rectangle " << video;
    EXPECT_EQ(drawDib != nullptr, video);
    EXPECT_EQ(palette != nullptr, video);
    // A null rectangle: the image in its own size at 0,0.
    EXPECT_TRUE(DrawDialogImage(ctx, dc, nullptr, image, &palette, &drawDib, true));
    EXPECT_EQ(GetPixel(dc, 7, 7), RGB(0, 0, 255)) << video;
    EXPECT_EQ(GetPixel(dc, 8, 8), RGB(255, 255, 255)) << video;
    CloseDialogDrawDib(ctx, &drawDib);
    EXPECT_EQ(drawDib, nullptr);
    if (palette) DeleteObject(palette);
    SelectObject(dc, old);
    DeleteObject(target);
    DeleteDC(dc);
    DeleteObject(image);
  }
  EXPECT_NE(withVideo.ctx()->VideoLibrary, nullptr) << "this system has the video library";
}

// A picture file as an object: no control is looked up for it.
TEST(DlgComImages, PictureObjectFromAFile) {
  const std::string green = WriteBitmapFile(RGB(0, 255, 0));
  const std::string proc =
      "#DefineFunction P(h, e, c, info, z)\n"
      "  If e == @deinit\n"
      "    pic = DialogObject(h, \"any name\", @dogetpicture, \"" + green + "\")\n"
      "    DialogControlSet(h, \"out\", @dctext, pic.Type : \" \" : (pic.Width > 0) : \" \" : ObjectTypeGet(pic))\n"
      "    Return 2\n"
      "  EndIf\n"
      "  Return -1\n"
      "#EndFunction\n";
  Outcome o = RunDialog(ComDialog("dlgcom picture", proc));
  EXPECT_EQ(o.error, 0u);
  EXPECT_EQ(o.result, "2");
  EXPECT_EQ(o.out.substr(0, 4), "1 1 ") << o.out;
  DeleteFileA(green.c_str());
  Outcome missing = RunDialog(ComDialog("dlgcom no picture", Replaced(proc, green, green + ".none")));
  EXPECT_NE(missing.error, 0u);
  EXPECT_EQ(missing.result, "0");
}

// A dialog with a background image and a picture with its image, as the screen shows them.
TEST(DlgComImages, BackgroundAndPictureOnTheScreen) {
  const std::string red = WriteBitmapFile(RGB(255, 0, 0)), blue = WriteBitmapFile(RGB(0, 0, 255));
  const std::string script =
      "XFormat = \"VIRARARO,6.2\"\nXCaption = \"dlgcom images\"\nXWidth = 200\nXHeight = 120\n"
      "XBackground = \"" + red + "\"\nXNumControls = 2\n"
      "X001 = `60,30,60,40,PICTURE,\"pic\",DEFAULT,\"Pic\",DEFAULT,1,DEFAULT,DEFAULT,DEFAULT," + blue + "`\n"
      "X002 = `4,90,40,14,PUSHBUTTON,\"ok\",DEFAULT,\"OK\",1,2,DEFAULT,DEFAULT,DEFAULT,DEFAULT`\n"
      "r = Dialog(\"X\")\n";
  COLORREF background = CLR_INVALID, picture = CLR_INVALID;
  LRESULT realised = -1;
  std::thread driver([&] {
    HWND d = nullptr;
    for (int i = 0; i < 500 && !(d && IsWindowVisible(d)); ++i, Sleep(20)) d = FindWindowW(L"kv0wcdl3", L"dlgcom images");
    ASSERT_TRUE(d);
    HWND pic = GetDlgItem(d, 100);
    RECT r = {};
    GetClientRect(pic, &r);
    for (int i = 0; i < 250 && (background != RGB(255, 0, 0) || picture != RGB(0, 0, 255)); ++i, Sleep(20)) {
      HDC dc = GetDC(d);
      background = GetPixel(dc, 3, 3);
      ReleaseDC(d, dc);
      dc = GetDC(pic);
      picture = GetPixel(dc, r.right / 2, r.bottom / 2);
      ReleaseDC(pic, dc);
    }
    // The palettes made when the images were drawn are realised when the system asks.
    realised = SendMessageW(d, WM_QUERYNEWPALETTE, 0, 0);
    SendMessageW(d, WM_PALETTECHANGED, reinterpret_cast<WPARAM>(GetDesktopWindow()), 0);
    PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0);
    for (int i = 0; i < 250 && IsWindow(d); ++i) Sleep(20);
  });
  {
    ScriptRunner run;
    LoadVideoLibrary(run.ctx());
    run.Run(script);
    EXPECT_EQ(run.ctx()->LastErrorNumber, 0u);
    EXPECT_EQ(run.Var("r"), "1");
  }
  driver.join();
  EXPECT_EQ(background, RGB(255, 0, 0));
  EXPECT_EQ(picture, RGB(0, 0, 255));
  EXPECT_EQ(realised, 1);
  DeleteFileA(red.c_str());
  DeleteFileA(blue.c_str());
}

}  // namespace
