// Control host windows made with a creation block the way the dialog code makes them, over the
// windowed test control of tests/tools: creation, size, focus, forwarded keys, the object value,
// events, teardown and leaks; the site objects of the host checked directly; web pages failing
// cleanly where the HTML engine is off.
#include <gtest/gtest.h>
#include <ole2.h>
#include <ocidl.h>
#include <olectl.h>
#include <string>
#include <vector>
#include "com/com_objects.h"
#include "com/control_host.h"
#include "com/control_host_sites.h"
#include "engine/error_numbers.h"
#include "tests/tools/qortestax/qortestax.h"
#include "tests/unit/test_support.h"

namespace {

constexpr int kId = 4711;

// Asks the control's DLL for its count of live objects. Before the first control is made the DLL
// may not be loaded; the count is then 0, so a baseline taken that early is still right.
// GetModuleHandleW adds no reference, so asking does not keep the DLL in memory.
LONG LiveControls() {
  HMODULE m = GetModuleHandleW(L"qortestax.dll");
  auto live = m ? reinterpret_cast<LONG (*)()>(GetProcAddress(m, "QorTestAxLiveObjects")) : nullptr;
  return live ? live() : 0;
}

// A failed lookup is not reported here: its id goes on to Invoke, and the caller sees the failure
// in that result.
DISPID IdOf(IDispatch *d, const wchar_t *name) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = DISPID_UNKNOWN;
  d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  return id;
}

// The default flags let one helper read a property or call a method without arguments. VariantInit
// overwrites out without freeing it, so out must not own a value on entry; what comes back is the
// caller's to clear.
HRESULT Get(IDispatch *d, const wchar_t *name, VARIANT *out, WORD flags = DISPATCH_PROPERTYGET | DISPATCH_METHOD) {
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  VariantInit(out);
  return d->Invoke(IdOf(d, name), IID_NULL, LOCALE_USER_DEFAULT, flags, &none, out, nullptr, nullptr);
}

// Converts in place to VT_I4, so booleans and unsigned values compare as plain numbers. A failed
// read or conversion gives -12345, which no test expects as a value, so the comparison fails
// instead of passing by chance.
LONG GetLong(IDispatch *d, const wchar_t *name) {
  VARIANT v;
  if (FAILED(Get(d, name, &v)) || FAILED(VariantChangeType(&v, &v, 0, VT_I4))) return -12345;
  return v.lVal;
}

// The length comes from the BSTR and not from a terminator, so a text with a NUL inside comes back
// whole: "ab", NUL, "z" gives 4 characters.
std::wstring GetText(IDispatch *d, const wchar_t *name) {
  VARIANT v;
  if (FAILED(Get(d, name, &v)) || v.vt != VT_BSTR) return L"<none>";
  std::wstring s(v.bstrVal, SysStringLen(v.bstrVal));
  VariantClear(&v);
  return s;
}

// An event sink that records the Clicked calls.
class ClickSink : public IDispatch {
 public:
  // The two arguments of each event in the order they arrive; the tests compare both the count and
  // the single pairs.
  std::vector<std::pair<LONG, LONG>> clicks;
  // Connects to the control's event interface until the sink goes.
  bool Connect(IDispatch *control) {
    // The container is needed only to find the connection point and is released whether or not one
    // was found. The point itself is kept with its reference, because Unadvise needs it together
    // with the cookie.
    IConnectionPointContainer *cpc = nullptr;
    if (FAILED(control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void **>(&cpc)))) return false;
    HRESULT hr = cpc->FindConnectionPoint(DIID_QorTestAxEvents, &point_);
    cpc->Release();
    return SUCCEEDED(hr) && SUCCEEDED(point_->Advise(this, &cookie_));
  }
  // Clearing point_ makes a second call do nothing, so a test can disconnect early and the
  // destructor can still run. The windowless test relies on this: it gives up the sink's reference
  // before it counts the live controls.
  void Disconnect() {
    if (!point_) return;
    point_->Unadvise(cookie_);
    point_->Release();
    point_ = nullptr;
  }
  ~ClickSink() { Disconnect(); }
  STDMETHODIMP QueryInterface(REFIID riid, void **out) override {
    // An event interface of this kind is called through IDispatch, so its id is answered with the
    // same pointer. No reference is counted, as the sink's lifetime does not depend on one.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID_QorTestAxEvents) {
      *out = static_cast<IDispatch *>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The sink lives on the test's stack, so the counts are constants and a Release by the control
  // can never delete it. The sink must therefore be disconnected before it goes out of scope,
  // which the destructor sees to.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetTypeInfoCount(UINT *n) override {
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS *p, VARIANT *, EXCEPINFO *, UINT *) override {
    // rgvarg holds the arguments last to first, so index 1 is the first one: a click at (30, 40)
    // arrives as {40, 30} and is stored as (30, 40). Other events are answered S_OK and not
    // recorded.
    if (id == QTAX_DISPID_CLICKED && p && p->cArgs == 2) clicks.emplace_back(p->rgvarg[1].lVal, p->rgvarg[0].lVal);
    return S_OK;
  }

 private:
  IConnectionPoint *point_ = nullptr;
  DWORD cookie_ = 0;
};

LRESULT CALLBACK ParentProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

class ControlHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An instance that is already set is kept; otherwise the test program stands in for the
    // library before the host class is registered.
    if (!LibraryInstance()) SetLibraryInstance(GetModuleHandleW(nullptr));
    ASSERT_NE(RegisterComHostClass(), 0);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = ParentProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ControlHostTestParent";
    // The class outlives the single test, so from the second test on this call fails because the
    // name is taken. The result is ignored for that reason; the window is created by class name
    // either way.
    RegisterClassW(&wc);
    parent = CreateWindowExW(0, wc.lpszClassName, L"control host test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 500, 400,
                             nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(parent, nullptr);
    SetForegroundWindow(parent);
    // The host checks this size when its window is created: 63 is refused in
    // CreationFailuresFailTheWindow. The block also carries the context in which creation errors
    // are recorded.
    block.size = sizeof block;
    block.context = tc.ctx();
    block.backColor = COM_HOST_DEFAULT_COLOR;
  }
  void TearDown() override {
    // Destroying the parent also destroys hosts that a failed assertion left behind, since they
    // are its children. Pumping afterwards keeps their leftover messages from reaching the next
    // test.
    if (parent) DestroyWindow(parent);
    Pump();
  }
  // Empties the thread's queue without waiting. A WM_QUIT is taken off the queue but ends the loop
  // instead of being dispatched.
  static void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) && msg.message != WM_QUIT) DispatchMessageW(&msg);
  }
  // The window text names the control to create and the block travels as the creation parameter,
  // so a test has to change the block before it calls this. For a child window the menu argument
  // carries its id. Null means the host refused the creation.
  HWND Host(const wchar_t *name, int width = 200, int height = 100) {
    return CreateWindowExW(0, COM_HOST_CLASS, name, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_GROUP, 10, 20, width, height, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(kId)), GetModuleHandleW(nullptr), &block);
  }
  // The pointer comes with a reference that the test must release, normally before it destroys the
  // host; a reference kept longer would hold the control and spoil the live count.
  IDispatch *Control(HWND host) {
    IDispatch *d = nullptr;
    return SUCCEEDED(GetHostedControl(host, &d)) ? d : nullptr;
  }

  TestContext tc;
  HWND parent = nullptr;
  // Shared by the hosts of one test: a changed field stays changed for the next Host call in that
  // test. SetUp fills the fields that hosts need in common.
  ComControlCreateBlock block = {};
};

