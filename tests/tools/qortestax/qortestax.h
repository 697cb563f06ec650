// The windowed test control that the control-hosting tests place in a host window: its class,
// its event interface and the DISPIDs of its members.
#pragma once
#include <windows.h>
#include <ole2.h>

// {B6A1C3E2-5D4F-4A7B-9C21-0E8F7A6D3B41}, ProgID "QorTest.AxControl"
constexpr GUID CLSID_QorTestAx = {0xb6a1c3e2, 0x5d4f, 0x4a7b, {0x9c, 0x21, 0x0e, 0x8f, 0x7a, 0x6d, 0x3b, 0x41}};
// {B6A1C3E2-5D4F-4A7B-9C21-0E8F7A6D3B43}, ProgID "QorTest.AxWindowless": the same control drawn into
// its container's window (activated windowless; mouse and keys come through OnWindowMessage).
constexpr GUID CLSID_QorTestAxWindowless = {0xb6a1c3e2, 0x5d4f, 0x4a7b, {0x9c, 0x21, 0x0e, 0x8f, 0x7a, 0x6d, 0x3b, 0x43}};
constexpr const wchar_t *QORTESTAX_WINDOWLESS_PROGID = L"QorTest.AxWindowless";
// The outgoing dispinterface, described by the type information the control gives through
// IProvideClassInfo: Clicked(x, y) with DISPID 1, and Query(text, [in, out] VARIANT_BOOL *cancel)
// with DISPID 2, whose result the control keeps.
constexpr GUID LIBID_QorTestAx = {0xb6a1c3e2, 0x5d4f, 0x4a7b, {0x9c, 0x21, 0x0e, 0x8f, 0x7a, 0x6d, 0x3b, 0x44}};
constexpr GUID DIID_QorTestAxEvents = {0xb6a1c3e2, 0x5d4f, 0x4a7b, {0x9c, 0x21, 0x0e, 0x8f, 0x7a, 0x6d, 0x3b, 0x42}};
constexpr const wchar_t *QORTESTAX_PROGID = L"QorTest.AxControl";

enum : LONG {
  QTAX_DISPID_CLICKED = 1,     // event
  QTAX_DISPID_CAPTION = 1,     // property, text
  QTAX_DISPID_KEYCOUNT = 2,    // keys offered through TranslateAccelerator
  QTAX_DISPID_CLICK = 3,       // method: fires Clicked(x, y)
  QTAX_DISPID_WIDTH = 4,       // client size of the control's window
  QTAX_DISPID_HEIGHT = 5,
  QTAX_DISPID_HASFOCUS = 6,    // the control's window has the focus
  QTAX_DISPID_BACKCOLOR = 7,   // the container's ambient background colour, read through the site
  QTAX_DISPID_INITTEXT = 8,    // the bytes IPersistStreamInit::Load read, as text
  QTAX_DISPID_FROZEN = 9,      // IOleControl::FreezeEvents count
  QTAX_DISPID_WINDOW = 10,     // the control's window handle
  QTAX_DISPID_DRAWS = 11,      // IViewObject::Draw calls
  QTAX_DISPID_LATER = 12,      // method Later(what): fires an event when its window's message comes
                               // (1: Clicked(7, 9), 2: Query("hello", cancel))
  QTAX_DISPID_WINDOWKEYS = 13, // WM_KEYDOWN messages that reached the control's window
  QTAX_DISPID_LASTANSWER = 14, // text of the last Query: "cancel=N result=TEXT"
  QTAX_DISPID_QUERY = 2,       // event
};

// The key the control takes as its accelerator (TranslateAccelerator answers S_OK for it).
constexpr WPARAM QORTESTAX_ACCELERATOR_KEY = VK_F2;

// Exported: control objects alive in this process.
extern "C" LONG QorTestAxLiveObjects();
