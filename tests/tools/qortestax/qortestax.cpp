// A small windowed ActiveX control for the control-hosting tests: it goes in-place active in a
// window of its own, answers a few members through IDispatch (no type library), counts the keys its
// container forwards, and fires Clicked through a connection point when clicked.
#include "tests/tools/qortestax/qortestax.h"
#include <ole2.h>
#include <ocidl.h>
#include <olectl.h>
#include <string>

namespace {

// Controls alive, counted by their constructor and destructor. The two factories are static
// objects and do not count.
LONG g_live = 0;
LONG g_locks = 0;
// Set when the DLL is attached; the window class, the windows and the path for the registry need
// it.
HINSTANCE g_module = nullptr;
constexpr const wchar_t *kWindowClass = L"QorTestAxWindow";
// Posted by the Later member and handled in WindowProc, so an event can fire from the message loop
// after Invoke has returned.
constexpr UINT kLaterMessage = WM_APP + 1;

// The coclass type information with the event interface as its default source, made in memory
// once (never saved); null when the system cannot make it.
ITypeInfo *ClassInfo() {
  // Holds one reference for as long as the module is loaded. A failed attempt leaves it null, and
  // the next call tries again.
  static ITypeInfo *made = nullptr;
  if (made) return made;
  ITypeLib *stdole = nullptr;
  ITypeInfo *dispatch = nullptr;
  // The event interface has to be based on IDispatch, whose description comes from the system's
  // standard OLE type library.
  if (FAILED(LoadRegTypeLib(IID_StdOle, 2, 0, 0, &stdole))) return nullptr;
  HRESULT hr = stdole->GetTypeInfoOfGuid(IID_IDispatch, &dispatch);
  stdole->Release();
  if (FAILED(hr)) return nullptr;
  wchar_t path[MAX_PATH + 32];
  DWORD n = GetTempPathW(MAX_PATH, path);
  // GetTempPathW answers the length it needs when the buffer is too short, so a result of MAX_PATH
  // or more is no usable offset, and the name is then written at the start. The 32 extra
  // characters leave room for it. CreateTypeLib2 wants a name, but no file appears without a save.
  lstrcpyW(path + (n < MAX_PATH ? n : 0), L"qortestax_unsaved.tlb");
  ICreateTypeLib2 *lib = nullptr;
  ICreateTypeInfo *events = nullptr, *coclass = nullptr;
  ITypeInfo *eventInfo = nullptr;
  // From here on the first failure sticks in hr and skips the remaining steps, so that control
  // still reaches the releases at the end.
  hr = CreateTypeLib2(SYS_WIN64, path, &lib);
  if (SUCCEEDED(hr)) hr = lib->SetGuid(LIBID_QorTestAx);
  if (SUCCEEDED(hr)) hr = lib->SetLcid(LOCALE_NEUTRAL);
  if (SUCCEEDED(hr)) hr = lib->CreateTypeInfo(const_cast<LPOLESTR>(L"_DQorTestAxEvents"), TKIND_DISPATCH, &events);
  HREFTYPE ref = 0;
  if (SUCCEEDED(hr)) hr = events->SetGuid(DIID_QorTestAxEvents);
  if (SUCCEEDED(hr)) hr = events->SetTypeFlags(TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FHIDDEN);
  // The reference number is valid inside this type description alone; AddImplType then makes
  // IDispatch the base.
  if (SUCCEEDED(hr)) hr = events->AddRefTypeInfo(dispatch, &ref);
  if (SUCCEEDED(hr)) hr = events->AddImplType(0, ref);
  // The by-reference parameter of Query points at this description, so it has to live until the
  // functions have been added.
  TYPEDESC boolean = {};
  boolean.vt = VT_BOOL;
  // One row for each event: names begins with the event itself, followed by its two parameters,
  // which is the order SetFuncAndParamNames expects.
  struct Event {
    const wchar_t *name;
    DISPID id;
    VARTYPE result;
    ELEMDESC params[2];
    const wchar_t *names[3];
  } table[2] = {
      {L"Clicked", QTAX_DISPID_CLICKED, VT_VOID, {}, {L"Clicked", L"x", L"y"}},
      {L"Query", QTAX_DISPID_QUERY, VT_VARIANT, {}, {L"Query", L"text", L"cancel"}},
  };
  table[0].params[0].tdesc.vt = VT_I4;
  table[0].params[1].tdesc.vt = VT_I4;
  table[0].params[0].paramdesc.wParamFlags = table[0].params[1].paramdesc.wParamFlags = PARAMFLAG_FIN;
  table[1].params[0].tdesc.vt = VT_BSTR;
  table[1].params[0].paramdesc.wParamFlags = PARAMFLAG_FIN;
  // A pointer to a boolean marked both in and out lets the sink write cancel back. It matches the
  // VT_BYREF argument that FireQuery passes.
  table[1].params[1].tdesc.vt = VT_PTR;
  table[1].params[1].tdesc.lptdesc = &boolean;
  table[1].params[1].paramdesc.wParamFlags = PARAMFLAG_FIN | PARAMFLAG_FOUT;
  for (UINT i = 0; SUCCEEDED(hr) && i < 2; i++) {
    FUNCDESC fd = {};
    fd.memid = table[i].id;
    fd.funckind = FUNC_DISPATCH;
    fd.invkind = INVOKE_FUNC;
    fd.callconv = CC_STDCALL;
    fd.cParams = 2;
    fd.lprgelemdescParam = table[i].params;
    fd.elemdescFunc.tdesc.vt = table[i].result;
    hr = events->AddFuncDesc(i, &fd);
    // Three names: the function and its two parameters.
    if (SUCCEEDED(hr)) hr = events->SetFuncAndParamNames(i, const_cast<LPOLESTR *>(table[i].names), 3);
  }
  // The layout is fixed before the description is read through ITypeInfo, the form in which the
  // coclass takes it in.
  if (SUCCEEDED(hr)) hr = events->LayOut();
  if (SUCCEEDED(hr)) hr = events->QueryInterface(IID_ITypeInfo, reinterpret_cast<void **>(&eventInfo));
  if (SUCCEEDED(hr)) hr = lib->CreateTypeInfo(const_cast<LPOLESTR>(L"QorTestAxControl"), TKIND_COCLASS, &coclass);
  if (SUCCEEDED(hr)) hr = coclass->SetGuid(CLSID_QorTestAx);
  if (SUCCEEDED(hr)) hr = coclass->AddRefTypeInfo(eventInfo, &ref);
  if (SUCCEEDED(hr)) hr = coclass->AddImplType(0, ref);
  // Source means that the control calls this interface and does not implement it. Default lets a
  // container find the events without knowing their id.
  if (SUCCEEDED(hr)) hr = coclass->SetImplTypeFlags(0, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
  if (SUCCEEDED(hr)) hr = coclass->LayOut();
  // The last step of the chain, so the static pointer is set only for a complete description.
  if (SUCCEEDED(hr)) coclass->QueryInterface(IID_ITypeInfo, reinterpret_cast<void **>(&made));
  // Drops the helper objects on success and failure alike; those not reached are still null. The
  // result keeps the reference it got from QueryInterface.
  for (IUnknown *p : {static_cast<IUnknown *>(eventInfo), static_cast<IUnknown *>(events), static_cast<IUnknown *>(coclass),
                      static_cast<IUnknown *>(lib), static_cast<IUnknown *>(dispatch)})
    if (p) p->Release();
  return made;
}

class Control;

// The one connection point, for the event interface; any number of sinks.
class Point : public IConnectionPoint {
 public:
  // The owner is held without a reference. The point is a member of the control and shares its
  // count, so a reference here would keep the control alive for good.
  explicit Point(Control *owner) : owner_(owner) {}
  STDMETHODIMP QueryInterface(REFIID riid, void **out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP GetConnectionInterface(IID *iid) override {
    if (!iid) return E_POINTER;
    *iid = DIID_QorTestAxEvents;
    return S_OK;
  }
  STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer **out) override;
  // Takes the first free slot of eight; a further sink gets CONNECT_E_ADVISELIMIT. The cookie is
  // the slot number plus one, which leaves 0 invalid: two sinks get 1 and 2, and after Unadvise(1)
  // the next one gets 1 again. A sink must offer IDispatch, and the reference from QueryInterface
  // stays in the slot until Unadvise or DropAll.
  STDMETHODIMP Advise(IUnknown *sink, DWORD *cookie) override {
    if (!sink || !cookie) return E_POINTER;
    for (DWORD i = 0; i < kSlots; i++)
      if (!sinks_[i]) {
        if (FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&sinks_[i])))) return CONNECT_E_CANNOTCONNECT;
        *cookie = i + 1;
        return S_OK;
      }
    return CONNECT_E_ADVISELIMIT;
  }
  STDMETHODIMP Unadvise(DWORD cookie) override {
    // Zero is tested first, because cookie - 1 would wrap around for it. An empty slot counts as
    // not connected, so a second Unadvise with the same cookie fails and releases nothing twice.
    if (cookie == 0 || cookie > kSlots || !sinks_[cookie - 1]) return CONNECT_E_NOCONNECTION;
    sinks_[cookie - 1]->Release();
    sinks_[cookie - 1] = nullptr;
    return S_OK;
  }
  STDMETHODIMP EnumConnections(IEnumConnections **) override { return E_NOTIMPL; }
  void Fire(LONG x, LONG y) {
    for (IDispatch *s : sinks_)
      if (s) {
        VARIANT args[2];
        args[0].vt = VT_I4;  // reversed order: y, x
        args[0].lVal = y;
        args[1].vt = VT_I4;
        args[1].lVal = x;
        DISPPARAMS dp = {args, nullptr, 2, 0};
        // The sink may call Unadvise from inside the event, which drops the slot's reference; this
        // one keeps it alive until Invoke is back.
        s->AddRef();
        s->Invoke(QTAX_DISPID_CLICKED, IID_NULL, 0, DISPATCH_METHOD, &dp, nullptr, nullptr, nullptr);
        s->Release();
      }
  }
  // Fires Query(text, &cancel) at every sink: "cancel=N result=TEXT" of the last one.
  std::wstring FireQuery(const wchar_t *text) {
    std::wstring answer = L"no sink";
    for (IDispatch *s : sinks_)
      if (s) {
        VARIANT_BOOL cancel = VARIANT_FALSE;
        VARIANT args[2], result;
        // A sink that returns nothing leaves this empty, and an empty variant converts to an empty
        // text.
        VariantInit(&result);
        args[0].vt = VT_BYREF | VT_BOOL;  // reversed order: cancel, text
        args[0].pboolVal = &cancel;
        args[1].vt = VT_BSTR;
        args[1].bstrVal = SysAllocString(text);
        DISPPARAMS dp = {args, nullptr, 2, 0};
        s->AddRef();
        HRESULT hr = s->Invoke(QTAX_DISPID_QUERY, IID_NULL, 0, DISPATCH_METHOD, &dp, &result, nullptr, nullptr);
        s->Release();
        // An argument passed by value stays the caller's, so it is freed here after the call.
        SysFreeString(args[1].bstrVal);
        wchar_t head[64];
        wsprintfW(head, L"cancel=%d hr=%08x result=", int(cancel), unsigned(hr));
        answer = head;
        // An error value cannot be converted to text, so its code is written out instead.
        if (result.vt == VT_ERROR) {
          wsprintfW(head, L"error %08x", unsigned(result.scode));
          answer += head;
        } else if (SUCCEEDED(VariantChangeType(&result, &result, 0, VT_BSTR))) {
          // Uses the stored length, so zero characters inside the result are kept.
          answer.append(result.bstrVal, SysStringLen(result.bstrVal));
        }
        VariantClear(&result);
      }
    return answer;
  }
  void DropAll() {
    // Goes by reference to the slot, so that the slot itself is cleared and not a copy.
    for (IDispatch *&s : sinks_)
      if (s) {
        s->Release();
        s = nullptr;
      }
  }

 private:
  // Bounds both the search in Advise and the cookies Unadvise accepts.
  static constexpr DWORD kSlots = 8;
  Control *owner_;
  IDispatch *sinks_[kSlots] = {};
};

