// The site objects of a control host: client site, in-place site (windowed and windowless),
// control site, container, advise sink, service provider, security manager and UI handler of web
// pages, ambient properties; the frame and UI windows; window.external; the object enumerator.
#include "com/control_host_sites.h"
#include <olectl.h>
#include <iterator>
#include <new>

namespace {

// Base of the site objects, each of which implements one OLE interface on behalf of the same host.
// QueryInterface goes to the host, so a caller can get from one site to another as COM identity
// demands. A reference is counted twice: in refs_, and in the host, which therefore outlives an
// outside pointer to the site. refs_ starts at 0, so a newly made site holds no reference on the
// host.
template <class I>
class CHostSite : public I, public HostSiteBase {
 public:
  explicit CHostSite(CComHost *host) : host_(host) {}
  STDMETHODIMP QueryInterface(REFIID riid, void **out) override { return host_->QueryInterface(riid, out); }
  STDMETHODIMP_(ULONG) AddRef() override {
    host_->AddRef();
    return ++refs_;
  }
  // The host may go with this release (and this object with it): nothing is read afterwards.
  STDMETHODIMP_(ULONG) Release() override {
    // The count goes into a local before the host is released, because this object may be gone by
    // the return. At 0 the count stays at 0 instead of wrapping to a huge ULONG.
    const ULONG n = refs_ > 0 ? --refs_ : 0;
    host_->Release();
    return n;
  }
  void *Cast(REFIID) override { return static_cast<I *>(this); }

 protected:
  CComHost *host_;
  LONG refs_ = 0;
};

class CImpIOleClientSite : public CHostSite<IOleClientSite> {
 public:
  using CHostSite::CHostSite;
  STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker **) override { return E_NOTIMPL; }
  STDMETHODIMP GetContainer(IOleContainer **out) override {
    if (!out) return E_POINTER;
    // The host's QueryInterface supplies the container and the reference that the caller must
    // release.
    return host_->QueryInterface(IID_IOleContainer, reinterpret_cast<void **>(out));
  }
  // Paints the object by hand through its view interface, with the host's stored position as the
  // drawing rectangle. Without a view object nothing is drawn and the answer is still S_OK.
  STDMETHODIMP ShowObject() override {
    HDC dc = GetDC(host_->window);
    if (!dc) return E_FAIL;
    if (host_->viewObject) {
      RECTL r = {host_->position.left, host_->position.top, host_->position.right, host_->position.bottom};
      host_->viewObject->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &r, nullptr, nullptr, 0);
    }
    ReleaseDC(host_->window, dc);
    return S_OK;
  }
  STDMETHODIMP OnShowWindow(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }
};

