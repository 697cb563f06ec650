// The "QorComWin" window: its host object creates the control named by the window text, keeps it
// in-place active over the window's client area, in step with the window's size and focus, and
// hands its dispatch out as an object value.
#include "com/control_host_sites.h"
#include "com/com_adapter.h"
#include "com/com_errors.h"
#include "com/com_objects.h"
#include "engine/error_numbers.h"
#include "engine/process_state.h"
#include <exdisp.h>
#include <olectl.h>
#include <windowsx.h>
#include <new>
#include <string>

namespace {

// {25336920-03F9-11CF-8FD0-00AA00686F13}
constexpr GUID kHtmlDocumentClass = {0x25336920, 0x03f9, 0x11cf, {0x8f, 0xd0, 0x00, 0xaa, 0x00, 0x68, 0x6f, 0x13}};
constexpr const wchar_t kHtmlPrefix[] = L"MSHTML:";
// Length of the prefix without its terminator; it must stay equal to the characters of
// kHtmlPrefix, because both the comparison and the start of the page text depend on it.
constexpr size_t kHtmlPrefixLength = 7;
constexpr UINT kRedrawAll = 0x507;   // RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_ERASENOW
constexpr UINT kRedrawParent = 0x45;
// OLEMISC bits with which the control's window does not take over the tab stop of the host window.
constexpr DWORD kNoTabStop = OLEMISC_SIMPLEFRAME | OLEMISC_NOUIACTIVATE | OLEMISC_ACTSLIKELABEL | OLEMISC_INVISIBLEATRUNTIME;

bool IsHtmlName(const wchar_t *name) { return _wcsnicmp(name, kHtmlPrefix, kHtmlPrefixLength) == 0; }

// Falls back to 96 when there is no screen DC or the capability is not positive, so callers can
// use the result as a MulDiv divisor.
int PixelsPerInch(int index) {
  HDC dc = GetDC(nullptr);
  int n = dc ? GetDeviceCaps(dc, index) : 96;
  if (dc) ReleaseDC(nullptr, dc);
  return n > 0 ? n : 96;
}

// A stream over a movable global copy of the bytes (freed with the stream); null when memory fails.
IStream *StreamOfBytes(const void *bytes, size_t size) {
  // An empty input still gets one byte, since a movable block of size 0 has no memory to lock.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size ? size : 1);
  if (!block) return nullptr;
  if (void *p = GlobalLock(block)) {
    memcpy(p, bytes, size);
    GlobalUnlock(block);
  }
  IStream *stream = nullptr;
  // TRUE hands the block to the stream. If the call fails, the block still belongs to this
  // function and is freed here.
  if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) {
    GlobalFree(block);
    return nullptr;
  }
  // The global block may be larger than requested, so the stream is cut to the exact byte count;
  // otherwise a reader would run past the data into padding. For an empty input the length becomes
  // 0.
  ULARGE_INTEGER length;
  length.QuadPart = size;
  stream->SetSize(length);
  return stream;
}