TEST_F(ControlHostTest, ControlIsCreatedInPlaceAndSizedWithItsWindow) {
  const LONG before = LiveControls();
  HWND host = Host(QORTESTAX_PROGID);
  ASSERT_NE(host, nullptr) << "error " << tc.ctx()->ErrorNumber;
  EXPECT_EQ(LiveControls(), before + 1);
  EXPECT_EQ(GetWindowTextLengthW(host), 0) << "the name is taken from the window text";
  HWND child = GetWindow(host, GW_CHILD);
  ASSERT_NE(child, nullptr) << "the control went in-place active in a window of its own";
  // The tab stop moves to the control's window; the host becomes a control parent.
  EXPECT_FALSE(GetWindowLongPtrW(host, GWL_STYLE) & WS_TABSTOP);
  EXPECT_TRUE(GetWindowLongPtrW(child, GWL_STYLE) & WS_TABSTOP);
  EXPECT_TRUE(GetWindowLongPtrW(host, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
  IDispatch *control = Control(host);
  ASSERT_NE(control, nullptr);
  // The host style has no border, so the client area the control fills is the full 200 by 100
  // passed to CreateWindowExW.
  EXPECT_EQ(GetLong(control, L"Width"), 200);
  EXPECT_EQ(GetLong(control, L"Height"), 100);
  // Window handles carry 32 significant bits even in a 64-bit process, so cutting the handle to a
  // LONG loses nothing in the comparison.
  EXPECT_EQ(GetLong(control, L"Window"), static_cast<LONG>(reinterpret_cast<INT_PTR>(child)));
  MoveWindow(host, 10, 20, 320, 150, TRUE);
  EXPECT_EQ(GetLong(control, L"Width"), 320);
  EXPECT_EQ(GetLong(control, L"Height"), 150);
  // Messages the host leaves alone go to the Unicode default procedure: a text comes back whole.
  SetWindowTextW(host, L"host \u00e9\u4e2d text");
  wchar_t text[32] = {};
  GetWindowTextW(host, text, 32);
  EXPECT_STREQ(text, L"host \u00e9\u4e2d text");
  control->Release();
  DestroyWindow(host);
  EXPECT_EQ(LiveControls(), before) << "the control goes with its window";
  // Looked for before TearDown pumps, because Pump would swallow a WM_QUIT unnoticed. PM_NOREMOVE
  // leaves the queue as it was.
  MSG quit;
  EXPECT_FALSE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) << "closing a host posts no WM_QUIT";
}

TEST_F(ControlHostTest, LicenceKeyNeedsALicensingFactory) {
  block.licenceKey = "";   // even an empty key asks for IClassFactory2, which the test control lacks
  // Cleared first so that a number other than 0 afterwards can only come from this creation.
  tc.ctx()->ErrorNumber = 0;
  EXPECT_EQ(Host(QORTESTAX_PROGID), nullptr);
  EXPECT_NE(tc.ctx()->ErrorNumber, 0);
}

TEST_F(ControlHostTest, AMissingPictureIsAnError) {
  const std::string path = TempFileName("controlhost") + ".bmp";
  // Widening char by char keeps the name only while the path is plain ASCII. The name with .bmp
  // added is never created here, so the load finds no file.
  const std::wstring wide(path.begin(), path.end());
  tc.ctx()->ErrorNumber = 0;
  resultants missing = {};
  EXPECT_EQ(LoadPictureObject(tc.ctx(), wide.c_str(), &missing), 0);
  EXPECT_NE(tc.ctx()->ErrorNumber, 0);
  EXPECT_EQ(missing.type, 0u) << "no value made";
}

// A windowless control is drawn into the host window and gets its mouse and keys from the host.
TEST_F(ControlHostTest, WindowlessControlIsPaintedAndGetsMouseAndKeys) {
  const LONG before = LiveControls();
  HWND host = Host(QORTESTAX_WINDOWLESS_PROGID);
  ASSERT_NE(host, nullptr) << "error " << tc.ctx()->ErrorNumber;
  EXPECT_EQ(GetWindow(host, GW_CHILD), nullptr) << "no window of its own";
  IDispatch *control = Control(host);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(GetLong(control, L"Width"), 200);
  MoveWindow(host, 10, 20, 240, 80, TRUE);
  EXPECT_EQ(GetLong(control, L"Width"), 240);
  EXPECT_EQ(GetLong(control, L"Height"), 80);
  // UpdateWindow delivers the paint at once without a message loop, so the counter can be compared
  // right after it. The test asks for an increase and not for exactly one, since the resize above
  // may also have drawn.
  const LONG draws = GetLong(control, L"Draws");
  InvalidateRect(host, nullptr, FALSE);
  UpdateWindow(host);
  EXPECT_GT(GetLong(control, L"Draws"), draws) << "painted through its view object";
  ClickSink sink;
  ASSERT_TRUE(sink.Connect(control));
  // The control starts at the host's client origin, so the point of the host message and the point
  // in the event are the same numbers.
  SendMessageW(host, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(30, 40));
  ASSERT_EQ(sink.clicks.size(), 1u) << "a click on the control reaches it through the host";
  EXPECT_EQ(sink.clicks[0], std::make_pair(30L, 40L));
  SetFocus(host);
  EXPECT_EQ(GetFocus(), host);
  SendMessageW(host, WM_KEYDOWN, 'K', 0);
  EXPECT_EQ(GetLong(control, L"KeyCount"), 1) << "keys of the focused windowless control";
  SetFocus(parent);
  // The message is sent straight to the host, past the system's focus routing. That the count
  // stays 1 therefore shows that the host or the control checks the focus itself.
  SendMessageW(host, WM_KEYDOWN, 'K', 0);
  EXPECT_EQ(GetLong(control, L"KeyCount"), 1) << "not without the focus";
  sink.Disconnect();
  control->Release();
  DestroyWindow(host);
  EXPECT_EQ(LiveControls(), before);
}

TEST_F(ControlHostTest, FocusGoesToTheControlAndKeysAreForwarded) {
  HWND host = Host(QORTESTAX_PROGID);
  ASSERT_NE(host, nullptr);
  IDispatch *control = Control(host);
  ASSERT_NE(control, nullptr);
  SetFocus(host);
  EXPECT_EQ(GetFocus(), GetWindow(host, GW_CHILD));
  EXPECT_EQ(GetLong(control, L"HasFocus"), 1);
  // The answer tells the caller whether the message was used up: the accelerator gives 1 and ends
  // there, a plain 'A' gives 0 and is left to normal handling. KeyCount is 2 after the three
  // messages because the key-up is not counted.
  struct {
    UINT message;
    WPARAM key;
    LRESULT answer;
  } cases[] = {{WM_KEYDOWN, QORTESTAX_ACCELERATOR_KEY, 1}, {WM_KEYDOWN, 'A', 0}, {WM_KEYUP, 'A', 0}};
  for (const auto &c : cases) {
    // The forwarded message is addressed to the window with the focus, here the control's own
    // child window, while the host only receives the MSG through lParam.
    MSG msg = {GetFocus(), c.message, c.key, 0, 0, {0, 0}};
    EXPECT_EQ(SendMessageW(host, WM_FORWARDMSG_HOST, 0, reinterpret_cast<LPARAM>(&msg)), c.answer) << c.key;
  }
  EXPECT_EQ(GetLong(control, L"KeyCount"), 2) << "both key-downs reached the control";
  SetFocus(parent);
  EXPECT_EQ(GetLong(control, L"HasFocus"), 0);
  control->Release();
  DestroyWindow(host);
}

TEST_F(ControlHostTest, TheControlBecomesAnObjectValue) {
  const LONG before = LiveControls();
  HWND host = Host(QORTESTAX_PROGID);
  ASSERT_NE(host, nullptr);
  resultants cell = {};
  ASSERT_EQ(GetHostedControlObject(tc.ctx(), host, &cell), 1);
  EXPECT_TRUE(IsObjectValue(cell.type, &cell));
  // Used without a reference of its own: the cell keeps the control alive, so d is good only until
  // FreeComValue.
  IDispatch *d = ObjectDispatch(&cell);
  ASSERT_NE(d, nullptr);
  VARIANT text;
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(L"hello");
  // A property put passes its new value as a named argument with the id DISPID_PROPERTYPUT, which
  // is why one value comes with one named id.
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS dp = {&text, &put, 1, 1};
  EXPECT_EQ(d->Invoke(IdOf(d, L"Caption"), IID_NULL, 0, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, nullptr), S_OK);
  VariantClear(&text);
  // The host owns this cell, unlike the one above, so the test does not free it. A second call has
  // to give the same address, and its dispatch pointer is the one in the script's cell.
  resultants *kept = HostedControlObjectCell(tc.ctx(), host);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(HostedControlObjectCell(tc.ctx(), host), kept) << "made once";
  EXPECT_EQ(ObjectDispatch(kept), d);
  IDispatch *same = Control(host);
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(GetText(same, L"Caption"), L"hello") << "the object value and the host answer one control";
  same->Release();
  DestroyWindow(host);
  EXPECT_EQ(LiveControls(), before + 1) << "the script's object value keeps the control, the host's went";
  FreeComValue(cell.type, &cell);
  EXPECT_EQ(LiveControls(), before);
  // Windows that host nothing give no object.
  resultants none = {};
  EXPECT_EQ(GetHostedControlObject(tc.ctx(), parent, &none), 0);
  EXPECT_EQ(tc.ctx()->ErrorNumber, ERR_OLE_NOT_OBJECT);
  IDispatch *nothing = nullptr;
  // The host window is gone by now, so its old handle answers E_FAIL. The next call gets E_POINTER
  // for the same dead handle, so the out pointer is checked before the window.
  EXPECT_EQ(GetHostedControl(host, &nothing), E_FAIL);
  EXPECT_EQ(GetHostedControl(host, nullptr), E_POINTER);
}

TEST_F(ControlHostTest, EventsOfTheHostedControlReachItsSink) {
  HWND host = Host(QORTESTAX_PROGID);
  ASSERT_NE(host, nullptr);
  IDispatch *control = Control(host);
  ASSERT_NE(control, nullptr);
  ClickSink sink;
  ASSERT_TRUE(sink.Connect(control));
  HWND child = GetWindow(host, GW_CHILD);
  // The two clicks come by different ways: this one as a mouse message with its own coordinates,
  // the next through the Click method, for which the control reports (7, 9). Their order in the
  // sink proves that both were delivered at once.
  SendMessageW(child, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 6));
  VARIANT r;
  EXPECT_EQ(Get(control, L"Click", &r, DISPATCH_METHOD), S_OK);
  ASSERT_EQ(sink.clicks.size(), 2u);
  EXPECT_EQ(sink.clicks[0], std::make_pair(5L, 6L)) << "a click in the hosted window";
  EXPECT_EQ(sink.clicks[1], std::make_pair(7L, 9L));
  FreezeControlEvents(host, TRUE);
  EXPECT_EQ(GetLong(control, L"Frozen"), 1);
  FreezeControlEvents(host, FALSE);
  EXPECT_EQ(GetLong(control, L"Frozen"), 0);
  sink.Disconnect();
  control->Release();
  DestroyWindow(host);
}

