// The window child on Linux: a GTK window holding a WebKitGTK view. Built
// into the window module only, never into the program itself.
#if defined(QUILLOMAR_WINDOW_MODULE)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <type_traits>

#include "window/look.h"
#include "window/module.h"
#include "window/native.h"

namespace quillomar::window {
namespace {

struct Shown {
  std::string url;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

bool onOwnPage(const Shown& s) {
  const char* uri = webkit_web_view_get_uri(s.view);
  return uri && samePage(uri, s.url);
}

bool gnomePrefersDark() {
  GSettingsSchemaSource* src = g_settings_schema_source_get_default();
  if (!src) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(src, "org.gnome.desktop.interface", TRUE);
  if (!schema) return false;
  bool dark = false;
  if (g_settings_schema_has_key(schema, "color-scheme")) {
    GSettings* gs = g_settings_new_full(schema, nullptr, nullptr);
    gchar* v = g_settings_get_string(gs, "color-scheme");
    dark = v && std::strcmp(v, "prefer-dark") == 0;
    g_free(v);
    g_object_unref(gs);
  }
  g_settings_schema_unref(schema);
  return dark;
}

// The desktop's light or dark choice: GTK_THEME "name:dark", a dark GTK theme,
// or GNOME's colour scheme; light when none says dark.
Theme desktopTheme() {
  if (const char* t = std::getenv("GTK_THEME"); t && std::strstr(t, ":dark")) return Theme::dark;
  gboolean prefer = FALSE;
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer, "gtk-theme-name", &name,
               nullptr);
  bool dark = prefer;
  if (name) {
    gchar* lower = g_ascii_strdown(name, -1);
    dark = dark || g_str_has_suffix(lower, "-dark");
    g_free(lower);
    g_free(name);
  }
  if (!dark && std::getenv("DBUS_SESSION_BUS_ADDRESS")) dark = gnomePrefersDark();
  return dark ? Theme::dark : Theme::light;
}

GdkRGBA fromARGB(const std::string& argb) {
  auto byte = [&](int i) { return std::strtoul(argb.substr(size_t(i) * 2, 2).c_str(), nullptr, 16) / 255.0; };
  return GdkRGBA{byte(1), byte(2), byte(3), byte(0)};
}

std::optional<WorkArea> workArea() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return std::nullopt;
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  if (!m) return std::nullopt;
  GdkRectangle r{};
  gdk_monitor_get_workarea(m, &r);
  if (r.width <= 0 || r.height <= 0) return std::nullopt;
  return WorkArea{r.width, r.height};
}

void setIcon(GtkWindow* w, const QuillomarWindowHost& host) {
  if (!host.icon || host.iconSize == 0) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(host.icon), host.iconSize, nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(w, icon);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

// Only the own page gets the microphone, and the device list that goes with it.
gboolean onPermission(WebKitWebView* view, WebKitPermissionRequest* req, gpointer data) {
  const auto& s = *static_cast<Shown*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  std::string page = uri ? uri : "";
  bool allow = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(req)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(req);
    allow = grantsMedia(page, s.url, webkit_user_media_permission_is_for_audio_device(media),
                        webkit_user_media_permission_is_for_video_device(media));
  } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(req)) {
    allow = samePage(page, s.url);
  }
  if (allow) webkit_permission_request_allow(req);
  else webkit_permission_request_deny(req);
  return TRUE;
}

void onPageMessage(WebKitUserContentManager*, WebKitJavascriptResult* msg, gpointer data) {
  auto& s = *static_cast<Shown*>(data);
  if (!onOwnPage(s)) return;
  JSCValue* v = webkit_javascript_result_get_js_value(msg);
  if (!jsc_value_is_string(v)) return;
  gchar* text = jsc_value_to_string(v);
  bool close = std::strcmp(text, "close") == 0;
  g_free(text);
  // Script messages arrive on the window's own thread, so it can go at once.
  if (close && s.window) gtk_widget_destroy(s.window);
}

WebKitWebContext* contextFor(const std::string& profile) {
  if (profile.empty()) return webkit_web_context_new();
  std::string cache = profile + "/cache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", profile.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  return ctx;
}

int run(const QuillomarWindowHost& host) {
  const std::string address = host.url;
  const std::string url = pageOrigin(address);
  const char* folder = host.prepareProfile ? host.prepareProfile(host.ctx) : nullptr;
  const std::string profile = folder ? folder : "";

  const Theme theme = desktopTheme();
  // The title bar takes the page's tone.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", theme == Theme::dark, nullptr);
  const WindowSize size = windowSize(workArea(), 96);  // GTK works in logical pixels

  Shown shown;
  shown.url = url;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::quillomar", G_CALLBACK(onPageMessage), &shown);
  webkit_user_content_manager_register_script_message_handler(content, "quillomar");
  std::string script = pageFunctionsScript(url, "window.webkit.messageHandlers.quillomar.postMessage");
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, us);
  webkit_user_script_unref(us);

  WebKitWebContext* ctx = contextFor(profile);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", content, nullptr));
  g_object_unref(ctx);
  g_object_unref(content);
  if (!view) return QUILLOMAR_WINDOW_NONE;
  shown.view = view;

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, host.developerTools != 0);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  GdkRGBA bg = fromARGB(pageBackground(theme));
  webkit_web_view_set_background_color(view, &bg);
  g_signal_connect(view, "permission-request", G_CALLBACK(onPermission), &shown);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!win) return QUILLOMAR_WINDOW_NONE;
  shown.window = win;
  gtk_window_set_title(GTK_WINDOW(win), kWindowTitle);
  gtk_window_set_default_size(GTK_WINDOW(win), size.width, size.height);
  GdkGeometry hints{};
  hints.min_width = size.minWidth;
  hints.min_height = size.minHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  setIcon(GTK_WINDOW(win), host);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<Shown*>(data)->window = nullptr;
                     gtk_main_quit();
                   }),
                   &shown);

  webkit_web_view_load_uri(view, address.c_str());
  gtk_widget_show_all(win);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  gtk_main();
  if (shown.window) gtk_widget_destroy(shown.window);
  return QUILLOMAR_WINDOW_CLOSED;
}

}  // namespace
}  // namespace quillomar::window

extern "C" __attribute__((visibility("default"))) int quillomar_window_run(const QuillomarWindowHost* host) {
  if (!host || host->abi != QUILLOMAR_WINDOW_ABI || !host->url) return QUILLOMAR_WINDOW_NONE;
  if (!gtk_init_check(nullptr, nullptr)) return QUILLOMAR_WINDOW_NONE;
  try {
    return quillomar::window::run(*host);
  } catch (...) {
    // As on Windows: a failure inside the window ends it like a close.
    return QUILLOMAR_WINDOW_CLOSED;
  }
}
static_assert(std::is_same_v<decltype(&quillomar_window_run), QuillomarWindowRun>);
#endif