// Clearing the pointer makes a second call harmless, so DestroyControl can run over members that
// are already released.
template <class T>
void ReleaseInto(T *&p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

CComHost::CComHost(BDS *context)
    : ctx(context), backColor(GetSysColor(COLOR_BTNFACE)), foreColor(GetSysColor(COLOR_WINDOWTEXT)) {
  font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  if (!font) font = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
}

// The control goes first and the sites after it: while it is being closed, the control may still
// call into the sites it was given.
CComHost::~CComHost() {
  DestroyControl();
  for (HostSiteBase *&site : sites_) {
    delete site;
    site = nullptr;
  }
}

STDMETHODIMP CComHost::QueryInterface(REFIID riid, void **out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // GetInterface lends the pointer; the reference the caller owns is added here.
  HRESULT hr = GetInterface(riid, out);
  if (SUCCEEDED(hr)) static_cast<IUnknown *>(*out)->AddRef();
  return hr;
}

STDMETHODIMP_(ULONG) CComHost::Release() {
  // The count is kept in a local because the object may be gone by the time it is returned.
  const ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

// Hands out a borrowed pointer. The host itself answers IUnknown; other interfaces come from site
// objects made on first request and kept in sites_ until the destructor, so repeated requests for
// one kind reach the same object. An unknown interface gives E_NOINTERFACE, a failed allocation
// E_OUTOFMEMORY.
HRESULT CComHost::GetInterface(REFIID riid, void **out) {
  *out = nullptr;
  if (riid == IID_IUnknown) {
    *out = static_cast<IUnknown *>(this);
    return S_OK;
  }
  const HostSiteKind kind = SiteKindOf(riid);
  if (kind == SITE_KINDS) return E_NOINTERFACE;
  if (!sites_[kind]) sites_[kind] = NewHostSite(this, kind);
  if (!sites_[kind]) return E_OUTOFMEMORY;
  *out = sites_[kind]->Cast(riid);
  return S_OK;
}

// Borrowed like all results of GetInterface: do not release it. Null when the site could not be
// allocated.
IOleClientSite *CComHost::ClientSite() {
  void *site = nullptr;
  return SUCCEEDED(GetInterface(IID_IOleClientSite, &site)) ? static_cast<IOleClientSite *>(site) : nullptr;
}

// Borrowed, and null until MakeControlObject has filled objectValue.
IDispatch *CComHost::ControlDispatch() const { return objectValue.type ? ObjectDispatch(&objectValue) : nullptr; }

// Chooses the object from the form of the name and stores it in control. "MSHTML:Hello" gives an
// HTML document, "about:blank" the web browser, "{...}" a class id, and other text is looked up as
// a ProgID. For HTML both flags are set, so the caller has to test html before web.
HRESULT CComHost::CreateControlObject(const wchar_t *name, bool *web, bool *html, const char *licenceKey) {
  *web = *html = false;
  if (IsHtmlName(name)) {
    *web = *html = true;
    return CoCreateInstance(kHtmlDocumentClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void **>(&control));
  }
  // This test must follow the prefix test, because "MSHTML:" contains a colon too. A path such as
  // C:\page.htm also lands here and opens in the browser.
  if (wcschr(name, L':')) {
    *web = true;
    return CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void **>(&control));
  }
  if (wcslen(name) >= 255) return E_FAIL;
  CLSID clsid;
  HRESULT hr = name[0] == L'{' ? CLSIDFromString(const_cast<wchar_t *>(name), &clsid) : CLSIDFromProgID(name, &clsid);
  if (FAILED(hr)) return hr;
  // A null key means ordinary creation. A key that is present, even an empty one, goes through the
  // licensing factory, and the empty one is passed as a null BSTR.
  if (!licenceKey) return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void **>(&control));
  IClassFactory2 *factory = nullptr;
  hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory2, reinterpret_cast<void **>(&factory));
  if (FAILED(hr)) return hr;
  BSTR key = nullptr;
  if (*licenceKey) {
    // The count includes the terminator: a five-character single-byte key gives n = 6.
    // SysAllocStringLen(n - 1) reserves room for the terminator as well, so the second conversion
    // can write all n characters.
    const int n = MultiByteToWideChar(ctx->CodePage, 0, licenceKey, -1, nullptr, 0);
    key = n > 0 ? SysAllocStringLen(nullptr, n - 1) : nullptr;
    if (!key) {
      factory->Release();
      return E_OUTOFMEMORY;
    }
    MultiByteToWideChar(ctx->CodePage, 0, licenceKey, -1, key, n);
  }
  hr = factory->CreateInstanceLic(nullptr, nullptr, IID_IUnknown, key, reinterpret_cast<void **>(&control));
  SysFreeString(key);
  factory->Release();
  return hr;
}