TEST_F(ControlHostTest, AmbientPropertiesAndInitialisationData) {
  // The array has no terminator and a NUL inside, so initSize is exactly 4. The expected text
  // gives its length as well, because without it the comparison would end after "ab".
  const char data[] = {'a', 'b', 0, 'z'};
  block.initData = data;
  block.initSize = sizeof data;
  // Set before creation, so the control reads it as its ambient colour while starting.
  // SetAmbientColor below changes it on the living control, which has to take up the new value
  // without being created again.
  block.backColor = RGB(1, 2, 3);
  HWND host = Host(QORTESTAX_PROGID);
  ASSERT_NE(host, nullptr);
  IDispatch *control = Control(host);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(GetText(control, L"InitText"), std::wstring(L"ab\0z", 4)) << "the data reach Load byte for byte";
  EXPECT_EQ(GetLong(control, L"BackColor"), static_cast<LONG>(RGB(1, 2, 3)));
  EXPECT_EQ(SetAmbientColor(host, RGB(9, 8, 7), 0), 1);
  EXPECT_EQ(GetLong(control, L"BackColor"), static_cast<LONG>(RGB(9, 8, 7)));
  EXPECT_EQ(SetAmbientColor(parent, RGB(9, 8, 7), 0), 0) << "not a host window";
  EXPECT_EQ(AllowControlScripts(host, TRUE), 1);
  EXPECT_EQ(AllowControlScripts(parent, TRUE), 0);
  control->Release();
  DestroyWindow(host);
}

TEST_F(ControlHostTest, CreationFailuresFailTheWindow) {
  // An error of 0 means that the number is not checked for that row, only that no window came
  // back. The first row is one byte below the size that the other rows use, and those fail because
  // of their class name.
  struct {
    const wchar_t *name;
    uint32_t size;
    uint16_t error;
  } cases[] = {
      {QORTESTAX_PROGID, 63, 0},
      {L"QorTest.NoSuchControl", 64, ERR_COM_CLASS_STRING},
      {L"{00000000-1111-2222-3333-444444444444}", 64, 0},
  };
  for (const auto &c : cases) {
    tc.ctx()->ErrorNumber = 0;
    block.size = c.size;
    EXPECT_EQ(Host(c.name), nullptr) << c.name;
    if (c.error) {
      EXPECT_EQ(tc.ctx()->ErrorNumber, c.error) << c.name;
    }
  }
  EXPECT_EQ(CreateWindowExW(0, COM_HOST_CLASS, QORTESTAX_PROGID, WS_CHILD, 0, 0, 10, 10, parent, nullptr, nullptr, nullptr),
            nullptr)
      << "no creation block";
}