// One object serves the whole chain from IOleWindow to IOleInPlaceSiteWindowless. Several members
// have the names of Win32 functions and hide them inside the class, so those functions need the ::
// prefix here; without it SetCapture, for instance, would call itself.
class CImpIOleInPlaceSiteWindowless : public CHostSite<IOleInPlaceSiteWindowless> {
 public:
  using CHostSite::CHostSite;
  // IOleWindow
  STDMETHODIMP GetWindow(HWND *out) override {
    if (!out) return E_POINTER;
    *out = host_->window;
    return S_OK;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  // IOleInPlaceSite
  STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnInPlaceActivate() override {
    // The plain form of activation carries no flags and so counts as windowed; OnInPlaceActivateEx
    // is the one that can report a windowless control.
    host_->SetOnInPlaceActivate(false);
    return S_OK;
  }
  STDMETHODIMP OnUIActivate() override {
    host_->state |= HOST_UIACTIVE;
    return S_OK;
  }
  STDMETHODIMP GetWindowContext(IOleInPlaceFrame **frame, IOleInPlaceUIWindow **ui, LPRECT pos, LPRECT clip,
                                LPOLEINPLACEFRAMEINFO info) override {
    // The interface outputs are cleared before the arguments are checked, so a failing call leaves
    // no stale pointer for the caller to release.
    if (frame) *frame = nullptr;
    if (ui) *ui = nullptr;
    if (!frame || !ui || !pos || !clip || !info) return E_POINTER;
    // Frame and UI window are made on the first call and then kept in the host. If only one
    // allocation succeeds, that one stays and the next call retries just the other.
    if (!host_->frame) host_->frame = new (std::nothrow) CComWindow(host_->ctx, host_->window, true);
    if (!host_->uiWindow) host_->uiWindow = new (std::nothrow) CComWindow(host_->ctx, host_->window, false);
    if (!host_->frame || !host_->uiWindow) return E_OUTOFMEMORY;
    // The caller gets a reference of its own; the host's pointer stays valid after the caller
    // releases it.
    host_->frame->AddRef();
    *frame = host_->frame;
    host_->uiWindow->AddRef();
    *ui = host_->uiWindow;
    GetClientRect(host_->window, pos);
    GetClientRect(host_->window, clip);
    // The table holds a single zeroed entry and is created once, then handed out again on later
    // calls. If creation fails, the handle stays null and cAccelEntries below is 0, so the two
    // fields agree.
    if (!host_->accelerators) {
      ACCEL empty = {};
      host_->accelerators = CreateAcceleratorTableW(&empty, 1);
    }
    info->cb = sizeof(OLEINPLACEFRAMEINFO);
    info->fMDIApp = FALSE;
    // The frame window reported here is the parent of the host window, not the hidden window that
    // the CComWindow frame object creates for itself.
    info->hwndFrame = GetParent(host_->window);
    info->haccel = host_->accelerators;
    info->cAccelEntries = host_->accelerators ? 1 : 0;
    return S_OK;
  }
  STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
  STDMETHODIMP OnUIDeactivate(BOOL) override {
    host_->state &= ~HOST_UIACTIVE;
    return S_OK;
  }
  STDMETHODIMP OnInPlaceDeactivate() override {
    host_->state &= ~HOST_INPLACE;
    // Dropping the reference and clearing the pointer together makes a second deactivation
    // harmless, and keeps OnInPlaceActivateEx from using a released object.
    if (host_->inPlaceObject) {
      host_->inPlaceObject->Release();
      host_->inPlaceObject = nullptr;
    }
    return S_OK;
  }
  STDMETHODIMP DiscardUndoState() override { return E_NOTIMPL; }
  STDMETHODIMP DeactivateAndUndo() override { return E_NOTIMPL; }
  STDMETHODIMP OnPosRectChange(LPCRECT) override { return E_NOTIMPL; }
  // IOleInPlaceSiteEx
  STDMETHODIMP OnInPlaceActivateEx(BOOL *, DWORD flags) override {
    // The host must learn the mode first; only then is the control given its rectangle. The same
    // rectangle serves as position and clip, so the control is not clipped any further than its
    // own area.
    host_->SetOnInPlaceActivate((flags & ACTIVATE_WINDOWLESS) != 0);
    if (host_->inPlaceObject) host_->inPlaceObject->SetObjectRects(&host_->position, &host_->position);
    return S_OK;
  }
  STDMETHODIMP OnInPlaceDeactivateEx(BOOL) override { return OnInPlaceDeactivate(); }
  STDMETHODIMP RequestUIActivate() override { return S_OK; }
  // IOleInPlaceSiteWindowless
  STDMETHODIMP CanWindowlessActivate() override { return S_OK; }
  // Answers from the host's own bit, which SetCapture below keeps in step with the calls the
  // control makes; Windows is not asked.
  STDMETHODIMP GetCapture() override { return (host_->state & HOST_CAPTURE) ? S_OK : S_FALSE; }
  STDMETHODIMP SetCapture(BOOL capture) override {
    if (capture) {
      ::SetCapture(host_->window);
      host_->state |= HOST_CAPTURE;
    } else {
      ReleaseCapture();
      host_->state &= ~HOST_CAPTURE;
    }
    return S_OK;
  }
  STDMETHODIMP GetFocus() override { return (host_->state & HOST_FOCUS) ? S_OK : S_FALSE; }
  // Only records the focus of the control for GetFocus; the keyboard focus of Windows is not moved
  // here.
  STDMETHODIMP SetFocus(BOOL focus) override {
    if (focus) host_->state |= HOST_FOCUS;
    else host_->state &= ~HOST_FOCUS;
    return S_OK;
  }
  STDMETHODIMP GetDC(LPCRECT, DWORD flags, HDC *out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only one DC can be out at a time. dcAvailable drops to 0 once a DC has been obtained and
    // goes back to 1 in ReleaseDC, so a nested request fails with E_FAIL. The host has just one
    // set of buffer fields, which a second DC would overwrite.
    if (!host_->dcAvailable) return E_FAIL;
    HDC dc = ::GetDC(host_->window);
    if (!dc) return E_FAIL;
    host_->dcAvailable = 0;
    *out = dc;
    // A control that will not draw gets the plain window DC, with neither buffer nor background
    // fill.
    if (flags & OLEDC_NODRAW) return S_OK;
    RECT client;
    GetClientRect(host_->window, &client);
    // For offscreen drawing the control receives a memory DC the size of the client area, while
    // the window DC waits in the host. A non-null windowDC is what later tells ReleaseDC to copy
    // the buffer. If the memory DC or its bitmap cannot be made, *out is still the window DC and
    // drawing goes straight to the screen.
    if (flags & OLEDC_OFFSCREEN) {
      HDC memory = CreateCompatibleDC(dc);
      HBITMAP bitmap = memory ? CreateCompatibleBitmap(dc, client.right, client.bottom) : nullptr;
      if (bitmap) {
        host_->windowDC = dc;
        host_->memoryDC = memory;
        host_->memoryBitmap = bitmap;
        // The bitmap that came with the memory DC is remembered, since it has to be selected back
        // before the new one can be deleted.
        host_->oldBitmap = static_cast<HBITMAP>(SelectObject(memory, bitmap));
        *out = memory;
      } else if (memory) {
        DeleteDC(memory);
      }
    }
    // Fills whichever DC was chosen above, so with a buffer the background goes into the buffer
    // and reaches the screen together with the drawing.
    if (flags & OLEDC_PAINTBKGND) FillRect(*out, &client, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
    return S_OK;
  }
  STDMETHODIMP ReleaseDC(HDC dc) override {
    host_->dcAvailable = 1;
    // Buffered case: the parameter dc is the memory DC, and the real window DC comes from the
    // host. The order matters: copy the picture, take the bitmap out of the DC, delete the bitmap,
    // delete the DC, and last give back the window DC.
    if (host_->windowDC) {
      RECT client;
      GetClientRect(host_->window, &client);
      BitBlt(host_->windowDC, 0, 0, client.right, client.bottom, host_->memoryDC, 0, 0, SRCCOPY);
      SelectObject(host_->memoryDC, host_->oldBitmap);
      DeleteObject(host_->memoryBitmap);
      DeleteDC(host_->memoryDC);
      ::ReleaseDC(host_->window, host_->windowDC);
      // Clearing windowDC returns the host to the unbuffered state; otherwise the next ReleaseDC
      // would copy from a deleted DC.
      host_->windowDC = host_->memoryDC = nullptr;
      host_->memoryBitmap = host_->oldBitmap = nullptr;
    } else {
      ::ReleaseDC(host_->window, dc);
    }
    return S_OK;
  }
  STDMETHODIMP InvalidateRect(LPCRECT rect, BOOL erase) override {
    ::InvalidateRect(host_->window, rect, erase);
    return S_OK;
  }
  STDMETHODIMP InvalidateRgn(HRGN region, BOOL erase) override {
    ::InvalidateRgn(host_->window, region, erase);
    return S_OK;
  }
  STDMETHODIMP ScrollRect(INT, INT, LPCRECT, LPCRECT) override { return S_OK; }
  STDMETHODIMP AdjustRect(LPRECT) override { return S_OK; }
  STDMETHODIMP OnDefWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT *result) override {
    // The result is also kept in the host, so it is not lost when the control passes no result
    // pointer.
    host_->defWindowResult = DefWindowProcW(host_->window, message, wParam, lParam);
    if (result) *result = host_->defWindowResult;
    return S_OK;
  }
};

// HIMETRIC and container units (twips-like points of 1/1440 inch) of the control site.
HRESULT TransformCoordinates(POINTL *himetric, POINTF *container, DWORD flags) {
  if (!himetric || !container) return E_POINTER;
  const bool size = (flags & XFORMCOORDS_SIZE) != 0, position = (flags & XFORMCOORDS_POSITION) != 0;
  // Exactly one of the two flags must be set: with both or neither the values are equal and the
  // call is refused.
  if (size == position) return E_INVALIDARG;
  if (flags & XFORMCOORDS_HIMETRICTOCONTAINER) {
    // An inch is 2540 HIMETRIC units and 1440 container units. So x = 1270 becomes 1270 * 1440 /
    // 2540 = 720. MulDiv rounds to the nearest integer and uses a 64-bit intermediate product, so
    // the multiplication cannot overflow.
    LONG x = MulDiv(himetric->x, 1440, 2540), y = MulDiv(himetric->y, 1440, 2540);
    // A size has no direction, so its sign is dropped: -1270 gives 720 as a size but -720 as a
    // position.
    if (size) {
      x = x < 0 ? -x : x;
      y = y < 0 ? -y : y;
    }
    container->x = static_cast<float>(x);
    container->y = static_cast<float>(y);
    return S_OK;
  }
  if (flags & XFORMCOORDS_CONTAINERTOHIMETRIC) {
    // The float loses its fraction before scaling: 719.9 is taken as 719 and gives 1268, where 720
    // gives 1270.
    LONG x = MulDiv(static_cast<LONG>(container->x), 2540, 1440), y = MulDiv(static_cast<LONG>(container->y), 2540, 1440);
    if (size) {
      x = x < 0 ? -x : x;
      y = y < 0 ? -y : y;
    }
    himetric->x = x;
    himetric->y = y;
    return S_OK;
  }
  return E_INVALIDARG;
}

class CImpIOleControlSite : public CHostSite<IOleControlSite> {
 public:
  using CHostSite::CHostSite;
  STDMETHODIMP OnControlInfoChanged() override { return S_OK; }
  STDMETHODIMP LockInPlaceActive(BOOL) override { return S_OK; }
  STDMETHODIMP GetExtendedControl(IDispatch **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // There is no extended wrapper object around the control; the caller gets the control's own
    // IDispatch, or E_NOINTERFACE while nothing is hosted.
    if (!host_->control) return E_NOINTERFACE;
    return host_->control->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(out));
  }
  STDMETHODIMP TransformCoords(POINTL *himetric, POINTF *container, DWORD flags) override {
    return TransformCoordinates(himetric, container, flags);
  }
  // S_FALSE says that the site did not use the key, which leaves it to the control.
  STDMETHODIMP TranslateAccelerator(MSG *, DWORD) override { return S_FALSE; }
  STDMETHODIMP OnFocus(BOOL) override {
    host_->state |= HOST_FOCUS;
    return S_OK;
  }
  STDMETHODIMP ShowPropertyFrame() override { return E_NOTIMPL; }
};