// Creates the control and brings it to life in a fixed order: create, set site, load, connect view
// and notifications, size, activate, then load the page or navigate. A host that already has a
// control answers E_POINTER. An invalid window gives S_FALSE, which FAILED does not catch.
HRESULT CComHost::CreateControl(const wchar_t *name, HWND hostWindow, IStream *stream, const char *licenceKey) {
  if (control) return E_POINTER;
  DestroyControl();
  if (!IsWindow(hostWindow)) return S_FALSE;
  window = hostWindow;
  // Zero is taken as "no colour chosen" and replaced by the button face colour.
  if (backColor == 0) backColor = GetSysColor(COLOR_BTNFACE);
  bool web = false, html = false;
  HRESULT hr = CreateControlObject(name, &web, &html, licenceKey);
  IOleClientSite *site = ClientSite();
  if (SUCCEEDED(hr) && !site) hr = E_OUTOFMEMORY;
  if (SUCCEEDED(hr) && control && SUCCEEDED(control->QueryInterface(IID_IOleObject, reinterpret_cast<void **>(&oleObject)))) {
    oleObject->GetMiscStatus(DVASPECT_CONTENT, &miscStatus);
    // Controls with this flag need their site, and the ambient properties behind it, while they
    // load; the others receive it after loading. The flag is kept because the failure path below
    // must undo exactly what was done.
    const bool siteFirst = (miscStatus & OLEMISC_SETCLIENTSITEFIRST) != 0;
    if (siteFirst) oleObject->SetClientSite(site);
    IPersistStreamInit *persistInit = nullptr;
    IPersistStream *persist = nullptr;
    HRESULT loaded = S_OK;
    // The state is either loaded from the stream or set to defaults with InitNew. IPersistStream
    // has no InitNew, so the fallback is worth asking for only when there is a stream.
    if (SUCCEEDED(control->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void **>(&persistInit)))) {
      loaded = stream ? persistInit->Load(stream) : persistInit->InitNew();
      persistInit->Release();
    } else if (stream && SUCCEEDED(control->QueryInterface(IID_IPersistStream, reinterpret_cast<void **>(&persist)))) {
      loaded = persist->Load(stream);
      persist->Release();
    }
    // The control has not been connected or activated yet, so this short cleanup is enough: the
    // site is taken back if it was already set, and both references are dropped.
    if (FAILED(loaded)) {
      if (siteFirst) oleObject->SetClientSite(nullptr);
      miscStatus = 0;
      ReleaseInto(oleObject);
      ReleaseInto(control);
      return loaded;
    }
    if (!siteFirst) oleObject->SetClientSite(site);
    // Asked from the richest interface down. The three derive from one another, so one pointer can
    // hold whichever answers; viewLevel records which it was, and only level 7 permits the cast to
    // IViewObjectEx in WindowlessMessage.
    static const IID *const kViews[] = {&IID_IViewObjectEx, &IID_IViewObject2, &IID_IViewObject};
    static const int kLevels[] = {7, 3, 1};
    for (int i = 0; i < 3 && !viewObject; i++)
      if (SUCCEEDED(control->QueryInterface(*kViews[i], reinterpret_cast<void **>(&viewObject))) && viewObject) viewLevel = kLevels[i];
    void *sink = nullptr;
    // The sink is borrowed from the host's sites, so nothing is released here. DestroyControl ends
    // both connections.
    GetInterface(IID_IAdviseSink, &sink);
    if (sink) {
      oleObject->Advise(static_cast<IAdviseSink *>(sink), &adviseCookie);
      if (viewObject) viewObject->SetAdvise(DVASPECT_CONTENT, 0, static_cast<IAdviseSink *>(sink));
    }
    oleObject->SetHostNames(L"VOVIZI", nullptr);
    // A control that is invisible at run time is neither sized nor activated.
    if (!(miscStatus & OLEMISC_INVISIBLEATRUNTIME)) {
      GetClientRect(window, &position);
      // The window's size is offered to the control, then GetExtent reads back what it accepted,
      // which may differ. Extents are in hundredths of a millimetre, 2540 to the inch: 5080 at 96
      // pixels per inch becomes 192 pixels.
      UpdateSize(position.right - position.left, position.bottom - position.top);
      SIZEL extent = {};
      if (SUCCEEDED(oleObject->GetExtent(DVASPECT_CONTENT, &extent))) {
        position.right = position.left + MulDiv(extent.cx, PixelsPerInch(LOGPIXELSX), 2540);
        position.bottom = position.top + MulDiv(extent.cy, PixelsPerInch(LOGPIXELSY), 2540);
      }
      // The verb's result replaces hr, so a control that refuses activation is torn down at the
      // end of this method.
      hr = oleObject->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, window, &position);
      RedrawWindow(window, nullptr, nullptr, kRedrawAll);
    }
  }
  IObjectWithSite *withSite = nullptr;
  // Asked of the control itself rather than oleObject, so an object without IOleObject also learns
  // its host.
  if (SUCCEEDED(hr) && control && SUCCEEDED(control->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void **>(&withSite)))) {
    withSite->SetSite(static_cast<IUnknown *>(this));
    withSite->Release();
  }
  // The page is everything behind the prefix, as UTF-16 without a terminator: "MSHTML:Hello" gives
  // 5 characters, a stream of 10 bytes. An html name also has web set, hence this branch comes
  // first.
  if (SUCCEEDED(hr) && control && html) {
    const size_t chars = wcslen(name) - kHtmlPrefixLength;
    IStream *page = StreamOfBytes(name + kHtmlPrefixLength, chars * sizeof(wchar_t));
    IPersistStreamInit *persistInit = nullptr;
    if (!page) {
      hr = E_OUTOFMEMORY;
    } else {
      hr = control->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void **>(&persistInit));
      if (SUCCEEDED(hr)) {
        hr = persistInit->Load(page);
        persistInit->Release();
      }
      page->Release();
    }
  } else if (SUCCEEDED(hr) && control && web) {
    IWebBrowser2 *browser = nullptr;
    hr = control->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void **>(&browser));
    if (SUCCEEDED(hr)) {
      browser->put_Visible(VARIANT_TRUE);
      VARIANT url, empty;
      VariantInit(&empty);
      url.vt = VT_BSTR;
      url.bstrVal = SysAllocString(name);
      if (!url.bstrVal) {
        hr = E_OUTOFMEMORY;
      } else {
        hr = browser->Navigate2(&url, &empty, &empty, &empty, &empty);
        state |= HOST_NAVIGATED;
        // VariantClear frees the address string; the empty VARIANTs stand for the omitted
        // arguments and own nothing.
        VariantClear(&url);
      }
      browser->Release();
    }
  }
  // Success without an object counts as failure too and is reported as E_FAIL. DestroyControl
  // undoes however much was set up.
  if (FAILED(hr) || !control) {
    DestroyControl();
    RedrawWindow(window, nullptr, nullptr, kRedrawAll);
    return FAILED(hr) ? hr : E_FAIL;
  }
  return hr;
}