// Visible top-level windows of this thread.
std::vector<HWND> ShownWindows() {
  std::vector<HWND> shown;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND w, LPARAM p) -> BOOL {
        // A lambda without captures converts to the callback pointer, so the vector has to come in
        // through the parameter. Only top-level windows are enumerated, so hosts, being children,
        // never show up in the list.
        if (IsWindowVisible(w)) reinterpret_cast<std::vector<HWND> *>(p)->push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&shown));
  return shown;
}

// The HTML engine is switched off in the test prefix. An HTML document cannot be made: the window
// fails with the class error. The WebBrowser object itself is there and takes the URL, but its page
// never loads. Neither leaves a prompt (an installer's) on the display, and the browser goes with
// its window.
TEST_F(ControlHostTest, WebFormsWithoutTheHtmlEngine) {
  tc.ctx()->ErrorNumber = 0;
  EXPECT_EQ(Host(L"mshtml:<p>control host test</p>"), nullptr);
  // The switched-off engine's class answers E_ACCESSDENIED in this Wine.
  EXPECT_EQ(tc.ctx()->ErrorNumber, ERR_COM_ACCESS_DENIED);
  // Messages still waiting could open a prompt, so they are handled before the windows are listed.
  Pump();
  EXPECT_EQ(ShownWindows(), std::vector<HWND>{parent});

  tc.ctx()->ErrorNumber = 0;
  HWND browser = Host(L"http://control-host-test.invalid/page.html");
  ASSERT_NE(browser, nullptr) << "error " << tc.ctx()->ErrorNumber;
  IDispatch *control = Control(browser);
  ASSERT_NE(control, nullptr);
  // Gives the browser about 200 ms of dispatched messages to start loading. Looking at once would
  // find it in the loading state whether or not the page could ever load.
  for (int i = 0; i < 10; i++) {
    Pump();
    Sleep(20);
  }
  VARIANT url;
  ASSERT_EQ(Get(control, L"LocationURL", &url), S_OK);
  VariantClear(&url);
  EXPECT_EQ(GetLong(control, L"ReadyState"), READYSTATE_LOADING) << "the page never loads here";
  // Released before the window is destroyed so that the check at the end is about the host's
  // teardown and not about a reference held by the test.
  control->Release();
  EXPECT_EQ(ShownWindows(), std::vector<HWND>{parent});
  DestroyWindow(browser);
  Pump();
  EXPECT_EQ(FindWindowW(L"HappyActiveXcontrol", nullptr), nullptr) << "the frame window went with the browser";
}

TEST_F(ControlHostTest, RepeatedHostsLeakNoObjectsOrHandles) {
  const LONG before = LiveControls();
  // One round covers a windowed and a windowless host with focus, resize, paint and object value.
  // A failed assertion returns from the lambda only, so later rounds still run.
  auto cycle = [this] {
    HWND host = Host(QORTESTAX_PROGID);
    ASSERT_NE(host, nullptr);
    SetFocus(host);
    resultants cell = {};
    ASSERT_EQ(GetHostedControlObject(tc.ctx(), host, &cell), 1);
    FreeComValue(cell.type, &cell);
    MoveWindow(host, 0, 0, 150, 90, TRUE);
    UpdateWindow(parent);
    DestroyWindow(host);
    HWND windowless = Host(QORTESTAX_WINDOWLESS_PROGID);
    ASSERT_NE(windowless, nullptr);
    SetFocus(windowless);
    InvalidateRect(windowless, nullptr, TRUE);
    UpdateWindow(windowless);
    DestroyWindow(windowless);
    Pump();
  };
  cycle();  // classes, fonts and the apartment made once
  // This Wine answers 0 for the handle counts; the windows of the thread are counted as well.
  const DWORD gdi = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  const DWORD user = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
  // Taken after the first round, so that what is created once and kept does not count as a leak.
  // The control count is compared with the value from before that round, because no control may
  // stay behind.
  const size_t windows = ThreadWindowCount();
  for (int i = 0; i < 5; i++) cycle();
  EXPECT_EQ(LiveControls(), before);
  EXPECT_EQ(ThreadWindowCount(), windows) << "no host, control, frame or UI window is left";
  EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), gdi);
  EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS), user);
}