class CImpIOleContainer : public CHostSite<IOleContainer> {
 public:
  using CHostSite::CHostSite;
  STDMETHODIMP ParseDisplayName(IBindCtx *, LPOLESTR, ULONG *, IMoniker **) override { return E_NOTIMPL; }
  STDMETHODIMP EnumObjects(DWORD, IEnumUnknown **out) override {
    if (!out) return E_POINTER;
    *out = NewEnumUnknown(&host_->control, host_->control ? 1 : 0);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP LockContainer(BOOL lock) override {
    if (lock) host_->state |= HOST_LOCKED;
    else host_->state &= ~HOST_LOCKED;
    return S_OK;
  }
};

class CImpIAdviseSink : public CHostSite<IAdviseSink> {
 public:
  using CHostSite::CHostSite;
  STDMETHODIMP_(void) OnDataChange(FORMATETC *, STGMEDIUM *) override {}
  STDMETHODIMP_(void) OnViewChange(DWORD, LONG) override {}
  STDMETHODIMP_(void) OnRename(IMoniker *) override {}
  STDMETHODIMP_(void) OnSave() override {}
  STDMETHODIMP_(void) OnClose() override {}
};

class CImpIServiceProvider : public CHostSite<IServiceProvider> {
 public:
  using CHostSite::CHostSite;
  STDMETHODIMP QueryService(REFGUID service, REFIID riid, void **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The security manager is the one service offered. The host's QueryInterface then finds the
    // site for it, so asking for a different riid under this service is answered by the host too.
    if (service != IID_IInternetSecurityManager) return E_NOINTERFACE;
    return host_->QueryInterface(riid, out);
  }
};

// Takes a decision of its own only in ProcessUrlAction. INET_E_DEFAULT_ACTION, returned elsewhere,
// hands the question to the system's default security manager, so the user's zone settings go on
// applying.
class CImpIInternetSecurityManager : public CHostSite<IInternetSecurityManager> {
 public:
  using CHostSite::CHostSite;
  STDMETHODIMP SetSecuritySite(IInternetSecurityMgrSite *) override { return INET_E_DEFAULT_ACTION; }
  STDMETHODIMP GetSecuritySite(IInternetSecurityMgrSite **) override { return INET_E_DEFAULT_ACTION; }
  STDMETHODIMP MapUrlToZone(LPCWSTR, DWORD *, DWORD) override { return INET_E_DEFAULT_ACTION; }
  STDMETHODIMP GetSecurityId(LPCWSTR, BYTE *, DWORD *, DWORD_PTR) override { return INET_E_DEFAULT_ACTION; }
  STDMETHODIMP ProcessUrlAction(LPCWSTR, DWORD action, BYTE *policy, DWORD size, BYTE *, DWORD, DWORD, DWORD) override {
    if (!policy) return E_POINTER;
    // The permission is read on each call, so setting or clearing HOST_SCRIPTS affects the next
    // question the page asks. Without the bit the default manager decides, which is not the same
    // as forbidding scripts.
    if (!(host_->state & HOST_SCRIPTS)) return INET_E_DEFAULT_ACTION;
    // HOST_SCRIPTS covers these two actions only. Adding others here would widen what a hosted
    // page may do without asking the zone settings.
    if (action != URLACTION_SCRIPT_RUN && action != URLACTION_SCRIPT_JAVA_USE) return INET_E_DEFAULT_ACTION;
    if (size < sizeof(DWORD)) return S_FALSE;
    *reinterpret_cast<DWORD *>(policy) = URLPOLICY_ALLOW;
    return S_OK;
  }
  STDMETHODIMP QueryCustomPolicy(LPCWSTR, REFGUID, BYTE **, DWORD *, BYTE *, DWORD, DWORD) override {
    return INET_E_DEFAULT_ACTION;
  }
  STDMETHODIMP SetZoneMapping(DWORD, LPCWSTR, DWORD) override { return INET_E_DEFAULT_ACTION; }
  STDMETHODIMP GetZoneMappings(DWORD, IEnumString **, DWORD) override { return INET_E_DEFAULT_ACTION; }
};

class CImpIDocHostUIHandler : public CHostSite<IDocHostUIHandler> {
 public:
  using CHostSite::CHostSite;
  STDMETHODIMP ShowContextMenu(DWORD, POINT *, IUnknown *, IDispatch *) override {
    // The meaning is reversed from what one might expect: S_OK tells the browser that the host has
    // dealt with the menu, so none appears, while S_FALSE lets the browser show its own.
    return (host_->state & HOST_CONTEXT_MENU) ? S_FALSE : S_OK;
  }
  STDMETHODIMP GetHostInfo(DOCHOSTUIINFO *info) override {
    if (!info) return E_POINTER;
    // These flags are the ones window.external changes through CExternalDisp, so a page sees its
    // own settings when it asks again.
    info->dwFlags = host_->docHostFlags;
    info->dwDoubleClick = host_->doubleClick;
    return S_OK;
  }
  STDMETHODIMP ShowUI(DWORD, IOleInPlaceActiveObject *, IOleCommandTarget *, IOleInPlaceFrame *, IOleInPlaceUIWindow *) override {
    return S_OK;
  }
  STDMETHODIMP HideUI() override { return S_OK; }
  STDMETHODIMP UpdateUI() override { return S_OK; }
  STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }
  STDMETHODIMP OnDocWindowActivate(BOOL) override { return S_OK; }
  STDMETHODIMP OnFrameWindowActivate(BOOL) override { return S_OK; }
  STDMETHODIMP ResizeBorder(LPCRECT, IOleInPlaceUIWindow *, BOOL) override { return S_OK; }
  STDMETHODIMP TranslateAccelerator(LPMSG, const GUID *, DWORD) override { return S_FALSE; }
  STDMETHODIMP GetOptionKeyPath(LPOLESTR *path, DWORD) override {
    if (!path) return E_POINTER;
    *path = nullptr;
    return S_FALSE;
  }
  STDMETHODIMP GetDropTarget(IDropTarget *, IDropTarget **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetExternal(IDispatch **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The object is made on the first request and its initial reference stays with the host field.
    // The AddRef below is the caller's, so the page may release its pointer without destroying the
    // host's.
    if (!host_->external) host_->external = NewExternalDisp(host_);
    if (!host_->external) return E_NOINTERFACE;
    host_->external->AddRef();
    *out = host_->external;
    return S_OK;
  }
  STDMETHODIMP TranslateUrl(DWORD, LPWSTR, LPWSTR *out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return S_FALSE;
  }
  STDMETHODIMP FilterDataObject(IDataObject *, IDataObject **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return S_FALSE;
  }
};

HRESULT AmbientFont(CComHost *host, VARIANT *result) {
  // The OLE font is built once from the host's GDI font and cached in the host. Whoever changes
  // host->font must also release and clear fontDisp, or controls keep getting the old font.
  if (!host->fontDisp) {
    LOGFONTA lf = {};
    if (!GetObjectA(host->font, sizeof lf, &lf)) return E_FAIL;
    HDC dc = GetDC(host->window);
    if (!dc) return HRESULT_FROM_WIN32(GetLastError());
    const int perInch = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(host->window, dc);
    wchar_t face[LF_FACESIZE] = {};
    MultiByteToWideChar(CP_ACP, 0, lf.lfFaceName, -1, face, LF_FACESIZE);
    FONTDESC desc = {};
    desc.cbSizeofstruct = sizeof desc;
    desc.lpstrName = face;
    // Converts pixels to points, scaled by 10000 as the CY type requires; 720000 is 72 points per
    // inch times 10000. A height of -16 at 96 pixels per inch gives 16 * 720000 / 96 = 120000,
    // which is 12 points. The sign is dropped because GDI uses it only to tell character height
    // from cell height, and the 64-bit product cannot overflow.
    desc.cySize.int64 = (lf.lfHeight < 0 ? -int64_t(lf.lfHeight) : int64_t(lf.lfHeight)) * 720000 / (perInch > 0 ? perInch : 96);
    desc.sWeight = static_cast<SHORT>(lf.lfWeight);
    desc.sCharset = lf.lfCharSet;
    desc.fItalic = lf.lfItalic != 0;
    desc.fUnderline = lf.lfUnderline != 0;
    desc.fStrikethrough = lf.lfStrikeOut != 0;
    HRESULT hr = OleCreateFontIndirect(&desc, IID_IFontDisp, reinterpret_cast<void **>(&host->fontDisp));
    if (FAILED(hr)) return hr;
  }
  // The reference added here belongs to the VARIANT and goes when the caller clears it; the cached
  // one remains with the host.
  host->fontDisp->AddRef();
  result->vt = VT_DISPATCH;
  result->pdispVal = host->fontDisp;
  return S_OK;
}

// The IDispatch through which a control reads the ambient properties of its container. Names are
// not resolved: a control asks with the fixed DISPID_AMBIENT_ numbers.
class CImpIAmbientDispatch : public CHostSite<IDispatch> {
 public:
  using CHostSite::CHostSite;
  STDMETHODIMP GetTypeInfoCount(UINT *) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS *, VARIANT *result, EXCEPINFO *, UINT *) override {
    if (riid != IID_NULL) return E_INVALIDARG;
    // With no result pointer the answer goes to scratch_, so the cases below can write without a
    // null check. VariantClear frees the previous content, so a caller's VARIANT must be
    // initialised before the call.
    if (!result) result = &scratch_;
    VariantClear(result);
    if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
    auto boolean = [result](bool on) {
      result->vt = VT_BOOL;
      result->boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    };
    switch (id) {
      case DISPID_AMBIENT_BACKCOLOR:
      case DISPID_AMBIENT_FORECOLOR:
        result->vt = VT_I4;
        result->lVal = static_cast<LONG>(id == DISPID_AMBIENT_BACKCOLOR ? host_->backColor : host_->foreColor);
        return S_OK;
      case DISPID_AMBIENT_FONT: return AmbientFont(host_, result);
      case DISPID_AMBIENT_LOCALEID:
        result->vt = VT_UI4;
        result->ulVal = host_->localeId;
        return S_OK;
      case DISPID_AMBIENT_MESSAGEREFLECT: return boolean(host_->messageReflect != 0);
      case DISPID_AMBIENT_USERMODE: return boolean(true);
      case DISPID_AMBIENT_DISPLAYASDEFAULT: return boolean(false);
      case DISPID_AMBIENT_SUPPORTSMNEMONICS:
      case -8001: return boolean(true);
      // An unlisted id succeeds with VARIANT_FALSE, so a new ambient property of another type
      // needs its own case above.
      default: return boolean(false);
    }
  }
  // scratch_ may still hold a reference to the ambient font from the last call without a result
  // pointer.
  ~CImpIAmbientDispatch() override { VariantClear(&scratch_); }