// Releases the control and everything obtained from it, leaving the host reusable. It runs on
// window destruction, on failed creation and from the destructor, so it has to cope with members
// that are already null. HOST_TEARDOWN stops a nested call when the closing control calls back
// into the host.
void CComHost::DestroyControl() {
  if (state & HOST_TEARDOWN) return;
  state |= HOST_TEARDOWN;
  // The releases below may drop the last other references; not while the destructor runs.
  const bool hold = refs_ > 0;
  // In the destructor the count is 0; an AddRef and Release pair there would bring it back to 0
  // and delete the host a second time.
  if (hold) AddRef();
  // Notifications are cut before the control closes, so it no longer reports view changes to a
  // host that is being dismantled.
  if (viewObject) viewObject->SetAdvise(DVASPECT_CONTENT, 0, nullptr);
  // The cached object value is freed before the control is closed, and its type is cleared so that
  // MakeControlObject cannot return it again.
  if (objectValue.type) {
    FreeComValue(objectValue.type, &objectValue);
    objectValue = {};
  }
  ReleaseInto(external);
  if (oleObject) {
    // Unadvise, Close and the removal of the site all need oleObject, so they come before its
    // reference is dropped below.
    if (adviseCookie) oleObject->Unadvise(adviseCookie);
    adviseCookie = 0;
    oleObject->Close(OLECLOSE_NOSAVE);
    oleObject->SetClientSite(nullptr);
  }
  IObjectWithSite *withSite = nullptr;
  if (control && SUCCEEDED(control->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void **>(&withSite)))) {
    withSite->SetSite(nullptr);
    withSite->Release();
  }
  ReleaseInto(viewObject);
  viewLevel = 0;
  ReleaseInto(inPlaceObject);
  ReleaseInto(oleObject);
  ReleaseInto(control);
  ReleaseInto(frame);
  ReleaseInto(uiWindow);
  ReleaseInto(fontDisp);
  // The focus, scripts and navigated bits survive. HOST_TEARDOWN is cleared before the last
  // Release, so a destructor started by it makes one more pass over the emptied members.
  state &= ~(HOST_INPLACE | HOST_UIACTIVE | HOST_WINDOWLESS | HOST_CAPTURE | HOST_TEARDOWN);
  if (accelerators) DestroyAcceleratorTable(accelerators);
  accelerators = nullptr;
  // This may delete the host; no member may be touched after it.
  if (hold) Release();
}

// Tells the control to read an ambient property again. Without a control, or one lacking
// IOleControl, there is nobody to tell and the result is 0, the same as success.
HRESULT CComHost::AmbientPropertyChanged(DISPID id) {
  IOleControl *oleControl = nullptr;
  if (!control || FAILED(control->QueryInterface(IID_IOleControl, reinterpret_cast<void **>(&oleControl)))) return 0;
  HRESULT hr = oleControl->OnAmbientPropertyChange(id);
  oleControl->Release();
  return hr;
}

int CComHost::MakeControlDispatchObject(BDS *context, IDispatch *dispatch, resultants *out, const char *) {
  return MakeObjectValue(context, dispatch, 1, out);
}

// Builds the object value on first demand and keeps it in objectValue until DestroyControl; later
// calls return 1 at once. On failure the context has the error number when the control offers no
// dispatch interface.
int CComHost::MakeControlObject() {
  if (objectValue.type) return 1;
  constexpr const char *kLabel = "CComHost::MakeControlDispatchObject";
  IDispatch *dispatch = nullptr;
  HRESULT hr = control ? control->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&dispatch)) : E_NOINTERFACE;
  if (FAILED(hr) || !dispatch) {
    ctx->ErrorNumber = HResultToErrorCode(ctx, FAILED(hr) ? hr : E_NOINTERFACE, kLabel);
    return 0;
  }
  const int ok = MakeControlDispatchObject(ctx, dispatch, &objectValue, kLabel);
  dispatch->Release();
  return ok;
}

// Records activation and picks the in-place interface. HOST_WINDOWLESS is set only when the
// control really answers the windowless interface; otherwise the plain one is used. Message
// forwarding relies on this agreement between the bit and the type of inPlaceObject.
void CComHost::SetOnInPlaceActivate(bool windowless) {
  state |= HOST_INPLACE;
  if (oleObject) OleLockRunning(oleObject, TRUE, FALSE);
  state &= ~HOST_WINDOWLESS;
  ReleaseInto(inPlaceObject);
  if (windowless && control &&
      SUCCEEDED(control->QueryInterface(IID_IOleInPlaceObjectWindowless, reinterpret_cast<void **>(&inPlaceObject)))) {
    state |= HOST_WINDOWLESS;
    return;
  }
  if (control) control->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void **>(&inPlaceObject));
}

// Keeps the upper left corner and gives the control its new size twice: as an extent in hundredths
// of a millimetre and as a rectangle in pixels. At 96 pixels per inch a width of 192 becomes 5080.
void CComHost::UpdateSize(int width, int height) {
  position.right = position.left + width;
  position.bottom = position.top + height;
  pixels = {width, height};
  himetric = {MulDiv(width, 2540, PixelsPerInch(LOGPIXELSX)), MulDiv(height, 2540, PixelsPerInch(LOGPIXELSY))};
  if (oleObject) oleObject->SetExtent(DVASPECT_CONTENT, &himetric);
  if (inPlaceObject) inPlaceObject->SetObjectRects(&position, &position);
  // A windowless control has no window of its own to repaint, so the host's is invalidated.
  if (state & HOST_WINDOWLESS) InvalidateRect(window, nullptr, FALSE);
}

