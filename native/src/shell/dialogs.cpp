// Native dialogs and revealing files, for the desktop App.
#include "shell/dialogs.h"

#include <string>

#include "shell/main_thread.h"
#include "shell/questions.h"

namespace hx::shell {

namespace fs = std::filesystem;
using PathAnswer = Result<std::optional<fs::path>>;

namespace {

// "*.mp4" matching any letter case, as the file type filters elsewhere do.
std::string any_case_pattern(std::string_view ext) {
  // Builds a glob pattern that matches any letter case: for example, "mp4" becomes "*.[mM][pP]4".
  // Digits and other characters pass through unchanged.
  std::string p = "*.";
  for (char c : ext) {
    if (g_ascii_isalpha(c)) {
      p += '[';
      p += g_ascii_tolower(c);
      p += g_ascii_toupper(c);
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // A glob metacharacter is bracketed so that it matches only itself: for example, "a?" gives
      // "*.[aA][?]".
      p += '[';
      p += c;
      p += ']';
    } else {
      p += c;
    }
  }
  return p;
}

// Everything run_file_dialog needs. Only the save action uses proposed_name, and the folder action
// passes no filter.
struct FileDialogSpec {
  GtkFileChooserAction action;
  std::string title;
  std::optional<FileFilter> filter;
  std::optional<std::string> proposed_name;
};

// Builds a native file chooser on the main loop through await_on_main and answers from its
// "response" signal. The calling thread stays blocked until done runs, so the captured reference
// to parent remains valid for the whole time the dialog is open.
PathAnswer run_file_dialog(const ParentWindow& parent, FileDialogSpec spec) {
  return await_on_main<PathAnswer>([&parent, spec = std::move(spec)](std::function<void(PathAnswer)> done) {
    GtkWindow* window = parent ? parent() : nullptr;
    // The accept button's label follows the action: "_Save" for saving, "_Select" for a folder,
    // "_Open" otherwise.
    const char* accept = spec.action == GTK_FILE_CHOOSER_ACTION_SAVE            ? "_Save"
                         : spec.action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "_Select"
                                                                                : "_Open";
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(spec.title.c_str(), window, spec.action, accept, "_Cancel");
    // Every path must call done, because the caller on the other thread is still waiting for the
    // answer.
    if (!dialog) {
      done(fail("the dialog could not be created"));
      return;
    }
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Restricting the chooser to local files means that most accepted files have a path; the
    // branch below handles those that do not.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (spec.filter) {
      GtkFileFilter* f = gtk_file_filter_new();
      gtk_file_filter_set_name(f, spec.filter->name.c_str());
      for (const auto& ext : spec.filter->extensions) gtk_file_filter_add_pattern(f, any_case_pattern(ext).c_str());
      gtk_file_chooser_add_filter(chooser, f);  // takes the floating reference
    }
    if (spec.action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      // Choosing an existing file asks for confirmation inside the dialog, so an overwrite is
      // confirmed before the caller gets the path.
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (spec.proposed_name) gtk_file_chooser_set_current_name(chooser, spec.proposed_name->c_str());
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // The done callback moves to the heap because the signal handler outlives this lambda. The
    // closure's destroy-notify frees it when the handler is disconnected.
    auto* callback = new std::function<void(PathAnswer)>(std::move(done));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
          auto* cb = static_cast<std::function<void(PathAnswer)>*>(data);
          // Any response other than accept (cancel, or the dialog closed) answers an empty
          // optional, which means dismissed.
          PathAnswer answer = std::optional<fs::path>{};
          if (response == GTK_RESPONSE_ACCEPT) {
            GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(d));
            char* path = file ? g_file_get_path(file) : nullptr;
            if (path) {
              answer = std::optional<fs::path>(fs::path(path));
            } else {
              // Not a file on this computer (a network location): answered as its address,
              // which is no absolute path, so the command that asked refuses it in its own words.
              char* uri = file ? g_file_get_uri(file) : nullptr;
              answer = std::optional<fs::path>(fs::path(uri ? uri : ""));
              g_free(uri);
            }
            g_free(path);
            if (file) g_object_unref(file);
          }
          (*cb)(std::move(answer));
          // Destroys the dialog and drops the reference that gtk_file_chooser_native_new returned.
          // This happens only after the caller has been answered.
          gtk_native_dialog_destroy(d);
          g_object_unref(d);
        }),
        callback, [](gpointer data, GClosure*) { delete static_cast<std::function<void(PathAnswer)>*>(data); },
        GConnectFlags(0));
    // Showing the dialog does not block. The main loop keeps running, and the answer arrives later
    // through "response".
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

}  // namespace

// Opening a file uses the filter and has no proposed name.
PathAnswer dialog_open_file(const ParentWindow& parent, std::string_view title, const FileFilter& filter) {
  return run_file_dialog(parent, {GTK_FILE_CHOOSER_ACTION_OPEN, std::string(title), filter, std::nullopt});
}

PathAnswer dialog_pick_folder(const ParentWindow& parent, std::string_view title) {
  return run_file_dialog(parent, {GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, std::string(title), std::nullopt, std::nullopt});
}