 private:
  VARIANT scratch_ = {};
};

// window.external of a hosted page: five VT_BOOL properties over the host's UI flags.
class CExternalDisp final : public IDispatch {
 public:
  // Matches the initial refs_ of 1: each reference on this object, the first included, is paired
  // with one on the host.
  explicit CExternalDisp(CComHost *host) : host_(host) { host_->AddRef(); }
  STDMETHODIMP QueryInterface(REFIID riid, void **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDispatch) return E_NOINTERFACE;
    *out = static_cast<IDispatch *>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    host_->AddRef();
    return ++refs_;
  }
  STDMETHODIMP_(ULONG) Release() override {
    // The host pointer is copied because host_ cannot be read after delete this. The host is
    // released last, as that may destroy it.
    CComHost *host = host_;
    const ULONG n = --refs_;
    if (n == 0) delete this;
    host->Release();
    return n;
  }
  STDMETHODIMP GetTypeInfoCount(UINT *n) override {
    if (!n) return E_POINTER;
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR *names, UINT count, LCID, DISPID *ids) override {
    if (!names || !ids) return E_POINTER;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; i++) {
      ids[i] = DISPID_UNKNOWN;
      // The id of a property is its index in kNames, compared without regard to case: "ScrollAble"
      // gives 0 and "InPlaceNavigation" gives 4. Only names[0] can be a member; further names
      // would be argument names, which these properties lack, so they give DISPID_UNKNOWN and the
      // call reports DISP_E_UNKNOWNNAME.
      for (DISPID k = 0; k < DISPID(std::size(kNames)); k++)
        if (i == 0 && _wcsicmp(names[i], kNames[k]) == 0) ids[i] = k;
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS *params, VARIANT *result, EXCEPINFO *, UINT *) override {
    if (id < 0 || id >= DISPID(std::size(kNames))) return DISP_E_MEMBERNOTFOUND;
    if (flags & DISPATCH_PROPERTYPUT) {
      if (!params || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
      VARIANT v;
      VariantInit(&v);
      // Scripts may pass numbers or strings; the conversion turns 5 into VARIANT_TRUE (-1) and 0
      // into VARIANT_FALSE, the values Put compares with.
      if (FAILED(VariantChangeType(&v, &params->rgvarg[0], 0, VT_BOOL))) return DISP_E_TYPEMISMATCH;
      Put(id, v.boolVal);
      // Property 1, the context menu, is a state bit that ShowContextMenu reads each time, so no
      // notice is needed. The others live in docHostFlags, which the page fetches through
      // GetHostInfo; DISPID_UNKNOWN tells it that more than one property may have changed.
      if (id != 1) host_->AmbientPropertyChanged(DISPID_UNKNOWN);
      return S_OK;
    }
    // A method call is treated as a read, because some script engines set both flags for a plain
    // property access.
    if (!(flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))) return DISP_E_MEMBERNOTFOUND;
    if (result) {
      VariantClear(result);
      result->vt = VT_BOOL;
      result->boolVal = Get(id) ? VARIANT_TRUE : VARIANT_FALSE;
    }
    return S_OK;
  }

 private:
  // The order is the numbering: Get, Put and the test for id 1 in Invoke rely on these positions,
  // so new names belong at the end with a case in both switches.
  static constexpr const wchar_t *kNames[] = {L"scrollable", L"contextmenu", L"flatscrollbars", L"threedborder",
                                              L"inplacenavigation"};
  bool Get(DISPID id) const {
    const DWORD f = host_->docHostFlags;
    switch (id) {
      // Scrolling and the 3D border are stored as "off" bits, so Get and Put both invert them.
      // Setting scrollable to true clears DOCHOSTUIFLAG_SCROLL_NO, and reading it then finds the
      // bit missing and answers true.
      case 0: return !(f & DOCHOSTUIFLAG_SCROLL_NO);
      case 1: return (host_->state & HOST_CONTEXT_MENU) != 0;
      case 2: return (f & DOCHOSTUIFLAG_FLAT_SCROLLBAR) != 0;
      case 3: return !(f & DOCHOSTUIFLAG_NO3DBORDER);
      default: return (f & DOCHOSTUIFLAG_ENABLE_INPLACE_NAVIGATION) != 0;
    }
  }
  void Put(DISPID id, VARIANT_BOOL value) {
    // A reference, so that the lambda below changes the host's flags and not a copy.
    DWORD &f = host_->docHostFlags;
    auto set = [&f](DWORD bit, bool on) { f = on ? (f | bit) : (f & ~bit); };
    switch (id) {
      case 0: set(DOCHOSTUIFLAG_SCROLL_NO, value != VARIANT_TRUE); break;
      case 1:
        if (value == VARIANT_TRUE) host_->state |= HOST_CONTEXT_MENU;
        else host_->state &= ~HOST_CONTEXT_MENU;
        break;
      case 2: set(DOCHOSTUIFLAG_FLAT_SCROLLBAR, value != 0); break;
      case 3: set(DOCHOSTUIFLAG_NO3DBORDER, value != VARIANT_TRUE); break;
      default: set(DOCHOSTUIFLAG_ENABLE_INPLACE_NAVIGATION, value != 0); break;
    }
  }
  CComHost *host_;
  LONG refs_ = 1;
};