// One object serves as windowed or windowless control, fixed at construction. The container sets a
// site, then DoVerb leads to Activate, which finds the in-place site and, for the windowed kind,
// makes the window. Clicks from the window, from the container or from the Click member all end in
// point_.Fire. InPlaceDeactivate undoes the activation, after which DoVerb can start it again.
class Control : public IOleObject,
                public IOleInPlaceObjectWindowless,
                public IOleInPlaceActiveObject,
                public IOleControl,
                public IViewObjectEx,
                public IDispatch,
                public IPersistStreamInit,
                public IConnectionPointContainer,
                public IProvideClassInfo {
 public:
  // The point merely stores the pointer, so passing this before construction is finished does no
  // harm.
  explicit Control(bool windowless) : point_(this), windowless_(windowless) { InterlockedIncrement(&g_live); }
  virtual ~Control() {
    // Sinks go first, so nothing that happens while the window is destroyed can reach them. The
    // window has to go while the object still exists, because its procedure uses the pointer
    // stored with it.
    point_.DropAll();
    if (window_) DestroyWindow(window_);
    if (site_) site_->Release();
    if (inPlaceSite_) inPlaceSite_->Release();
    InterlockedDecrement(&g_live);
  }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IOleObject) *out = static_cast<IOleObject *>(this);
    else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceObject) *out = static_cast<IOleInPlaceObjectWindowless *>(this);
    else if (riid == IID_IOleInPlaceActiveObject) *out = static_cast<IOleInPlaceActiveObject *>(this);
    else if (riid == IID_IOleControl) *out = static_cast<IOleControl *>(this);
    else if (riid == IID_IViewObject) *out = static_cast<IViewObject *>(this);
    else if (windowless_ && (riid == IID_IViewObject2 || riid == IID_IViewObjectEx)) *out = static_cast<IViewObjectEx *>(this);
    else if (windowless_ && riid == IID_IOleInPlaceObjectWindowless) *out = static_cast<IOleInPlaceObjectWindowless *>(this);
    else if (riid == IID_IDispatch) *out = static_cast<IDispatch *>(this);
    else if (riid == IID_IPersistStreamInit || riid == IID_IPersist) *out = static_cast<IPersistStreamInit *>(this);
    else if (riid == IID_IConnectionPointContainer) *out = static_cast<IConnectionPointContainer *>(this);
    else if (riid == IID_IProvideClassInfo) *out = static_cast<IProvideClassInfo *>(this);
    else return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local, as the member no longer exists after the delete.
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return n;
  }

  // IOleObject
  STDMETHODIMP SetClientSite(IOleClientSite *site) override {
    // The new site is referenced before the old one is released, so passing the same site again
    // cannot destroy it in between. Null just clears the site.
    if (site) site->AddRef();
    if (site_) site_->Release();
    site_ = site;
    return S_OK;
  }
  STDMETHODIMP GetClientSite(IOleClientSite **out) override {
    if (!out) return E_POINTER;
    *out = site_;
    if (site_) site_->AddRef();
    return S_OK;
  }
  STDMETHODIMP SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  // Ends the in-place state and nothing else: site and sinks stay connected, and the save option
  // is ignored.
  STDMETHODIMP Close(DWORD) override {
    InPlaceDeactivate();
    return S_OK;
  }
  STDMETHODIMP SetMoniker(DWORD, IMoniker *) override { return E_NOTIMPL; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker **) override { return E_NOTIMPL; }
  STDMETHODIMP InitFromData(IDataObject *, BOOL, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetClipboardData(DWORD, IDataObject **) override { return E_NOTIMPL; }
  STDMETHODIMP DoVerb(LONG verb, LPMSG, IOleClientSite *, LONG, HWND parent, LPCRECT rect) override {
    // Other verbs, the primary one among them, are turned down. The site passed to the call is not
    // used either; Activate works with the one from SetClientSite.
    if (verb != OLEIVERB_INPLACEACTIVATE && verb != OLEIVERB_UIACTIVATE && verb != OLEIVERB_SHOW) return E_NOTIMPL;
    HRESULT hr = Activate(parent, rect);
    if (FAILED(hr)) return hr;
    // Tells the site once for each UI activation, however often the verb comes. Activate has
    // succeeded by now, so inPlaceSite_ is set. A windowless control has no window to give the
    // focus to.
    if (verb == OLEIVERB_UIACTIVATE && !uiActive_) {
      uiActive_ = true;
      inPlaceSite_->OnUIActivate();
      if (window_) SetFocus(window_);
    }
    return S_OK;
  }
  STDMETHODIMP EnumVerbs(IEnumOLEVERB **) override { return E_NOTIMPL; }
  STDMETHODIMP Update() override { return S_OK; }
  STDMETHODIMP IsUpToDate() override { return S_OK; }
  STDMETHODIMP GetUserClassID(CLSID *id) override { return GetClassID(id); }
  STDMETHODIMP GetUserType(DWORD, LPOLESTR *) override { return E_NOTIMPL; }
  STDMETHODIMP SetExtent(DWORD aspect, SIZEL *size) override {
    if (aspect != DVASPECT_CONTENT || !size) return E_INVALIDARG;
    // Remembered for GetExtent only; the window gets its size from SetObjectRects.
    extent_ = *size;
    return S_OK;
  }
  STDMETHODIMP GetExtent(DWORD aspect, SIZEL *size) override {
    if (aspect != DVASPECT_CONTENT || !size) return E_INVALIDARG;
    *size = extent_;
    return S_OK;
  }
  STDMETHODIMP Advise(IAdviseSink *sink, DWORD *cookie) override {
    if (!sink || !cookie) return E_POINTER;
    // Made with the first sink; until then Unadvise answers that there is no connection.
    if (!adviseHolder_ && FAILED(CreateOleAdviseHolder(&adviseHolder_))) return E_OUTOFMEMORY;
    return adviseHolder_->Advise(sink, cookie);
  }
  STDMETHODIMP Unadvise(DWORD cookie) override {
    return adviseHolder_ ? adviseHolder_->Unadvise(cookie) : OLE_E_NOCONNECTION;
  }
  STDMETHODIMP EnumAdvise(IEnumSTATDATA **) override { return E_NOTIMPL; }
  STDMETHODIMP GetMiscStatus(DWORD, DWORD *status) override {
    // The same flags for every aspect. They ask the container to set the client site before
    // anything else, which Activate depends on, and to activate the control as soon as it is
    // visible.
    if (!status) return E_POINTER;
    *status = OLEMISC_RECOMPOSEONRESIZE | OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_INSIDEOUT | OLEMISC_CANTLINKINSIDE |
              OLEMISC_SETCLIENTSITEFIRST;
    return S_OK;
  }
  STDMETHODIMP SetColorScheme(LOGPALETTE *) override { return E_NOTIMPL; }

  // IOleWindow (both in-place interfaces)
  STDMETHODIMP GetWindow(HWND *out) override {
    if (!out) return E_POINTER;
    *out = window_;
    // Fails while there is no window, which is the case before activation and throughout for the
    // windowless kind.
    return window_ ? S_OK : E_FAIL;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceObject
  STDMETHODIMP InPlaceDeactivate() override {
    // No in-place site means not active, so a repeated call, or Close on a control that was never
    // shown, does nothing. Otherwise the order is UI state, window, then the notice to the site,
    // whose pointer is still needed for the first and last of these. Clearing it makes the next
    // activation ask the client site again.
    if (!inPlaceSite_) return S_OK;
    active_ = false;
    UIDeactivate();
    if (window_) {
      DestroyWindow(window_);
      window_ = nullptr;
    }
    inPlaceSite_->OnInPlaceDeactivate();
    inPlaceSite_->Release();
    inPlaceSite_ = nullptr;
    return S_OK;
  }
  STDMETHODIMP UIDeactivate() override {
    // The site hears of it only if it was told of the activation before, which keeps the two
    // notices in pairs.
    if (uiActive_ && inPlaceSite_) inPlaceSite_->OnUIDeactivate(FALSE);
    uiActive_ = false;
    return S_OK;
  }
  STDMETHODIMP SetObjectRects(LPCRECT pos, LPCRECT) override {
    if (!pos) return E_POINTER;
    // Kept also without a window, because windowless clicks and the Width and Height members are
    // worked out from it. The clipping rectangle is ignored.
    pos_ = *pos;
    if (window_) MoveWindow(window_, pos->left, pos->top, pos->right - pos->left, pos->bottom - pos->top, TRUE);
    return S_OK;
  }
  STDMETHODIMP ReactivateAndUndo() override { return E_NOTIMPL; }
  // IOleInPlaceObjectWindowless
  STDMETHODIMP OnWindowMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT *result) override {
    if (result) *result = 0;
    if (msg == WM_LBUTTONDOWN) {
      // The point arrives in the container's window and is made relative to the control: with pos_
      // at (100, 50), a click at (110, 55) fires (10, 5). The casts to short keep coordinates left
      // of or above the window negative.
      Clicked(static_cast<short>(LOWORD(lp)) - pos_.left, static_cast<short>(HIWORD(lp)) - pos_.top);
      return S_OK;
    }
    if (msg == WM_KEYDOWN) {
      keys_++;
      return S_OK;
    }
    (void)wp;
    // Tells the container that the message was not handled.
    return S_FALSE;
  }
  STDMETHODIMP GetDropTarget(IDropTarget **out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

  // IOleInPlaceActiveObject
  STDMETHODIMP TranslateAccelerator(LPMSG msg) override {
    if (!msg) return E_POINTER;
    // Counts each key-down it is shown, including those it declines. S_FALSE hands the key back to
    // the container, which may then send it on to the window, where windowKeys_ counts it.
    // Comparing the two counters shows which way a key took.
    if (msg->message != WM_KEYDOWN) return S_FALSE;
    keys_++;
    return msg->wParam == QORTESTAX_ACCELERATOR_KEY ? S_OK : S_FALSE;
  }
  STDMETHODIMP OnFrameWindowActivate(BOOL) override { return S_OK; }
  STDMETHODIMP OnDocWindowActivate(BOOL) override { return S_OK; }
  STDMETHODIMP ResizeBorder(LPCRECT, IOleInPlaceUIWindow *, BOOL) override { return S_OK; }
  STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }

  // IOleControl
  STDMETHODIMP GetControlInfo(CONTROLINFO *) override { return E_NOTIMPL; }
  STDMETHODIMP OnMnemonic(MSG *) override { return E_NOTIMPL; }
  STDMETHODIMP OnAmbientPropertyChange(DISPID) override { return S_OK; }
  STDMETHODIMP FreezeEvents(BOOL freeze) override {
    // A balance, as freezes can be nested: two freezes and one thaw leave 1. The Frozen member
    // reports it.
    frozen_ += freeze ? 1 : -1;
    return S_OK;
  }

  // IViewObject
  STDMETHODIMP Draw(DWORD aspect, LONG, void *, DVTARGETDEVICE *, HDC, HDC dc, LPCRECTL bounds, LPCRECTL, BOOL(STDMETHODCALLTYPE *)(ULONG_PTR), ULONG_PTR) override {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!dc || !bounds) return E_INVALIDARG;
    // Counts paint calls that passed the checks, so the Draws member shows whether the container
    // really asked for the picture.
    draws_++;
    RECT r = {bounds->left, bounds->top, bounds->right, bounds->bottom};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    return S_OK;
  }
  STDMETHODIMP GetColorSet(DWORD, LONG, void *, DVTARGETDEVICE *, HDC, LOGPALETTE **) override { return E_NOTIMPL; }
  STDMETHODIMP Freeze(DWORD, LONG, void *, DWORD *) override { return E_NOTIMPL; }
  STDMETHODIMP Unfreeze(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP SetAdvise(DWORD, DWORD, IAdviseSink *sink) override {
    // Same order as in SetClientSite: reference the new sink, then release the old. Aspect and
    // flags are not kept, and GetAdvise hands back the sink alone.
    if (sink) sink->AddRef();
    if (viewSink_) viewSink_->Release();
    viewSink_ = sink;
    return S_OK;
  }
  STDMETHODIMP GetAdvise(DWORD *, DWORD *, IAdviseSink **sink) override {
    if (!sink) return E_POINTER;
    *sink = viewSink_;
    if (viewSink_) viewSink_->AddRef();
    return S_OK;
  }

  // IViewObject2, IViewObjectEx
  STDMETHODIMP GetExtent(DWORD aspect, LONG, DVTARGETDEVICE *, LPSIZEL size) override {
    // Both view and object interface answer from the one stored extent, with the same checks.
    return static_cast<IOleObject *>(this)->GetExtent(aspect, size);
  }
  STDMETHODIMP GetRect(DWORD, LPRECTL) override { return E_NOTIMPL; }
  STDMETHODIMP GetViewStatus(DWORD *status) override {
    if (!status) return E_POINTER;
    *status = VIEWSTATUS_OPAQUE;
    return S_OK;
  }
  STDMETHODIMP QueryHitPoint(DWORD, LPCRECT bounds, POINT p, LONG, DWORD *hit) override {
    // PtInRect leaves out the right and bottom edges: in a rectangle from 0 to 10, x = 9 hits and
    // x = 10 does not.
    if (!bounds || !hit) return E_POINTER;
    *hit = PtInRect(bounds, p) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
    return S_OK;
  }
  STDMETHODIMP QueryHitRect(DWORD, LPCRECT, LPCRECT, LONG, DWORD *) override { return E_NOTIMPL; }
  STDMETHODIMP GetNaturalExtent(DWORD, LONG, DVTARGETDEVICE *, HDC, DVEXTENTINFO *, LPSIZEL) override { return E_NOTIMPL; }

  // IDispatch (no type information)
  STDMETHODIMP GetTypeInfoCount(UINT *n) override {
    if (!n) return E_POINTER;
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
  // Names are compared without regard to case. The first is the member; further ones would be
  // named arguments, which no member has, so they get DISPID_UNKNOWN and the call reports an
  // unknown name. The member's id is still filled in then: for Caption and x the ids are those of
  // Caption and unknown.
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR *names, UINT count, LCID, DISPID *ids) override {
    static const struct { const wchar_t *name; DISPID id; } kNames[] = {
        {L"Caption", QTAX_DISPID_CAPTION}, {L"KeyCount", QTAX_DISPID_KEYCOUNT}, {L"Click", QTAX_DISPID_CLICK},
        {L"Width", QTAX_DISPID_WIDTH},     {L"Height", QTAX_DISPID_HEIGHT},     {L"HasFocus", QTAX_DISPID_HASFOCUS},
        {L"BackColor", QTAX_DISPID_BACKCOLOR}, {L"InitText", QTAX_DISPID_INITTEXT}, {L"Frozen", QTAX_DISPID_FROZEN},
        {L"Window", QTAX_DISPID_WINDOW}, {L"Draws", QTAX_DISPID_DRAWS}, {L"Later", QTAX_DISPID_LATER},
        {L"WindowKeys", QTAX_DISPID_WINDOWKEYS}, {L"LastAnswer", QTAX_DISPID_LASTANSWER}};
    if (!names || !ids) return E_POINTER;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; i++) {
      ids[i] = DISPID_UNKNOWN;
      if (i > 0) {
        hr = DISP_E_UNKNOWNNAME;
        continue;
      }
      for (const auto &n : kNames)
        if (_wcsicmp(n.name, names[i]) == 0) ids[i] = n.id;
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS *params, VARIANT *result, EXCEPINFO *, UINT *) override {
    VARIANT scratch;
    VariantInit(&scratch);
    if (!result) result = &scratch;
    VariantInit(result);
    const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
    // Caption is the one member that can be assigned; the others are read or called.
    if (put && id != QTAX_DISPID_CAPTION) return DISP_E_MEMBERNOTFOUND;
    switch (id) {
      case QTAX_DISPID_CAPTION:
        if (put) {
          if (!params || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
          VARIANT text;
          VariantInit(&text);
          // Converts into a variant of its own, so the caller's argument stays as it was and a
          // number is accepted too: 12 becomes the text "12".
          if (FAILED(VariantChangeType(&text, &params->rgvarg[0], 0, VT_BSTR))) return DISP_E_TYPEMISMATCH;
          caption_.assign(text.bstrVal, SysStringLen(text.bstrVal));
          VariantClear(&text);
          return S_OK;
        }
        return Text(result, caption_);
      case QTAX_DISPID_KEYCOUNT: return Long(result, keys_);
      case QTAX_DISPID_CLICK: {
        // Two different fixed values, so a receiver that mixes up the order of x and y is noticed.
        point_.Fire(7, 9);
        return S_OK;
      }
      case QTAX_DISPID_WIDTH:
      case QTAX_DISPID_HEIGHT: {
        // Without a window the rectangle last set by the container counts. With one, the screen
        // rectangle is measured, and the differences give the real outer size.
        RECT r = pos_;
        if (window_) GetWindowRect(window_, &r);
        return Long(result, id == QTAX_DISPID_WIDTH ? r.right - r.left : r.bottom - r.top);
      }
      // GetFocus looks at the calling thread, so this has to be asked on the thread that owns the
      // window.
      case QTAX_DISPID_HASFOCUS: return Long(result, window_ && GetFocus() == window_);
      case QTAX_DISPID_BACKCOLOR: {
        IDispatch *ambient = nullptr;
        // The colour is read from the container on each call and never stored, so the answer
        // follows a change there. The container's result and error code go straight to the caller.
        if (!site_ || FAILED(site_->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&ambient)))) return E_FAIL;
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        HRESULT hr = ambient->Invoke(DISPID_AMBIENT_BACKCOLOR, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, result, nullptr, nullptr);
        ambient->Release();
        return hr;
      }
      case QTAX_DISPID_INITTEXT: return Text(result, initText_);
      case QTAX_DISPID_FROZEN: return Long(result, frozen_);
      // Window handles fit 32 bits, so the shortened number still names the window. It is 0 when
      // there is none.
      case QTAX_DISPID_WINDOW: return Long(result, static_cast<LONG>(reinterpret_cast<INT_PTR>(window_)));
      case QTAX_DISPID_DRAWS: return Long(result, draws_);
      case QTAX_DISPID_LATER: {
        VARIANT what;
        VariantInit(&what);
        // An argument that does not convert to a number is reported as a wrong count, like a
        // missing one.
        if (!params || params->cArgs != 1 || FAILED(VariantChangeType(&what, &params->rgvarg[0], 0, VT_I4)))
          return DISP_E_BADPARAMCOUNT;
        // Returns as soon as the message is queued. The value travels in wParam: 1 fires Clicked
        // and 2 fires Query. It fails without a window, so the windowless kind cannot do this.
        return window_ && PostMessageW(window_, kLaterMessage, WPARAM(what.lVal), 0) ? S_OK : E_FAIL;
      }
      case QTAX_DISPID_WINDOWKEYS: return Long(result, windowKeys_);
      case QTAX_DISPID_LASTANSWER: return Text(result, lastAnswer_);
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }

  // IPersistStreamInit
  STDMETHODIMP GetClassID(CLSID *id) override {
    if (!id) return E_POINTER;
    *id = CLSID_QorTestAx;
    return S_OK;
  }
  STDMETHODIMP IsDirty() override { return S_FALSE; }
  STDMETHODIMP Load(IStream *stream) override {
    if (!stream) return E_POINTER;
    char buffer[256];
    ULONG got = 0;
    initText_.clear();
    // Reads until the stream gives no more bytes. Each byte becomes one character, and the step
    // through unsigned char keeps values from 0x80 up from turning negative: 0xE9 becomes 0x00E9.
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0)
      for (ULONG i = 0; i < got; i++) initText_ += static_cast<wchar_t>(static_cast<unsigned char>(buffer[i]));
    return S_OK;
  }
  STDMETHODIMP Save(IStream *, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER *) override { return E_NOTIMPL; }
  STDMETHODIMP InitNew() override { return S_OK; }

  // IConnectionPointContainer
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints **) override { return E_NOTIMPL; }
  STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid != DIID_QorTestAxEvents) return CONNECT_E_NOCONNECTION;
    *out = &point_;
    // The point lives inside the control and shares its count, so the reference for the caller is
    // taken on the control.
    AddRef();
    return S_OK;
  }

  void Clicked(LONG x, LONG y) { point_.Fire(x, y); }

  // IProvideClassInfo
  STDMETHODIMP GetClassInfo(ITypeInfo **out) override {
    if (!out) return E_POINTER;
    *out = ClassInfo();
    // The shared description keeps its own reference, and the caller gets one more to release.
    if (!*out) return E_FAIL;
    (*out)->AddRef();
    return S_OK;
  }

 private:
  static HRESULT Long(VARIANT *v, LONG n) {
    v->vt = VT_I4;
    v->lVal = n;
    return S_OK;
  }
  static HRESULT Text(VARIANT *v, const std::wstring &s) {
    v->bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    // The type is set after this check, so a failed allocation leaves the variant empty and not a
    // text with a null pointer.
    if (!v->bstrVal) return E_OUTOFMEMORY;
    v->vt = VT_BSTR;
    return S_OK;
  }
  HRESULT Activate(HWND parent, LPCRECT rect) {
    // A second activation changes nothing, and the rectangle that comes with it is ignored.
    if (active_) return S_OK;
    if (!site_) return E_UNEXPECTED;
    if (windowless_) {
      IOleInPlaceSiteWindowless *site = nullptr;
      if (FAILED(site_->QueryInterface(IID_IOleInPlaceSiteWindowless, reinterpret_cast<void **>(&site)))) return E_NOINTERFACE;
      // Compared with S_OK, because a refusal comes as S_FALSE, which would pass for success in a
      // SUCCEEDED test.
      if (site->CanWindowlessActivate() != S_OK) {
        site->Release();
        return E_FAIL;
      }
      // Hands the reference from QueryInterface over to the member; InPlaceDeactivate or the
      // destructor releases it.
      inPlaceSite_ = site;
      if (rect) pos_ = *rect;
      BOOL noRedraw = FALSE;
      site->OnInPlaceActivateEx(&noRedraw, ACTIVATE_WINDOWLESS);
      active_ = true;
      return S_OK;
    }
    // Keeps a site obtained by an earlier attempt that the container turned down, so it is not
    // referenced twice.
    if (!inPlaceSite_ && FAILED(site_->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void **>(&inPlaceSite_))))
      return E_NOINTERFACE;
    if (inPlaceSite_->CanInPlaceActivate() != S_OK) return E_FAIL;
    inPlaceSite_->OnInPlaceActivate();
    RECT pos = rect ? *rect : RECT{0, 0, 10, 10};
    HWND siteWindow = nullptr;
    // The site's own window goes before the parent passed to DoVerb, which serves when the site
    // names none.
    if (SUCCEEDED(inPlaceSite_->GetWindow(&siteWindow)) && siteWindow) parent = siteWindow;
    // The object goes along as the creation parameter; WindowProc picks it up in WM_NCCREATE.
    window_ = CreateWindowExW(0, kWindowClass, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, pos.left, pos.top,
                              pos.right - pos.left, pos.bottom - pos.top, parent, nullptr, g_module, this);
    if (!window_) return HRESULT_FROM_WIN32(GetLastError());
    active_ = true;
    return S_OK;
  }
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE)
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW *>(lp)->lpCreateParams));
    // Null for messages that arrive before WM_NCCREATE or after WM_NCDESTROY, hence the test in
    // each branch below.
    auto *self = reinterpret_cast<Control *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && msg == WM_LBUTTONDOWN) {
      // These coordinates are already relative to the control's own window, so nothing is
      // subtracted as in the windowless case.
      self->Clicked(static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp)));
      return 0;
    }
    // Counts and goes on to the default handling, unlike the click, which ends here.
    if (self && msg == WM_KEYDOWN) self->windowKeys_++;
    if (self && msg == kLaterMessage) {
      IOleObject *hold = self;
      hold->AddRef();   // a sink may release the control
      // The same point as the Click member fires, so a test can expect equal arguments from the
      // direct and the delayed way.
      if (wp == 1) self->Clicked(7, 9);
      else if (wp == 2) self->lastAnswer_ = self->point_.FireQuery(L"hello");
      // May be the last reference, and the control then destroys itself and this window. Nothing
      // after it touches the object.
      hold->Release();
      return 0;
    }
    // The window's last message; clearing the pointer keeps the procedure from using the object
    // afterwards.
    if (msg == WM_NCDESTROY) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

 public:
  // Runs before each control is made and leaves at once when the class is already there, since
  // registering it twice would fail.
  static bool RegisterWindowClass() {
    WNDCLASSW wc = {};
    if (GetClassInfoW(g_module, kWindowClass, &wc)) return true;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = g_module;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = kWindowClass;
    return RegisterClassW(&wc) != 0;
  }

 private:
  // The creator's reference, which the factory gives up after its QueryInterface.
  LONG refs_ = 1;
  Point point_;
  IOleClientSite *site_ = nullptr;
  IOleInPlaceSite *inPlaceSite_ = nullptr;
  IOleAdviseHolder *adviseHolder_ = nullptr;
  IAdviseSink *viewSink_ = nullptr;
  HWND window_ = nullptr;
  // While active_ is true, inPlaceSite_ is set. uiActive_ is reached only through an activation
  // and is cleared before the window goes.
  bool uiActive_ = false, active_ = false;
  const bool windowless_;
  // Position in the container's window, used for windowless clicks and for the size when there is
  // no window.
  RECT pos_ = {};
  LONG draws_ = 0;
  // In hundredths of a millimetre, so 2540 is one inch each way.
  SIZEL extent_ = {2540, 2540};
  // keys_ counts the keys the container passes on, by TranslateAccelerator or as a windowless
  // message; windowKeys_ counts those that reach the window itself.
  LONG keys_ = 0, frozen_ = 0, windowKeys_ = 0;
  std::wstring caption_, initText_, lastAnswer_;
};