// Saving is the only action that passes a proposed name; the chooser offers it as the current
// name.
PathAnswer dialog_save_file(const ParentWindow& parent, std::string_view title, const FileFilter& filter,
                            std::string_view proposed_name) {
  return run_file_dialog(parent,
                         {GTK_FILE_CHOOSER_ACTION_SAVE, std::string(title), filter, std::string(proposed_name)});
}

Result<bool> dialog_ask(const ParentWindow& parent, std::string_view title, std::string_view message,
                        std::string_view ok_label, std::string_view cancel_label) {
  // The views are copied into owned strings: the lambdas capture them by value, and the GTK calls
  // need text that ends in a NUL.
  std::string t(title), m(message), okl(ok_label), cancel(cancel_label);
  ParentWindow owner = parent;
  return await_on_main<Result<bool>>([=](std::function<void(Result<bool>)> done) {
    // Each path inside calls both done (which answers the waiting caller) and finished.
    in_turn([=](QuestionDone finished) {
      GtkWindow* window = owner ? owner() : nullptr;
      GtkWidget* dialog =
          gtk_message_dialog_new(window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                 GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", t.c_str());
      if (!dialog) {
        done(fail("the dialog could not be created"));
        finished();
        return;
      }
      gtk_window_set_title(GTK_WINDOW(dialog), t.c_str());
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", m.c_str());
      // The second button leads, so the first (the one the caller asks about) sits where the
      // confirming button of a GNOME dialog goes.
      gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.c_str(), GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), okl.c_str(), GTK_RESPONSE_ACCEPT);
      // Only the ok button gives ACCEPT. Cancel, closing the dialog, or destruction with its
      // window (GTK_RESPONSE_NONE) all answer false.
      answer_once(dialog, [done, finished](gint response) {
        done(response == GTK_RESPONSE_ACCEPT);
        finished();
      });
      gtk_widget_show_all(dialog);
    });
  });
}

// Two handlers share one heap-allocated Waiting. The "response" handler records the response and
// destroys the dialog, and the "destroy" handler runs answered with whatever response was
// recorded. The destroy connection's notify frees Waiting.
void answer_once(GtkWidget* dialog, std::function<void(gint response)> answered) {
  struct Waiting {
    std::function<void(gint)> answered;
    // The response stays NONE when the dialog is destroyed before any response arrives.
    gint response = GTK_RESPONSE_NONE;
  };
  auto* waiting = new Waiting{std::move(answered)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     static_cast<Waiting*>(data)->response = response;
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   waiting);
  // Also when the dialog is destroyed without a response (with its window, or by its caller).
  g_signal_connect_data(
      dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* w = static_cast<Waiting*>(data);
        // The callback is moved out and cleared before it is called, so a second "destroy"
        // emission finds nothing to run.
        auto answered = std::move(w->answered);
        w->answered = nullptr;
        if (answered) answered(w->response);
      }),
      waiting, [](gpointer data, GClosure*) { delete static_cast<Waiting*>(data); }, GConnectFlags(0));
}

GtkWidget* show_notice(GtkWindow* parent, std::string_view message, std::string_view button,
                       std::function<void(bool pressed)> closed) {
  std::string m(message), b(button);
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_NONE, "%s", m.c_str());
  if (!dialog) return nullptr;
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(kProductName).c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), b.c_str(), GTK_RESPONSE_ACCEPT);
  // Making the one button the default lets Enter press it, which answers true.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  answer_once(dialog, [closed = std::move(closed)](gint response) {
    // An empty closed callback is allowed; the dialog still destroys itself on its first response.
    if (closed) closed(response == GTK_RESPONSE_ACCEPT);
  });
  gtk_widget_show_all(dialog);
  return dialog;
}

Status reveal_in_file_manager(const fs::path& file) {
  GError* error = nullptr;
  // A path that cannot be expressed as a file: URI fails at once with GLib's message.
  char* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
  if (!uri) {
    std::string msg = error ? error->message : "the path cannot be named as a URI";
    g_clear_error(&error);
    return fail(msg);
  }
  // Called from a worker: a file manager that takes its time to answer holds no window.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus) {
    const char* uris[] = {uri, nullptr};
    // Asks the file manager to show one item (an array holding one URI, and an empty startup id)
    // and waits with the bus's default timeout.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    g_object_unref(bus);
    // A null reply (no bus, no such service, or an error) falls through to opening the enclosing
    // folder.
    if (reply) {
      g_variant_unref(reply);
      g_free(uri);
      return ok();
    }
  }
  g_free(uri);
  // No file manager speaks the interface: open the folder that holds the item.
  char* folder_uri = g_filename_to_uri(file.parent_path().c_str(), nullptr, &error);
  if (folder_uri && g_app_info_launch_default_for_uri(folder_uri, nullptr, &error)) {
    g_free(folder_uri);
    return ok();
  }
  g_free(folder_uri);
  std::string msg = error ? error->message : "no file manager is available";
  g_clear_error(&error);
  return fail(msg);
}

}  // namespace hx::shell
