// The host object of a "QorComWin" window and its site objects: what the hosted control sees of
// its container. Used by com/control_host.cpp and com/control_host_sites.cpp only.
#pragma once
#include "com/control_host.h"
#include <docobj.h>
#include <mshtmhst.h>
#include <urlmon.h>

class CComHost;

// The site objects, one of each kind per host, made on first request.
enum HostSiteKind {
  SITE_CLIENT, SITE_INPLACE, SITE_CONTAINER, SITE_CONTROL, SITE_ADVISE, SITE_SERVICES, SITE_SECURITY,
  SITE_UI_HANDLER, SITE_AMBIENT, SITE_KINDS
};
// What the host keeps of a site object: freed by the host's destructor whatever its count.
class HostSiteBase {
 public:
  virtual ~HostSiteBase() = default;
  // The interface pointer of this site for riid (no reference added).
  virtual void *Cast(REFIID riid) = 0;
};
// The kind of site that answers riid, or SITE_KINDS for none.
HostSiteKind SiteKindOf(REFIID riid);
// A new site object of the kind for the host; null when memory fails.
HostSiteBase *NewHostSite(CComHost *host, HostSiteKind kind);

// The hidden windows that stand for the in-place frame and UI window of the container.
class CComWindow : public IOleInPlaceFrame {
 public:
  CComWindow(BDS *ctx, HWND host, bool frame) : ctx_(ctx), hostWindow_(host), frame_(frame) {}
  virtual ~CComWindow();
  STDMETHODIMP QueryInterface(REFIID riid, void **out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP GetWindow(HWND *out) override;
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return S_OK; }
  STDMETHODIMP GetBorder(LPRECT) override { return S_OK; }
  STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
  STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
  STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject *object, LPCOLESTR) override;
  STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return S_OK; }
  STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  STDMETHODIMP RemoveMenus(HMENU) override { return S_OK; }
  STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
  STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }
  STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }
  IOleInPlaceActiveObject *ActiveObject() const { return active_; }

 private:
  IOleInPlaceActiveObject *active_ = nullptr;
  BDS *ctx_;
  HWND hostWindow_, own_ = nullptr;
  bool frame_;
  LONG refs_ = 1;
};

// State flags of the host.
enum : uint32_t {
  HOST_CONTEXT_MENU = 0x1,
  HOST_SCRIPTS = 0x4,
  HOST_INPLACE = 0x8,
  HOST_UIACTIVE = 0x10,
  HOST_WINDOWLESS = 0x40,
  HOST_CAPTURE = 0x80,
  HOST_FOCUS = 0x100,
  HOST_TEARDOWN = 0x200,
  HOST_LOCKED = 0x400,
  HOST_NAVIGATED = 0x800,
};

class CComHost : public IUnknown {
 public:
  explicit CComHost(BDS *ctx);
  virtual ~CComHost();
  STDMETHODIMP QueryInterface(REFIID riid, void **out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override;
  // The interface asked for, no reference added; E_NOINTERFACE, E_OUTOFMEMORY.
  HRESULT GetInterface(REFIID riid, void **out);

  HRESULT CreateControl(const wchar_t *name, HWND window, IStream *stream, const char *licenceKey);
  HRESULT CreateControlObject(const wchar_t *name, bool *web, bool *html, const char *licenceKey);
  void DestroyControl();
  HRESULT AmbientPropertyChanged(DISPID id);
  // The object value of the control's dispatch, made once: 1, or 0 with an error number.
  int MakeControlObject();
  // An object value of a dispatch in out: 1, or 0 with an error number (1491 for memory).
  static int MakeControlDispatchObject(BDS *ctx, IDispatch *dispatch, resultants *out, const char *label);
  LRESULT WindowMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // The control's dispatch of the object value (null before MakeControlObject), no reference.
  IDispatch *ControlDispatch() const;

  // Read and changed by the site objects.
  BDS *ctx;
  IOleClientSite *ClientSite();
  HWND window = nullptr;
  RECT position = {};
  SIZE pixels = {}, himetric = {};
  HACCEL accelerators = nullptr;
  COLORREF backColor, foreColor;
  LCID localeId = 0x400;
  int messageReflect = 1;
  HFONT font;
  IFontDisp *fontDisp = nullptr;
  DWORD miscStatus = 0;
  DWORD docHostFlags = DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_ENABLE_INPLACE_NAVIGATION;
  DWORD doubleClick = 0;
  uint32_t state = HOST_CONTEXT_MENU;
  IUnknown *control = nullptr;
  IOleObject *oleObject = nullptr;
  IViewObject *viewObject = nullptr;
  int viewLevel = 0;
  IOleInPlaceObject *inPlaceObject = nullptr;   // or an IOleInPlaceObjectWindowless (windowless)
  CComWindow *frame = nullptr, *uiWindow = nullptr;
  resultants objectValue = {};                  // type 0 until made
  IDispatch *external = nullptr;                // the CExternalDisp, one reference
  DWORD adviseCookie = 0;
  // The in-place site's DC bookkeeping.
  HDC windowDC = nullptr, memoryDC = nullptr;
  HBITMAP memoryBitmap = nullptr, oldBitmap = nullptr;
  int dcAvailable = 1;
  LRESULT defWindowResult = 0;

  IOleInPlaceObjectWindowless *Windowless() const {
    return (state & HOST_WINDOWLESS) ? static_cast<IOleInPlaceObjectWindowless *>(inPlaceObject) : nullptr;
  }
  void UpdateSize(int width, int height);
  void Focus();
  void SetOnInPlaceActivate(bool windowless);

 private:
  void Paint();
  bool Reflect(UINT message, WPARAM wParam, LPARAM lParam, LRESULT *answer);
  bool WindowlessMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT *answer);

  LONG refs_ = 1;
  HostSiteBase *sites_[SITE_KINDS] = {};
};

// The object window.external of a hosted page is; one reference. Null when memory fails.
IDispatch *NewExternalDisp(CComHost *host);
// An enumerator over one object (a new reference); null when memory fails.
IEnumUnknown *NewEnumUnknown(IUnknown *const *objects, size_t count);