void CComHost::Focus() {
  // The focus is noted even during teardown; only the calls into the control are skipped then.
  state |= HOST_FOCUS;
  if (state & HOST_TEARDOWN) return;
  // Activation may move the focus by itself, so the code below checks where it is before setting
  // it. A windowless control receives keys through the host window; otherwise the first child gets
  // the focus unless a child already has it.
  if (oleObject && !(state & HOST_UIACTIVE)) oleObject->DoVerb(OLEIVERB_UIACTIVATE, nullptr, ClientSite(), 0, window, &position);
  if (state & HOST_WINDOWLESS) {
    if (GetFocus() != window) SetFocus(window);
  } else if (!IsChild(window, GetFocus())) {
    if (HWND child = GetWindow(window, GW_CHILD)) SetFocus(child);
  }
}

// Draws into a memory bitmap and copies it in one step, so the filled background does not flash
// before the control appears. Without a view object only the background is filled.
void CComHost::Paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  if (!dc) return;
  RECT client;
  GetClientRect(window, &client);
  HBRUSH brush = CreateSolidBrush(backColor);
  if (viewObject) {
    HDC memory = CreateCompatibleDC(dc);
    HBITMAP bitmap = memory ? CreateCompatibleBitmap(dc, client.right, client.bottom) : nullptr;
    if (bitmap) {
      HGDIOBJ old = SelectObject(memory, bitmap);
      FillRect(memory, &client, brush);
      RECTL bounds = {position.left, position.top, position.right, position.bottom};
      viewObject->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, memory, &bounds, &bounds, nullptr, 0);
      BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
      // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
      SelectObject(memory, old);
      DeleteObject(bitmap);
    }
    if (memory) DeleteDC(memory);
  } else {
    FillRect(dc, &client, brush);
  }
  if (brush) DeleteObject(brush);
  EndPaint(window, &ps);
}

// Passes messages to a windowless control. True means the control handled a keyboard message and
// answer holds its result. Mouse messages may be delivered as well, but the result is false, so
// reflection and default handling still follow.
bool CComHost::WindowlessMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT *answer) {
  IOleInPlaceObjectWindowless *windowless = Windowless();
  const bool active = windowless && (state & HOST_INPLACE);
  if (message == WM_SETCURSOR || (message >= WM_MOUSEMOVE && message <= WM_MBUTTONDBLCLK)) {
    DWORD hit = HITRESULT_OUTSIDE;
    // With capture the control gets mouse messages wherever the pointer is. Otherwise it is asked
    // whether the point belongs to it; a control without IViewObjectEx cannot say, and the point
    // then counts as outside.
    if (state & HOST_CAPTURE) {
      hit = HITRESULT_HIT;
    } else if (viewObject && viewLevel == 7) {
      POINT p = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      // WM_SETCURSOR carries no point: the cursor's position stands for it.
      if (message == WM_SETCURSOR && GetCursorPos(&p)) ScreenToClient(window, &p);
      static_cast<IViewObjectEx *>(viewObject)->QueryHitPoint(DVASPECT_CONTENT, &position, p, 0, &hit);
    }
    if (hit == HITRESULT_HIT && active) {
      LRESULT ignored = 0;
      windowless->OnWindowMessage(message, wParam, lParam, &ignored);
    }
    return false;
  }
  const bool keyboard = message == WM_CANCELMODE || message == WM_HELP || (message >= WM_KEYDOWN && message <= WM_SYSCHAR) ||
                        message == WM_SYSDEADCHAR || message == WM_MBUTTONDBLCLK || (message >= 641 && message <= 646) ||
                        message == 656 || message == 657;
  if (keyboard && (state & HOST_FOCUS) && active) {
    LRESULT result = 0;
    // S_FALSE means the control did not use the message, which then continues to the default
    // handling.
    if (windowless->OnWindowMessage(message, wParam, lParam, &result) != S_FALSE) {
      *answer = result;
      return true;
    }
  }
  return false;
}

