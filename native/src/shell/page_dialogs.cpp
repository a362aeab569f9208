// The page's alerts and questions as the application's own dialogs.
#include "shell/page_dialogs.h"

#include <string>

#include "menu.h"
#include "shell/dialogs.h"
#include "shell/main_thread.h"
#include "shell/questions.h"
#include "util/tasks.h"

namespace hx::shell {

namespace {

// Ends a dialog the page waits for, which then carries on; the dialog was held with a reference.
void close_held(WebKitScriptDialog* dialog, bool confirmed) {
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, confirmed ? TRUE : FALSE);
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
}

// An alert (OK) or a question (Cancel, OK) of the page, for its turn; the page waits meanwhile.
void show_page_dialog(GWeakRef* view, WebKitScriptDialog* dialog, QuestionDone finished) {
  auto* still = static_cast<GtkWidget*>(g_weak_ref_get(view));
  g_weak_ref_clear(view);
  delete view;
  if (!still) {  // the window went while it waited
    close_held(dialog, false);
    finished();
    return;
  }
  GtkWidget* top = gtk_widget_get_toplevel(still);
  GtkWindow* parent = gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  g_object_unref(still);
  const bool question = webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  const char* message = webkit_script_dialog_get_message(dialog);
  GtkWidget* shown = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                            question ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                            message ? message : "");
  if (!shown) {
    close_held(dialog, false);
    finished();
    return;
  }
  gtk_window_set_title(GTK_WINDOW(shown), std::string(kProductName).c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(shown), GTK_RESPONSE_OK);
  answer_once(shown, [dialog, finished](gint response) {
    close_held(dialog, response == GTK_RESPONSE_OK);
    finished();
  });
  gtk_widget_show_all(shown);
}

gboolean page_asks(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
  auto type = webkit_script_dialog_get_dialog_type(dialog);
  const char* message = webkit_script_dialog_get_message(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM && message && menu::kDiscardQuestion.message == message) {
    App& app = *static_cast<App*>(data);
    const auto& q = menu::kDiscardQuestion;
    if (webkit_web_view_is_controlled_by_automation(view)) {
      // Answered before the handler returns: WebDriver takes a dialog still open after it for one
      // of its own and dismisses it. (Under automation the answers are scripted, given at once.)
      auto answer = app.ask(q.title, q.message, q.confirm, q.cancel);
      webkit_script_dialog_confirm_set_confirmed(dialog, answer.ok() && *answer ? TRUE : FALSE);
      return TRUE;
    }
    // Asked away from the main loop, as the close guard's question is; the page waits in
    // confirm() until the answer closes the dialog.
    webkit_script_dialog_ref(dialog);
    tasks::submit_blocking([&app, &q, dialog] {
      auto answer = app.ask(q.title, q.message, q.confirm, q.cancel);
      bool discard = answer.ok() && *answer;
      on_main([dialog, discard] { close_held(dialog, discard); });
    });
    return TRUE;
  }
  if (webkit_web_view_is_controlled_by_automation(view)) return FALSE;
  // Prompts and the leave-page question stay the web view's: the page asks neither.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  webkit_script_dialog_ref(dialog);
  auto* weak = new GWeakRef;
  g_weak_ref_init(weak, view);
  in_turn([weak, dialog](QuestionDone finished) { show_page_dialog(weak, dialog, std::move(finished)); });
  return TRUE;
}

}  // namespace

void connect_page_question(WebKitWebView* view, App& app) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(page_asks), &app);
}

}  // namespace hx::shell
