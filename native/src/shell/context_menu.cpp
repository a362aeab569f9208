// The web view's context menu: only the editing items, and only where text is edited.
#include "shell/context_menu.h"

namespace hx::shell {

namespace {

// True for cut, copy, paste, select-all and the spelling and grammar actions; every other action
// is false.
bool editing_item(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR: return true;
    default: return false;
  }
}

// Keeps the editing items, with a separator only between two groups of them.
void keep_editing_items(WebKitContextMenu* menu) {
  // A copy is walked, because removing items from the menu changes the menu's own list while the
  // loop is still reading it.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  bool after_item = false;
  WebKitContextMenuItem* pending_separator = nullptr;
  for (GList* i = items; i; i = i->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
    if (webkit_context_menu_item_is_separator(item)) {
      // At most one separator is held, and only after an editing item. For [Copy, sep, Back, sep,
      // Paste], the first sep is held, Back goes, the second sep goes, and Paste keeps the held
      // one: Copy | Paste.
      if (after_item && !pending_separator) pending_separator = item;
      else webkit_context_menu_remove(menu, item);
    } else if (editing_item(webkit_context_menu_item_get_stock_action(item))) {
      pending_separator = nullptr;
      after_item = true;
    } else {
      webkit_context_menu_remove(menu, item);
    }
  }
  // A held separator with no editing item after it would end the menu, so it goes.
  if (pending_separator) webkit_context_menu_remove(menu, pending_separator);
  g_list_free(items);
}

gboolean context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  // TRUE tells WebKit the event is handled, so away from editable text no menu appears at all.
  if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
  keep_editing_items(menu);
  // An empty menu is not shown; FALSE lets WebKit show the trimmed one.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

void connect_context_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(context_menu), nullptr);
}

}  // namespace hx::shell