// Sends a child's notification back to the child as message + OCM__BASE: WM_COMMAND, 0x111,
// arrives as 0x2111. The switch finds the child from whatever the message carries, a handle or an
// id. With no target, or with messageReflect off, it returns false and the message goes on.
bool CComHost::Reflect(UINT message, WPARAM wParam, LPARAM lParam, LRESULT *answer) {
  if (!messageReflect) return false;
  HWND target = nullptr;
  switch (message) {
    case WM_NOTIFY: target = reinterpret_cast<NMHDR *>(lParam)->hwndFrom; break;
    case WM_DRAWITEM: {
      auto *item = reinterpret_cast<DRAWITEMSTRUCT *>(lParam);
      // For a menu, hwndItem holds a menu handle rather than a window, so it is used only if it
      // proves to be a window.
      if (item->CtlType != ODT_MENU || IsWindow(item->hwndItem)) target = item->hwndItem;
      break;
    }
    case WM_MEASUREITEM: {
      auto *item = reinterpret_cast<MEASUREITEMSTRUCT *>(lParam);
      if (item->CtlType != ODT_MENU) target = GetDlgItem(window, static_cast<int>(item->CtlID));
      break;
    }
    case WM_DELETEITEM: target = GetDlgItem(window, static_cast<int>(reinterpret_cast<DELETEITEMSTRUCT *>(lParam)->CtlID)); break;
    case WM_COMPAREITEM: target = GetDlgItem(window, static_cast<int>(reinterpret_cast<COMPAREITEMSTRUCT *>(lParam)->CtlID)); break;
    // These carry the control's handle in lParam. A command from a menu or accelerator has 0
    // there, leaves target null and is not reflected.
    case WM_COMMAND:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_HSCROLL:
    case WM_VSCROLL: target = reinterpret_cast<HWND>(lParam); break;
    case WM_PARENTNOTIFY:
      target = LOWORD(wParam) == WM_CREATE || LOWORD(wParam) == WM_DESTROY ? reinterpret_cast<HWND>(lParam)
                                                                           : GetDlgItem(window, HIWORD(wParam));
      break;
    default:
      if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) target = reinterpret_cast<HWND>(lParam);
      break;
  }
  if (!target) return false;
  // An active windowless control has no window to send to, so the message is handed to it
  // directly.
  if ((state & (HOST_WINDOWLESS | HOST_INPLACE)) == (HOST_WINDOWLESS | HOST_INPLACE) && inPlaceObject) {
    LRESULT result = 0;
    Windowless()->OnWindowMessage(message + OCM__BASE, wParam, lParam, &result);
    *answer = result;
    return true;
  }
  *answer = SendMessageW(target, message + OCM__BASE, wParam, lParam);
  return true;
}

// Handles the host's own messages first. A case that returns ends there; one that breaks offers
// the message to the windowless control, then to reflection, then to DefWindowProcW.
LRESULT CComHost::WindowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      UpdateSize(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
      break;
    case WM_SETFOCUS:
      Focus();
      return 0;
    case WM_KILLFOCUS:
      state &= ~HOST_FOCUS;
      break;
    case WM_PAINT:
      // A control with its own window and a view object paints itself; the host paints for a
      // windowless one or when there is no view to draw.
      if ((state & HOST_WINDOWLESS) || !viewObject) {
        Paint();
        return 1;
      }
      break;
    case WM_ERASEBKGND:
      // Returning 1 leaves the background unerased under a control that draws itself. If the child
      // window is hidden, the parent is asked to repaint that area instead.
      if (viewObject) {
        HWND child = GetWindow(window, GW_CHILD);
        if (child && !IsWindowVisible(child)) {
          RECT r;
          GetWindowRect(window, &r);
          HWND parent = GetParent(window);
          MapWindowPoints(nullptr, parent, reinterpret_cast<POINT *>(&r), 2);
          RedrawWindow(parent, &r, nullptr, kRedrawParent);
        }
        return 1;
      }
      break;
    case WM_MOUSEACTIVATE:
      // A control that refuses UI activation is only activated in place, and only if it is not yet
      // active.
      if (!(miscStatus & OLEMISC_NOUIACTIVATE)) Focus();
      else if (oleObject && !(state & HOST_INPLACE))
        oleObject->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, ClientSite(), 0, window, &position);
      break;
    case WM_PARENTNOTIFY:
      if (wParam == WM_CREATE && (GetWindowLongPtrW(reinterpret_cast<HWND>(lParam), GWL_EXSTYLE) & WS_EX_CONTROLPARENT))
        SetWindowLongPtrW(window, GWL_EXSTYLE, GetWindowLongPtrW(window, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
      break;
    case WM_FORWARDMSG_HOST: {
      IOleInPlaceActiveObject *active = nullptr;
      if (!control || FAILED(control->QueryInterface(IID_IOleInPlaceActiveObject, reinterpret_cast<void **>(&active)))) return 0;
      const HRESULT hr = active->TranslateAccelerator(reinterpret_cast<MSG *>(lParam));
      active->Release();
      // Only S_OK means the key was consumed; S_FALSE is a success code but leaves the key to the
      // sender.
      return hr == S_OK ? 1 : 0;
    }
    default:
      // Both message numbers are 0 until registered, and WM_NULL is 0 as well, so zero must not
      // match.
      if (message != 0 && message == ComHostGetControlMessage) {
        if (!MakeControlObject()) return 0;
        IDispatch *dispatch = ControlDispatch();
        // The added reference travels with the answer: whoever sent the message must release it.
        if (dispatch) dispatch->AddRef();
        return reinterpret_cast<LRESULT>(dispatch);
      }
      if (message != 0 && message == ComHostFreezeEventsMessage) {
        IOleControl *oleControl = nullptr;
        if (control && SUCCEEDED(control->QueryInterface(IID_IOleControl, reinterpret_cast<void **>(&oleControl)))) {
          oleControl->FreezeEvents(static_cast<BOOL>(wParam));
          oleControl->Release();
        }
        return 1;
      }
      break;
  }
  LRESULT answer = 0;
  if ((state & HOST_WINDOWLESS) && WindowlessMessage(message, wParam, lParam, &answer)) return answer;
  if (Reflect(message, wParam, lParam, &answer)) return answer;
  return DefWindowProcW(window, message, wParam, lParam);
}