// Enumerator over an array it owns, running from begin_ up to but not including end_, with one
// reference held on each non-null entry. at_ is the next entry to hand out.
class CImpIEnumUnknown final : public IEnumUnknown {
 public:
  CImpIEnumUnknown(IUnknown **begin, IUnknown **end) : begin_(begin), end_(end), at_(begin) {}
  ~CImpIEnumUnknown() {
    for (IUnknown **p = begin_; p != end_; p++)
      if (*p) (*p)->Release();
    delete[] begin_;
  }
  STDMETHODIMP QueryInterface(REFIID riid, void **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid != IID_IUnknown && riid != IID_IEnumUnknown) return E_NOINTERFACE;
    *out = static_cast<IEnumUnknown *>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP Next(ULONG count, IUnknown **out, ULONG *fetched) override {
    if (fetched) *fetched = 0;
    if (count == 0) return E_INVALIDARG;
    // The fetched count may be left out only when a single element is requested, since then the
    // return code alone tells whether it arrived.
    if (!out || (count != 1 && !fetched)) return E_POINTER;
    if (!begin_) return E_FAIL;
    // With fewer elements left than requested, nothing is handed out and the position stays. At
    // the end the difference is 0, so a request for one gives S_FALSE.
    if (static_cast<ULONG>(end_ - at_) < count) return S_FALSE;
    *out = *at_;
    // The array keeps its own reference; this one is for the caller to release.
    if (*out) (*out)->AddRef();
    if (fetched) *fetched = 1;
    at_++;
    return S_OK;
  }
  STDMETHODIMP Skip(ULONG count) override {
    if (count == 0) return E_INVALIDARG;
    ULONG skipped = 0;
    // Stops at the end instead of running past it: with three elements and the position on the
    // second, Skip(5) moves two steps and answers S_FALSE.
    while (skipped < count && at_ != end_) {
      at_++;
      skipped++;
    }
    return skipped == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    at_ = begin_;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumUnknown **out) override {
    if (!out) return E_POINTER;
    *out = NewEnumUnknown(begin_, static_cast<size_t>(end_ - begin_));
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  IUnknown **begin_, **end_, **at_;
  LONG refs_ = 1;
};


// Window procedure of the hidden windows that CComWindow hands to controls. Its user data holds
// the host window's handle, so that activation can be passed on there.
LRESULT CALLBACK HiddenWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE:
      // The creation parameter is the host window given to CreateWindowExW in
      // CComWindow::GetWindow. The message must still reach DefWindowProcW, since a zero answer to
      // WM_NCCREATE would cancel the creation.
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW *>(lParam)->lpCreateParams));
      break;
    case WM_ACTIVATE:
      // The low word is zero on deactivation; the high word only tells whether the window is
      // minimised. The host may already be destroyed, hence the IsWindow test.
      if (LOWORD(wParam)) {
        HWND host = reinterpret_cast<HWND>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (IsWindow(host)) SetFocus(host);
      }
      break;
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    default: break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