STDMETHODIMP Point::QueryInterface(REFIID riid, void **out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The point has an identity of its own: it does not answer for the control's interfaces, which
  // are reached through GetConnectionPointContainer.
  if (riid != IID_IUnknown && riid != IID_IConnectionPoint) return E_NOINTERFACE;
  *out = static_cast<IConnectionPoint *>(this);
  AddRef();
  return S_OK;
}
// Counting on the control means that a client holding just the point keeps the whole control
// alive, and the last release of either deletes both.
STDMETHODIMP_(ULONG) Point::AddRef() { return static_cast<IOleObject *>(owner_)->AddRef(); }
STDMETHODIMP_(ULONG) Point::Release() { return static_cast<IOleObject *>(owner_)->Release(); }
STDMETHODIMP Point::GetConnectionPointContainer(IConnectionPointContainer **out) {
  if (!out) return E_POINTER;
  *out = owner_;
  owner_->AddRef();
  return S_OK;
}

// The two factories are static and live as long as the module, so their counts are constants and
// QueryInterface takes no reference. What keeps the DLL loaded is g_live and g_locks.
class Factory : public IClassFactory {
 public:
  explicit Factory(bool windowless) : windowless_(windowless) {}
  STDMETHODIMP QueryInterface(REFIID riid, void **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *out = this;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown *outer, REFIID riid, void **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!Control::RegisterWindowClass()) return E_FAIL;
    auto *c = new (std::nothrow) Control(windowless_);
    if (!c) return E_OUTOFMEMORY;
    // The control starts with one reference. A successful query makes it two and the release
    // brings it back to the caller's one; a failed query leaves one, and the release then deletes
    // the control.
    HRESULT hr = static_cast<IOleObject *>(c)->QueryInterface(riid, out);
    static_cast<IOleObject *>(c)->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    // Locks keep the module loaded while no control exists. Lock and unlock calls have to come in
    // pairs.
    if (lock) InterlockedIncrement(&g_locks);
    else InterlockedDecrement(&g_locks);
    return S_OK;
  }

 private:
  const bool windowless_;
};
// Both make the same class; the flag decides which kind of control comes out.
Factory g_factory(false), g_windowlessFactory(true);

