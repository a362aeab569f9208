// Things dragged onto the window: the first local file of a drop goes to the page, nothing else.
#include "shell/drops.h"

#include <optional>

#include "util/text.h"

namespace hx::shell {

namespace fs = std::filesystem;

namespace {

// A file dropped on the window: the page opens it (a video) or says why not; the editor stays.
constexpr EventName kFileDroppedEvent{"file-dropped"};

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uris(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
  return false;
}

// A drag from the page itself (text into a field) is the web view's own.
bool from_the_page(GtkWidget* view, GdkDragContext* context) { return gtk_drag_get_source_widget(context) == view; }

// The file on this computer that a dragged address names: a file: address with an empty host or
// "localhost"; any other host names a file elsewhere, whatever its path.
std::optional<fs::path> local_file(const char* uri) {
  gchar* host = nullptr;
  gchar* name = g_filename_from_uri(uri, &host, nullptr);
  std::optional<fs::path> file;
  if (name && (!host || !*host || g_ascii_strcasecmp(host, "localhost") == 0)) file = fs::path(name);
  g_free(name);
  g_free(host);
  return file;
}

}  // namespace

void Drops::follow(GdkDragContext* context) {
  if (context) g_object_ref(context);
  if (dragged_by_) g_object_unref(dragged_by_);
  dragged_by_ = context;
  files_.clear();
  addresses_in_ = false;
  dropped_ = nullptr;
}

// The drop of the drag whose addresses have arrived: the page hears of its first local file; a
// drop that carries none is refused.
void Drops::finish(GdkDragContext* context, guint time) {
  std::optional<fs::path> first;
  if (context == dragged_by_ && !files_.empty()) first = files_.front();
  gtk_drag_finish(context, first ? TRUE : FALSE, FALSE, time);
  follow(nullptr);
  if (first) app_.emit(kFileDroppedEvent, Json{{"path", text::path_text(*first)}});
}

// Drags from elsewhere are taken here, never by WebKit, which would open a dropped address as a
// page or run it: the window accepts a drag of addresses as soon as it is over it (so a busy
// page cannot make the drag give up), asks for the addresses at once, and on the drop hands the
// first local file to the page, whenever the addresses arrive.
void Drops::connect(WebKitWebView* view) {
  g_signal_connect(view, "drag-motion",
                   G_CALLBACK(+[](GtkWidget* view, GdkDragContext* context, gint, gint, guint time,
                                  gpointer user) -> gboolean {
                     auto* drops = static_cast<Drops*>(user);
                     if (from_the_page(view, context)) return FALSE;
                     if (!offers_uris(context)) {
                       gdk_drag_status(context, GdkDragAction(0), time);
                       return TRUE;
                     }
                     if (context != drops->dragged_by_) {
                       drops->follow(context);
                       gtk_drag_get_data(view, context, uri_list(), time);
                     }
                     gdk_drag_status(context, GDK_ACTION_COPY, time);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(view, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                  guint, guint, gpointer user) {
                     auto* drops = static_cast<Drops*>(user);
                     if (from_the_page(view, context) || !data || gtk_selection_data_get_target(data) != uri_list())
                       return;
                     if (context != drops->dragged_by_) return;
                     drops->files_.clear();
                     drops->addresses_in_ = true;
                     if (gchar** uris = gtk_selection_data_get_uris(data)) {
                       for (gchar** u = uris; *u; ++u)
                         if (auto file = local_file(*u)) drops->files_.push_back(std::move(*file));
                       g_strfreev(uris);
                     }
                     if (context == drops->dropped_) drops->finish(context, drops->dropped_time_);
                     g_signal_stop_emission_by_name(view, "drag-data-received");
                   }),
                   this);
  g_signal_connect(view, "drag-leave", G_CALLBACK(+[](GtkWidget* view, GdkDragContext* context, guint, gpointer) {
                     if (!from_the_page(view, context)) g_signal_stop_emission_by_name(view, "drag-leave");
                   }),
                   nullptr);
  g_signal_connect(view, "drag-drop",
                   G_CALLBACK(+[](GtkWidget* view, GdkDragContext* context, gint, gint, guint time,
                                  gpointer user) -> gboolean {
                     auto* drops = static_cast<Drops*>(user);
                     if (from_the_page(view, context)) return FALSE;
                     if (context != drops->dragged_by_) {
                       // No motion was seen (or it offered no addresses): nothing to take.
                       gtk_drag_finish(context, FALSE, FALSE, time);
                       return TRUE;
                     }
                     drops->dropped_ = context;
                     drops->dropped_time_ = time;
                     // The addresses asked for at the first motion may not be here yet.
                     if (drops->addresses_in_) drops->finish(context, time);
                     return TRUE;
                   }),
                   this);
}

}  // namespace hx::shell
