// The menus of the 6.2 dialogs: menu bar, menu items, context menus and their accelerators.
#include <cstring>

#include "dialogs/dialog_v6.h"

bool ControlHasContextMenu(const DialogRecord *d, const ControlRecord *c) {
  if (c->contextMenu && IsMenu(c->contextMenu)) return true;
  for (const ControlRecord *item : d->controls)
    if (item->kind == KIND_MENUITEM && item->variable[0] && HashControlName(item->variable) == c->nameHash &&
        _stricmp(item->variable, c->name) == 0)
      return true;
  return false;
}