// The device contexts the in-place site lends a windowless control.
TEST_F(ControlHostTest, InPlaceSiteLendsWindowAndOffscreenDCs) {
  // The new host starts with one reference, which belongs to the test. The parent window stands in
  // for a host window, so no window procedure takes part in what follows.
  auto *host = new CComHost(tc.ctx());
  host->window = parent;
  IOleInPlaceSiteWindowless *site = nullptr;
  ASSERT_EQ(host->QueryInterface(IID_IOleInPlaceSiteWindowless, reinterpret_cast<void **>(&site)), S_OK);
  HDC dc = nullptr, second = nullptr;
  ASSERT_EQ(site->GetDC(nullptr, OLEDC_OFFSCREEN, &dc), S_OK);
  EXPECT_EQ(GetObjectType(dc), static_cast<DWORD>(OBJ_MEMDC));
  EXPECT_EQ(site->GetDC(nullptr, 0, &second), E_FAIL) << "one DC at a time";
  EXPECT_EQ(site->ReleaseDC(dc), S_OK);
  // The host's record of the lent DC must be empty after ReleaseDC, otherwise the next GetDC would
  // be refused like the second one above.
  EXPECT_EQ(host->windowDC, nullptr);
  ASSERT_EQ(site->GetDC(nullptr, OLEDC_PAINTBKGND, &dc), S_OK);
  EXPECT_EQ(GetObjectType(dc), static_cast<DWORD>(OBJ_DC)) << "after an off-screen pair, the window DC itself";
  EXPECT_EQ(site->ReleaseDC(dc), S_OK);
  EXPECT_EQ(site->GetDC(nullptr, 0, nullptr), E_POINTER);
  // The site answers S_FALSE while the host's window has no capture and S_OK once it has. The
  // global calls confirm that the site moves the real mouse capture and not just a flag.
  EXPECT_EQ(site->GetCapture(), S_FALSE);
  EXPECT_EQ(site->SetCapture(TRUE), S_OK);
  EXPECT_EQ(site->GetCapture(), S_OK);
  EXPECT_EQ(::GetCapture(), parent);
  site->SetCapture(FALSE);
  EXPECT_EQ(::GetCapture(), nullptr);
  IOleInPlaceFrame *frame = nullptr;
  IOleInPlaceUIWindow *ui = nullptr;
  RECT pos, clip;
  OLEINPLACEFRAMEINFO info = {};
  EXPECT_EQ(site->GetWindowContext(&frame, &ui, &pos, &clip, nullptr), E_POINTER);
  ASSERT_EQ(site->GetWindowContext(&frame, &ui, &pos, &clip, &info), S_OK);
  // On 64-bit the structure takes 32 bytes: 4 for cb, 4 for the flag, 8 for the frame window, 8
  // for the accelerator table, 4 for the entry count and 4 of padding.
  EXPECT_EQ(info.cb, 32u);
  EXPECT_EQ(info.cAccelEntries, 1u);
  HWND frameWindow = nullptr;
  ASSERT_EQ(frame->GetWindow(&frameWindow), S_OK);
  wchar_t title[40] = {};
  GetWindowTextW(frameWindow, title, 40);
  EXPECT_STREQ(title, L"QOR Frame Window");
  EXPECT_EQ(ui->RequestBorderSpace(nullptr), INPLACE_E_NOTOOLSPACE);
  // The ambient font: made once from the host's font, handed out with a reference each time.
  IDispatch *ambient = nullptr;
  ASSERT_EQ(host->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&ambient)), S_OK);
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  VARIANT font, again;
  VariantInit(&font);
  VariantInit(&again);
  ASSERT_EQ(ambient->Invoke(DISPID_AMBIENT_FONT, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &font, nullptr, nullptr), S_OK);
  ASSERT_EQ(font.vt, VT_DISPATCH);
  ASSERT_EQ(ambient->Invoke(DISPID_AMBIENT_FONT, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &again, nullptr, nullptr), S_OK);
  // The same pointer twice shows that one font object is shared. Each variant still holds its own
  // reference, so both are cleared below.
  EXPECT_EQ(again.pdispVal, font.pdispVal);
  // The face may come back as the system's substitute for the host font's name.
  const std::wstring face = GetText(font.pdispVal, L"Name");
  EXPECT_FALSE(face.empty() || face == L"<none>") << "a font of a face";
  VariantClear(&font);
  VariantClear(&again);
  ambient->Release();
  frame->Release();
  ui->Release();
  site->Release();
  // The site, frame and ambient references go first, then the teardown destroys the frame window.
  // A count of 0 from the last Release proves that nothing else still holds the host.
  host->DestroyControl();
  EXPECT_FALSE(IsWindow(frameWindow));
  EXPECT_EQ(host->Release(), 0u);
}

// The site objects of a host without a window or control.
class HostSitesTest : public ::testing::Test {
 protected:
  void SetUp() override { host = new CComHost(tc.ctx()); }
  // As the window's end does: the control's teardown first, then the window's reference.
  void TearDown() override {
    host->DestroyControl();
    EXPECT_EQ(host->Release(), 0u);
  }
  // Hands over a reference that the test must release: references on a site count on the host too,
  // so a forgotten one makes the final Release in TearDown return more than 0.
  template <class I>
  I *Site(REFIID riid) {
    I *p = nullptr;
    EXPECT_EQ(host->QueryInterface(riid, reinterpret_cast<void **>(&p)), S_OK);
    return p;
  }
  TestContext tc;
  CComHost *host = nullptr;
};