// Returns a Windows error code, 0 for success, which lets callers chain the calls with ||. A null
// name sets the key's default value.
LONG SetKey(HKEY root, const std::wstring &path, const wchar_t *name, const std::wstring &value) {
  HKEY key;
  LONG rc = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  // The size is in bytes and includes the closing zero: "Apartment" has 9 characters and is stored
  // with 20 bytes.
  rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return rc;
}

// The text with braces has 38 characters, so 64 leave room for it and its terminator.
std::wstring ClsidText(const GUID &clsid) {
  wchar_t text[64];
  StringFromGUID2(clsid, text, 64);
  return text;
}

LONG RegisterControlClass(const GUID &id, const wchar_t *progId, const wchar_t *path) {
  const std::wstring clsid = L"CLSID\\" + ClsidText(id);
  // The chain stops at the first failure and leaves the keys written so far. Apartment tells COM
  // to run the control on the thread that created it, which its window needs. The last entry leads
  // from the readable name back to the class id.
  if (SetKey(HKEY_CLASSES_ROOT, clsid, nullptr, L"QOR test ActiveX control") ||
      SetKey(HKEY_CLASSES_ROOT, clsid + L"\\InprocServer32", nullptr, path) ||
      SetKey(HKEY_CLASSES_ROOT, clsid + L"\\InprocServer32", L"ThreadingModel", L"Apartment") ||
      SetKey(HKEY_CLASSES_ROOT, clsid + L"\\ProgID", nullptr, progId) ||
      SetKey(HKEY_CLASSES_ROOT, clsid + L"\\Control", nullptr, L"") ||
      SetKey(HKEY_CLASSES_ROOT, std::wstring(progId) + L"\\CLSID", nullptr, ClsidText(id)))
    return 1;
  return 0;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module = instance;
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void **out) {
  // Checked here as well, since the pointer is cleared before a factory is chosen. An unknown
  // class id then leaves null behind.
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid == CLSID_QorTestAx) return g_factory.QueryInterface(riid, out);
  if (clsid == CLSID_QorTestAxWindowless) return g_windowlessFactory.QueryInterface(riid, out);
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Both counts must be zero: a live control needs the code of this module, and a lock asks for it
// to stay even without one.
STDAPI DllCanUnloadNow() { return g_live == 0 && g_locks == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
  wchar_t path[MAX_PATH];
  // The registry gets the path of this very module, wherever it was loaded from. Zero means that
  // the path could not be read.
  if (!GetModuleFileNameW(g_module, path, MAX_PATH)) return SELFREG_E_CLASS;
  if (RegisterControlClass(CLSID_QorTestAx, QORTESTAX_PROGID, path) ||
      RegisterControlClass(CLSID_QorTestAxWindowless, QORTESTAX_WINDOWLESS_PROGID, path))
    return SELFREG_E_CLASS;
  return S_OK;
}

STDAPI DllUnregisterServer() {
  // The results are ignored, so a key that is not there is no error, and unregistering twice
  // succeeds. Each tree goes with its subkeys, the counterpart of what RegisterControlClass
  // writes.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + ClsidText(CLSID_QorTestAx)).c_str());
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + ClsidText(CLSID_QorTestAxWindowless)).c_str());
  RegDeleteTreeW(HKEY_CLASSES_ROOT, QORTESTAX_PROGID);
  RegDeleteTreeW(HKEY_CLASSES_ROOT, QORTESTAX_WINDOWLESS_PROGID);
  return S_OK;
}

// Lets a test see whether a host has released its controls: the number falls only when a control's
// last reference is gone.
extern "C" LONG QorTestAxLiveObjects() { return g_live; }
