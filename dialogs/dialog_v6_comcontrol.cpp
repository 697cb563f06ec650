// The COMCONTROL kind of the 6.x dialogs: a "QorComWin" child window that hosts an ActiveX
// control, a web page or an HTML document; keys forwarded to it by the dialog's loop, its events
// frozen while callbacks run, and the DialogObject requests that only it takes.
#include "com/control_host.h"
#include "com/event_sinks.h"
#include "dialogs/dialog_v6.h"
#include "engine/error_numbers.h"
#include "engine/values.h"

namespace {

// Places host windows in a dialog and passes later work on to them through the window handle kept
// in each control's record. CreateComControl has to come first: it stores that handle and raises
// hostsComControls, the flag NotifyComControls tests before it walks the controls. Keyboard and
// mouse messages arrive without a control index, so ForwardToHostedControl finds its host from the
// focus window. An object request is checked for its number and arguments first, then for its
// control, and only then reaches the hosted object.
enum : uint32_t { OBJECT_ADD_EVENT = 1, OBJECT_REMOVE_EVENT, OBJECT_GET_OBJECT, OBJECT_GET_PICTURE };

// Keyboard messages 0x100 to 0x109 and mouse messages 0x200 to 0x20E (whatever the headers' last
// ones are for the target version).
bool IsForwardedMessage(UINT m) { return (m >= 0x100 && m <= 0x109) || (m >= 0x200 && m <= 0x20E); }

}  // namespace

int CreateComControl(DialogRecord *d, int index, HWND dialog) {
  ControlRecord *c = d->controls[size_t(index)];
  if (c->window) return 1;
  BDS *ctx = d->ctx;
  DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP | (c->insideGroup ? 0 : WS_GROUP);
  StyleBitsToWindowStyle(c->kind, c->style, &style);
  if (c->backColor == CLR_INVALID && !c->backBrush) DefaultControlBackground(c);
  if (c->textColor == CLR_INVALID) DefaultButtonTextColor(d, c);
  // The block lives on the stack, so its address is good only until this function returns. It is
  // zeroed first, so a field not set below is 0.
  ComControlCreateBlock block = {};
  block.size = sizeof block;
  block.context = ctx;
  block.licenceKey = c->imageText.empty() ? nullptr : c->imageText.c_str();
  block.font = reinterpret_cast<uint64_t>(c->font);
  block.backColor = c->backColor;
  block.dialogField = d->unicode;
  block.scriptsAllowed = c->style & CS_SCRIPTS_ALLOWED;
  HWND w = nullptr;
  if (RegisterComHostClass()) {
    // Cleared so that an older error code of this thread cannot pass for the reason of a failed
    // creation.
    SetLastError(0);
    w = CreateWindowExW(0, COM_HOST_CLASS, c->text.c_str(), style, c->x, c->y, c->width, c->height, dialog,
                        reinterpret_cast<HMENU>(intptr_t(index + CONTROL_ID_BASE)), LibraryInstance(), &block);
  }
  if (!w) {
    // The host's own failure (an unknown class gives 1727) says more than the general one.
    if (!ctx->ErrorNumber) ctx->ErrorNumber = ERROR_DIALOG_WINDOW_FAILED;
    DialogError(ctx, ctx->ErrorNumber, c->text.c_str(), nullptr, true);
    return 0;
  }
  // Raised only once a window exists; dialogs that never get here skip the walk in
  // NotifyComControls.
  d->hostsComControls = true;
  c->window = w;
  return 1;
}

void NotifyComControls(DialogRecord *d, bool freeze) {
  if (!d->hostsComControls) return;
  for (const ControlRecord *c : d->controls)
    if (c->kind == KIND_COMCONTROL && c->window) FreezeControlEvents(c->window, freeze);
}

// Climbs from the focused window, which may lie deep inside the host, to the dialog's direct
// child. Without focus, or with focus elsewhere, the climb ends at null and the answer is false,
// as it is for any reply but 1.
bool ForwardToHostedControl(HWND dialog, MSG *message) {
  if (!IsForwardedMessage(message->message)) return false;
  HWND child = GetFocus();
  while (child && GetParent(child) != dialog) child = GetParent(child);
  return child && SendMessageW(child, WM_FORWARDMSG_HOST, 0, reinterpret_cast<LPARAM>(message)) == 1;
}

int SetComControlScripts(const ControlRecord *c, bool allow) { return AllowControlScripts(c->window, allow); }

void ComControlColourChanged(const ControlRecord *c) {
  if (c->window && c->backColor != CLR_INVALID) SetAmbientColor(c->window, c->backColor, 0);
}

void ComControlObjectRequest(BDS *ctx, DialogRecord *d, HWND dialog, const resultants *control, uint32_t request,
                             resultants *first, resultants *second, resultants *result) {
  InitValue(ctx, result, CELL_TEMP, 0);
  if (request < OBJECT_ADD_EVENT || request > OBJECT_GET_PICTURE) {
    DialogErrorNumber(ctx, ERROR_DIALOG_REQUEST, int32_t(request));
    return;
  }
  // Adding an event takes both values, removing one or loading a picture only the first, fetching
  // the object neither. A cell of type 0 counts as missing.
  const bool needsFirst = request != OBJECT_GET_OBJECT, needsSecond = request == OBJECT_ADD_EVENT;
  if ((needsFirst && (!first || !first->type)) || (needsSecond && (!second || !second->type))) {
    ctx->ErrorNumber = ERR_ARGUMENT_COUNT;
    return;
  }
  std::wstring text;
  if (needsFirst && !DialogValueWide(ctx, first, text)) return;
  // A picture belongs to no control, so this request is answered before the lookup.
  if (request == OBJECT_GET_PICTURE) {
    LoadPictureObject(ctx, text.c_str(), result);
    return;
  }
  int index = -1;
  const ControlRecord *c = FindControlByNameOrNumber(ctx, d, control, &index);
  if (!c) return;
  if (c->kind != KIND_COMCONTROL || !c->window) {
    DialogUnsupported(ctx, d, c);
    return;
  }
  switch (request) {
    case OBJECT_ADD_EVENT: {
      int32_t identifier = 0;
      if (!DialogValueInteger(ctx, second, &identifier)) return;
      // Version 62 identifies the control by name, the others by number; the unused one is passed
      // as null or 0.
      const bool byName = d->version == 62;
      result->i = AddControlEvent(ctx, dialog, c->window, byName ? c->name : nullptr, byName ? 0 : c->number,
                                  text.c_str(), d->procedure, identifier);
      return;
    }
    case OBJECT_REMOVE_EVENT: result->i = RemoveControlEvent(ctx, c->window, text.c_str()); return;
    default: GetHostedControlObject(ctx, c->window, result); return;
  }
}