TEST_F(HostSitesTest, InterfacesAndReferences) {
  IOleInPlaceSiteWindowless *windowless = Site<IOleInPlaceSiteWindowless>(IID_IOleInPlaceSiteWindowless);
  IOleWindow *window = Site<IOleWindow>(IID_IOleWindow);
  EXPECT_EQ(static_cast<IUnknown *>(windowless), static_cast<IUnknown *>(window)) << "one in-place site";
  IUnknown *unknown = Site<IUnknown>(IID_IUnknown);
  EXPECT_EQ(unknown, static_cast<IUnknown *>(host));
  void *none = nullptr;
  EXPECT_EQ(host->QueryInterface(IID_IPersist, &none), E_NOINTERFACE);
  IServiceProvider *services = Site<IServiceProvider>(IID_IServiceProvider);
  IInternetSecurityManager *security = nullptr;
  EXPECT_EQ(services->QueryService(IID_IInternetSecurityManager, IID_IInternetSecurityManager, reinterpret_cast<void **>(&security)), S_OK);
  EXPECT_EQ(services->QueryService(IID_IOleClientSite, IID_IOleClientSite, &none), E_NOINTERFACE);
  // The count is the first reference, the five interfaces fetched above and this AddRef: 1 + 5 + 1
  // = 7. The two refused requests add nothing.
  EXPECT_EQ(host->AddRef(), 7u) << "each site reference is also one of the host";
  host->Release();
  for (IUnknown *p : std::initializer_list<IUnknown *>{windowless, window, unknown, services, security}) p->Release();
}

TEST_F(HostSitesTest, SecurityManagerAllowsScriptsOnlyWhenAllowed) {
  IInternetSecurityManager *security = Site<IInternetSecurityManager>(IID_IInternetSecurityManager);
  // A start value other than URLPOLICY_ALLOW, which is 0, so the check below shows that the call
  // wrote the policy.
  DWORD policy = 99;
  // INET_E_DEFAULT_ACTION leaves the decision to the default security manager. Only the script
  // state bit set below makes the host answer for itself, and then just for running scripts.
  EXPECT_EQ(security->ProcessUrlAction(L"about:blank", URLACTION_SCRIPT_RUN, reinterpret_cast<BYTE *>(&policy), 4, nullptr, 0, 0, 0),
            INET_E_DEFAULT_ACTION);
  host->state |= HOST_SCRIPTS;
  EXPECT_EQ(security->ProcessUrlAction(L"about:blank", URLACTION_SCRIPT_RUN, reinterpret_cast<BYTE *>(&policy), 4, nullptr, 0, 0, 0), S_OK);
  EXPECT_EQ(policy, static_cast<DWORD>(URLPOLICY_ALLOW));
  // Two bytes cannot hold the DWORD policy, so the call answers S_FALSE although scripts are
  // allowed by now.
  EXPECT_EQ(security->ProcessUrlAction(L"about:blank", URLACTION_SCRIPT_RUN, reinterpret_cast<BYTE *>(&policy), 2, nullptr, 0, 0, 0), S_FALSE);
  EXPECT_EQ(security->ProcessUrlAction(L"about:blank", URLACTION_DOWNLOAD_SIGNED_ACTIVEX, reinterpret_cast<BYTE *>(&policy), 4, nullptr, 0, 0, 0),
            INET_E_DEFAULT_ACTION);
  EXPECT_EQ(security->ProcessUrlAction(L"about:blank", URLACTION_SCRIPT_RUN, nullptr, 4, nullptr, 0, 0, 0), E_POINTER);
  security->Release();
}

TEST_F(HostSitesTest, ExternalObjectFlagsAndHostInfo) {
  IDocHostUIHandler *ui = Site<IDocHostUIHandler>(IID_IDocHostUIHandler);
  IDispatch *external = nullptr;
  ASSERT_EQ(ui->GetExternal(&external), S_OK);
  // A result of another type counts as false here, so the checks for true also prove that the
  // property is a boolean.
  auto get = [external](const wchar_t *name) {
    VARIANT v;
    EXPECT_EQ(Get(external, name, &v), S_OK) << name;
    return v.vt == VT_BOOL && v.boolVal == VARIANT_TRUE;
  };
  auto put = [external](const wchar_t *name, bool on) {
    VARIANT v;
    v.vt = VT_BOOL;
    v.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS dp = {&v, &named, 1, 1};
    EXPECT_EQ(external->Invoke(IdOf(external, name), IID_NULL, 0, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, nullptr), S_OK);
  };
  EXPECT_FALSE(get(L"threedborder"));
  EXPECT_TRUE(get(L"inplacenavigation"));
  EXPECT_TRUE(get(L"contextmenu"));
  EXPECT_TRUE(get(L"scrollable"));
  put(L"threedborder", true);
  EXPECT_TRUE(get(L"threedborder"));
  put(L"threedborder", false);
  EXPECT_FALSE(get(L"threedborder"));
  // The property and the flag run opposite ways: threedborder off means that
  // DOCHOSTUIFLAG_NO3DBORDER is set.
  EXPECT_TRUE(host->docHostFlags & DOCHOSTUIFLAG_NO3DBORDER);
  put(L"scrollable", false);
  put(L"flatscrollbars", true);
  put(L"contextmenu", false);
  // S_OK tells the browser that the host has dealt with the menu itself, so none appears. The
  // contextmenu setting shows only here and adds no flag to those compared below.
  EXPECT_EQ(ui->ShowContextMenu(0, nullptr, nullptr, nullptr), S_OK) << "no menu";
  DOCHOSTUIINFO info = {};
  ASSERT_EQ(ui->GetHostInfo(&info), S_OK);
  EXPECT_EQ(info.dwFlags, static_cast<DWORD>(DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_ENABLE_INPLACE_NAVIGATION |
                                              DOCHOSTUIFLAG_SCROLL_NO | DOCHOSTUIFLAG_FLAT_SCROLLBAR));
  EXPECT_EQ(ui->GetHostInfo(nullptr), E_POINTER);
  external->Release();
  ui->Release();
}