namespace {

// Font, colour and script permission are set before CreateControl, because the control may ask for
// them while it is being created. On success the caller receives the host with its reference; on
// failure the host is released and out stays null.
HRESULT CreateComHost(BDS *ctx, const wchar_t *name, HWND window, IStream *stream, HFONT font, COLORREF backColor,
                      uint32_t scriptsAllowed, CComHost **out, const char *licenceKey) {
  *out = nullptr;
  auto *host = new (std::nothrow) CComHost(ctx);
  if (!host) return E_OUTOFMEMORY;
  if (font) host->font = font;
  if (backColor != COM_HOST_DEFAULT_COLOR) host->backColor = backColor;
  if (scriptsAllowed) host->state |= HOST_SCRIPTS;
  HRESULT hr = host->CreateControl(name, window, stream, licenceKey);
  if (FAILED(hr)) {
    host->Release();
    return hr;
  }
  *out = host;
  return hr;
}

LRESULT CreateHostWindow(HWND window, const CREATESTRUCTW *create) {
  // The extra character is room for the terminator; the resize then trims the string to the
  // characters actually copied.
  std::wstring name(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  name.resize(static_cast<size_t>(GetWindowTextW(window, &name[0], static_cast<int>(name.size()))));
  // The control name was only passed through the window text, so it is cleared once copied.
  SetWindowTextW(window, L"");
  const auto *block = static_cast<const ComControlCreateBlock *>(create->lpCreateParams);
  // The size field must match the structure exactly before other fields are read, and OLE must be
  // ready before any object is created.
  if (!block || block->size != sizeof(ComControlCreateBlock) || !block->context || !InitializeOle(block->context)) return -1;
  BDS *ctx = block->context;
  IStream *stream = nullptr;
  // Both size and data are needed; otherwise stream stays null and the control starts with
  // defaults.
  if (block->initSize && block->initData) {
    stream = StreamOfBytes(block->initData, block->initSize);
    if (!stream) {
      ctx->ErrorNumber = ERR_COM_NO_MEMORY;
      return -1;
    }
  }
  CComHost *host = nullptr;
  HRESULT hr = CreateComHost(ctx, name.c_str(), window, stream, reinterpret_cast<HFONT>(block->font), block->backColor,
                             block->scriptsAllowed, &host, block->licenceKey);
  if (stream) stream->Release();
  if (FAILED(hr) || !host) {
    ctx->ErrorNumber = HResultToErrorCode(ctx, FAILED(hr) ? hr : E_FAIL, "ComHostWindowProc");
    return -1;
  }
  // The window now holds the host's reference, given back on WM_NCDESTROY. Until this line the
  // user data is 0, so messages sent during creation get default handling.
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(host));
  // The group and tab stop styles move from the host to the control's window, so the Tab key stops
  // once, at the control. WS_EX_CONTROLPARENT lets dialog navigation descend into the host. For
  // the types in kNoTabStop the styles are removed without being passed on.
  if (HWND child = GetWindow(window, GW_CHILD)) {
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    const LONG_PTR moved = style & (WS_GROUP | WS_TABSTOP);
    SetWindowLongPtrW(window, GWL_EXSTYLE, GetWindowLongPtrW(window, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
    SetWindowLongPtrW(window, GWL_STYLE, style & ~moved);
    if (!(host->miscStatus & kNoTabStop)) SetWindowLongPtrW(child, GWL_STYLE, GetWindowLongPtrW(child, GWL_STYLE) | moved);
  }
  return 0;
}

}  // namespace

LRESULT CALLBACK ComHostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!IsWindowUnicode(window)) return -1;
  auto *host = reinterpret_cast<CComHost *>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_CREATE:
      if (CreateHostWindow(window, reinterpret_cast<CREATESTRUCTW *>(lParam)) != 0) return -1;
      // The pointer read above predates the creation and is null, so it is fetched again.
      host = reinterpret_cast<CComHost *>(GetWindowLongPtrW(window, GWLP_USERDATA));
      return host->WindowMessage(message, wParam, lParam);
    case WM_DESTROY: {
      LRESULT r = DefWindowProcW(window, message, wParam, lParam);
      // The control is closed while the window handle still exists, and the host itself lives on
      // until WM_NCDESTROY.
      if (host) host->DestroyControl();
      return r;
    }
    case WM_NCDESTROY:
      // Only the window's reference goes: the message loop of the dialog (or the script) that
      // owns this thread is not told to end.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      if (host) host->Release();
      return DefWindowProcW(window, message, wParam, lParam);
    default:
      if (host) return host->WindowMessage(message, wParam, lParam);
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// May be called repeatedly: message numbers are registered once and an existing class gives 1. The
// message strings are their identity across modules, so a sender must use exactly the same
// spelling.
int RegisterComHostClass() {
  if (!ComHostGetControlMessage) ComHostGetControlMessage = RegisterWindowMessageW(L"WM_HOSTGETCONTROL");
  if (!ComHostFreezeEventsMessage) ComHostFreezeEventsMessage = RegisterWindowMessageW(L"WM_HOSTFREZEEVENTS");
  WNDCLASSW wc = {};
  if (GetClassInfoW(LibraryInstance(), COM_HOST_CLASS, &wc)) return 1;
  wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
  wc.lpfnWndProc = ComHostWindowProc;
  wc.hInstance = LibraryInstance();
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
  wc.lpszClassName = COM_HOST_CLASS;
  return RegisterClassW(&wc) != 0;
}

// Null also for a host window whose control is not finished or whose host is already released. The
// pointer is borrowed from the window.
CComHost *ComHostOfWindow(HWND window) {
  wchar_t className[16] = {};
  // Another window's user data is no host: the class is checked first.
  if (!IsWindow(window) || !GetClassNameW(window, className, 16) || wcscmp(className, COM_HOST_CLASS) != 0) return nullptr;
  return reinterpret_cast<CComHost *>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Asks by message instead of reading the host pointer. The dispatch in out carries a reference the
// caller must release; any refusal by the window appears as E_FAIL.
HRESULT GetHostedControl(HWND window, IDispatch **out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsWindow(window) || !ComHostGetControlMessage) return E_FAIL;
  LRESULT r = IsWindowUnicode(window) ? SendMessageW(window, ComHostGetControlMessage, 0, 0)
                                      : SendMessageA(window, ComHostGetControlMessage, 0, 0);
  if (!r) return E_FAIL;
  *out = reinterpret_cast<IDispatch *>(r);
  return S_OK;
}

int FreezeControlEvents(HWND window, BOOL freeze) {
  if (IsWindow(window) && ComHostFreezeEventsMessage) SendMessageW(window, ComHostFreezeEventsMessage, static_cast<WPARAM>(freeze), 0);
  return 0;
}

int AllowControlScripts(HWND window, BOOL allow) {
  CComHost *host = ComHostOfWindow(window);
  if (!host) return 0;
  if (allow) host->state |= HOST_SCRIPTS;
  else host->state &= ~HOST_SCRIPTS;
  return 1;
}

int SetAmbientColor(HWND window, COLORREF color, int which) {
  CComHost *host = ComHostOfWindow(window);
  if (!host) return 0;
  if (which == 0) {
    // The colour is stored before the notification, because the control may read the ambient
    // property back during that call.
    host->backColor = color;
    host->AmbientPropertyChanged(DISPID_AMBIENT_BACKCOLOR);
  } else {
    host->foreColor = color;
    host->AmbientPropertyChanged(DISPID_AMBIENT_FORECOLOR);
  }
  return 1;
}

// The returned cell belongs to the host: the caller must not free it, and it is emptied when the
// control is destroyed. Null comes with an error number when the window hosts no control.
resultants *HostedControlObjectCell(BDS *ctx, HWND window) {
  CComHost *host = ComHostOfWindow(window);
  if (!host || !host->control) {
    ctx->ErrorNumber = ERR_OLE_NOT_OBJECT;
    return nullptr;
  }
  return host->MakeControlObject() ? &host->objectValue : nullptr;
}

// Gives target an object value of its own, built from the host's dispatch, instead of sharing the
// host's cell.
int GetHostedControlObject(BDS *ctx, HWND window, resultants *target) {
  const resultants *kept = HostedControlObjectCell(ctx, window);
  return kept ? CComHost::MakeControlDispatchObject(ctx, ObjectDispatch(kept), target, "CComHost::MakeControlDispatchObject") : 0;
}

int LoadPictureObject(BDS *ctx, const wchar_t *path, resultants *target) {
  constexpr const char *kLabel = "CComHost::LoadPicture";
  if (!InitializeOle(ctx)) return 0;
  IDispatch *picture = nullptr;
  HRESULT hr = OleLoadPicturePath(const_cast<LPOLESTR>(path), nullptr, 0, 0, IID_IPictureDisp, reinterpret_cast<void **>(&picture));
  // A success code without a picture is treated as failure, so the dispatch used below is not
  // null.
  if (FAILED(hr) || !picture) {
    ctx->ErrorNumber = hr == E_OUTOFMEMORY ? ERR_COM_NO_MEMORY : HResultToErrorCode(ctx, FAILED(hr) ? hr : E_FAIL, kLabel);
    return 0;
  }
  const int ok = CComHost::MakeControlDispatchObject(ctx, picture, target, kLabel);
  picture->Release();
  return ok;
}