constexpr const wchar_t *kHiddenClass = L"HappyActiveXcontrol";

bool RegisterHiddenClass() {
  WNDCLASSW wc = {};
  // Registering the same class name twice fails, so an existing registration counts as success and
  // the function can be called before each window creation.
  if (GetClassInfoW(LibraryInstance(), kHiddenClass, &wc)) return true;
  wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = HiddenWindowProc;
  wc.hInstance = LibraryInstance();
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kHiddenClass;
  return RegisterClassW(&wc) != 0;
}

}  // namespace

CComWindow::~CComWindow() {
  if (active_) active_->Release();
  // Windows lets only the creating thread destroy a window, so the last Release must come on the
  // thread that first called GetWindow.
  if (own_) DestroyWindow(own_);
}

STDMETHODIMP CComWindow::QueryInterface(REFIID riid, void **out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // One class plays both roles. The object made as the UI window has frame_ false and refuses
  // IOleInPlaceFrame, though it has the same methods. A single pointer suits the four interfaces
  // because they form one line of inheritance.
  if (riid == IID_IUnknown || riid == IID_IOleWindow || riid == IID_IOleInPlaceUIWindow ||
      (frame_ && riid == IID_IOleInPlaceFrame)) {
    *out = static_cast<IOleInPlaceFrame *>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CComWindow::Release() {
  const ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

STDMETHODIMP CComWindow::GetWindow(HWND *out) {
  if (!out) return E_POINTER;
  // The window is created on the first request and then reused. If registration or creation fails,
  // own_ stays null, the caller gets null with E_FAIL, and a later call tries again.
  if (!own_ && RegisterHiddenClass())
    own_ = CreateWindowExW(0, kHiddenClass, frame_ ? L"QOR Frame Window" : L"QOR UI Window", 0xCF0000, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, LibraryInstance(), hostWindow_);
  *out = own_;
  return own_ ? S_OK : E_FAIL;
}

STDMETHODIMP CComWindow::SetActiveObject(IOleInPlaceActiveObject *object, LPCOLESTR) {
  // The new object is referenced before the old one is released, so passing the object already
  // stored cannot destroy it in between. Null simply clears the entry.
  if (object) object->AddRef();
  if (active_) active_->Release();
  active_ = object;
  return S_OK;
}

// Maps an interface id to the site that implements it; SITE_KINDS means that no site does.
// IID_IDispatch leads to the ambient properties, not to the hosted control's own dispatch
// interface.
HostSiteKind SiteKindOf(REFIID riid) {
  if (riid == IID_IOleClientSite) return SITE_CLIENT;
  if (riid == IID_IOleWindow || riid == IID_IOleInPlaceSite || riid == IID_IOleInPlaceSiteEx ||
      riid == IID_IOleInPlaceSiteWindowless)
    return SITE_INPLACE;
  if (riid == IID_IOleContainer) return SITE_CONTAINER;
  if (riid == IID_IOleControlSite) return SITE_CONTROL;
  if (riid == IID_IAdviseSink) return SITE_ADVISE;
  if (riid == IID_IServiceProvider) return SITE_SERVICES;
  if (riid == IID_IInternetSecurityManager) return SITE_SECURITY;
  if (riid == IID_IDocHostUIHandler) return SITE_UI_HANDLER;
  if (riid == IID_IDispatch) return SITE_AMBIENT;
  return SITE_KINDS;
}

// Makes the site for a kind from SiteKindOf, so a new kind needs an entry in both. Null means
// either no memory or an unknown kind. The new site has a count of 0 and must be kept by the
// caller.
HostSiteBase *NewHostSite(CComHost *host, HostSiteKind kind) {
  switch (kind) {
    case SITE_CLIENT: return new (std::nothrow) CImpIOleClientSite(host);
    case SITE_INPLACE: return new (std::nothrow) CImpIOleInPlaceSiteWindowless(host);
    case SITE_CONTAINER: return new (std::nothrow) CImpIOleContainer(host);
    case SITE_CONTROL: return new (std::nothrow) CImpIOleControlSite(host);
    case SITE_ADVISE: return new (std::nothrow) CImpIAdviseSink(host);
    case SITE_SERVICES: return new (std::nothrow) CImpIServiceProvider(host);
    case SITE_SECURITY: return new (std::nothrow) CImpIInternetSecurityManager(host);
    case SITE_UI_HANDLER: return new (std::nothrow) CImpIDocHostUIHandler(host);
    case SITE_AMBIENT: return new (std::nothrow) CImpIAmbientDispatch(host);
    default: return nullptr;
  }
}

IDispatch *NewExternalDisp(CComHost *host) { return new (std::nothrow) CExternalDisp(host); }

IEnumUnknown *NewEnumUnknown(IUnknown *const *objects, size_t count) {
  // An empty list still gets one slot, so begin_ is not null and Next answers S_FALSE for the end
  // instead of E_FAIL.
  auto *array = new (std::nothrow) IUnknown *[count ? count : 1];
  if (!array) return nullptr;
  for (size_t i = 0; i < count; i++) {
    array[i] = objects[i];
    // The enumerator needs references of its own, because the caller's array may change or go away
    // while it is in use. Null entries are kept as they are.
    if (array[i]) array[i]->AddRef();
  }
  auto *e = new (std::nothrow) CImpIEnumUnknown(array, array + count);
  // Until the enumerator exists nobody else owns the array, so the references taken above have to
  // be given back here before null is returned.
  if (!e) {
    for (size_t i = 0; i < count; i++)
      if (array[i]) array[i]->Release();
    delete[] array;
  }
  return e;
}