TEST_F(HostSitesTest, AmbientProperties) {
  IDispatch *ambient = Site<IDispatch>(IID_IDispatch);
  host->backColor = RGB(4, 5, 6);
  // An id the host does not know, such as -12345, is answered with a false boolean and S_OK rather
  // than with an error.
  struct {
    DISPID id;
    VARTYPE vt;
    LONG value;
  } cases[] = {{DISPID_AMBIENT_BACKCOLOR, VT_I4, static_cast<LONG>(RGB(4, 5, 6))},
               {DISPID_AMBIENT_LOCALEID, VT_UI4, 0x400},
               {DISPID_AMBIENT_USERMODE, VT_BOOL, VARIANT_TRUE},
               {DISPID_AMBIENT_MESSAGEREFLECT, VT_BOOL, VARIANT_TRUE},
               {DISPID_AMBIENT_DISPLAYASDEFAULT, VT_BOOL, VARIANT_FALSE},
               {DISPID_AMBIENT_SUPPORTSMNEMONICS, VT_BOOL, VARIANT_TRUE},
               {-12345, VT_BOOL, VARIANT_FALSE}};
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  for (const auto &c : cases) {
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(ambient->Invoke(c.id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr), S_OK) << c.id;
    EXPECT_EQ(v.vt, c.vt) << c.id;
    // A VARIANT_BOOL fills only 16 bits, so it is read through boolVal and widened: true becomes
    // -1. Reading lVal would take in two bytes that the boolean does not define.
    EXPECT_EQ(c.vt == VT_BOOL ? LONG(v.boolVal) : v.lVal, c.value) << c.id;
  }
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(ambient->Invoke(DISPID_AMBIENT_USERMODE, IID_IDispatch, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(ambient->Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, 0, DISPATCH_PROPERTYPUT, &none, &v, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
  ambient->Release();
}

TEST_F(HostSitesTest, ControlSiteTransformsCoordinates) {
  IOleControlSite *site = Site<IOleControlSite>(IID_IOleControlSite);
  // One inch is 2540 HIMETRIC units or 1440 twips, so -2540 becomes -1440 and 5080 becomes 2880.
  // As a position the value keeps its sign; as a size it comes out positive.
  POINTL himetric = {-2540, 5080};
  POINTF container = {};
  EXPECT_EQ(site->TransformCoords(&himetric, &container, XFORMCOORDS_HIMETRICTOCONTAINER | XFORMCOORDS_POSITION), S_OK);
  EXPECT_EQ(container.x, -1440.0f);
  EXPECT_EQ(container.y, 2880.0f);
  EXPECT_EQ(site->TransformCoords(&himetric, &container, XFORMCOORDS_HIMETRICTOCONTAINER | XFORMCOORDS_SIZE), S_OK);
  EXPECT_EQ(container.x, 1440.0f);
  // 720.5 twips are about 1270.9 HIMETRIC units and the result is cut to 1270, not rounded. The
  // negative height turns into a positive size of 2540.
  container = {720.5f, -1440.0f};
  EXPECT_EQ(site->TransformCoords(&himetric, &container, XFORMCOORDS_CONTAINERTOHIMETRIC | XFORMCOORDS_SIZE), S_OK);
  EXPECT_EQ(himetric.x, 1270);
  EXPECT_EQ(himetric.y, 2540);
  EXPECT_EQ(site->TransformCoords(&himetric, &container, XFORMCOORDS_POSITION), E_INVALIDARG);
  site->Release();
}

TEST_F(HostSitesTest, ObjectEnumerator) {
  IUnknown *objects[] = {static_cast<IUnknown *>(host), static_cast<IUnknown *>(host)};
  IEnumUnknown *e = NewEnumUnknown(objects, 2);
  ASSERT_NE(e, nullptr);
  IUnknown *got = nullptr;
  // Starts at 9 so that the 0 after the refused call shows that the count is written even on an
  // error.
  ULONG fetched = 9;
  EXPECT_EQ(e->Next(0, &got, &fetched), E_INVALIDARG);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(e->Next(1, nullptr, &fetched), E_POINTER);
  // With more than one object asked for, the count pointer is required, as the caller could not
  // tell otherwise how many came. For a single object it may be null, as the clone shows below.
  EXPECT_EQ(e->Next(2, &got, nullptr), E_POINTER);
  EXPECT_EQ(e->Next(1, &got, &fetched), S_OK);
  EXPECT_EQ(fetched, 1u);
  got->Release();
  EXPECT_EQ(e->Skip(0), E_INVALIDARG);
  // One object is left and three are to be skipped, so the answer is S_FALSE and the position
  // moves to the end, where Next finds nothing. Skipping exactly the two that exist after Reset is
  // S_OK.
  EXPECT_EQ(e->Skip(3), S_FALSE);
  EXPECT_EQ(e->Next(1, &got, &fetched), S_FALSE);
  IEnumUnknown *clone = nullptr;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  EXPECT_EQ(clone->Next(1, &got, nullptr), S_OK) << "a clone starts at the beginning";
  got->Release();
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(2), S_OK);
  clone->Release();
  e->Release();
}

}  // namespace
