/*
 * Opens the GTK and WebKitGTK backend and runs it. open_platform names the program, opens the
 * display and makes the one web context, with the engine's data and cache in folders of their own,
 * which GtkPlatform then owns. The constructor serves the app's scheme from the asset table and
 * turns automation on when asked. Work from elsewhere reaches the GLib main loop through post, end
 * signals and a lost X display come in as handlers, and run_loop never returns.
 */
#include "framework/linux/gtk_platform.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "files/xdg_folders.h"
#include "framework/app_origin.h"
#include "framework/fatal_fault.h"
#include "framework/linux/gtk_window.h"
#include "framework/linux/status_notifier_tray.h"

namespace vantori::framework {
namespace linux_gtk {
namespace {

// Answers with status 200 and the asset's content type, adding its Content-Security-Policy header
// when it has one; the body is copied into GBytes, and each local reference is dropped once the
// request has the response.
void answer_with(WebKitURISchemeRequest* request, const AssetResponse& asset) {
  GBytes* bytes = g_bytes_new(asset.body.data(), asset.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset.body.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (asset.content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                asset.content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The web engine keeps its data and cache in folders of its own beside the app's, so that the
// app's data folder holds only what the app itself writes there.
constexpr std::string_view kEngineFolderSuffix = "-webview";

// Without the base folders for its data and cache the platform cannot open.
Result<WebKitWebContext*> new_web_context(const std::string& identifier) {
  auto data_home = files::data_home();
  if (!data_home) return failure(std::move(data_home).error());
  auto cache_home = files::cache_home();
  if (!cache_home) return failure(std::move(cache_home).error());
  // With identifier "app", the engine's folders are DATA_HOME/app-webview and
  // CACHE_HOME/app-webview.
  std::string folder = identifier + std::string(kEngineFolderSuffix);
  std::string data = *data_home + "/" + folder;
  std::string cache = *cache_home + "/" + folder;
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

// Runs a posted task once under run_guarded and removes its idle source; delete_posted_task frees
// the task when the source goes, whether it ran or not.
gboolean run_posted_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  run_guarded(*task);
  return G_SOURCE_REMOVE;
}

void delete_posted_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

GtkPlatform::GtkPlatform(const AppContext& context, WebKitWebContext* web_context)
    : context_(context), web_context_(web_context) {
  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), &GtkPlatform::serve_request,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // The app's scheme counts as secure and CORS-enabled; automation is decided only after the
  // scheme is in place, and it connects to the web context with this platform as data.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  automated_ = allow_automation_if_requested(*this);
}

// Drops the one reference handed over at construction.
GtkPlatform::~GtkPlatform() { g_object_unref(web_context_); }

void GtkPlatform::serve_request(WebKitURISchemeRequest* request, gpointer self) {
  const auto& context = static_cast<GtkPlatform*>(self)->context_;
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset =
      serve_asset(context.assets, path ? path : "", context.config.content_security_policy);
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset at %s", path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  answer_with(request, *asset);
}

std::unique_ptr<WebviewWindow> GtkPlatform::create_window(App& app, const WindowConfig& config) {
  return std::make_unique<GtkWebviewWindow>(*this, app, config);
}

void GtkPlatform::post(std::function<void()> task) {
  // The task moves to the heap and runs once from the main loop at default priority; GLib idle
  // sources may be added from any thread, which lets other threads hand work to the main thread.
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted_task, new std::function<void()>(std::move(task)),
                  &delete_posted_task);
}

namespace {

// One per signal; the three requests share one handler, which lives until the last of their
// sources is gone.
struct EndRequest {
  int signal;
  std::shared_ptr<std::function<void(int)>> handler;
};

gboolean on_signal(gpointer data) {
  auto* request = static_cast<EndRequest*>(data);
  (*request->handler)(request->signal);
  // The source stays, so a repeated signal reaches the handler again.
  return G_SOURCE_CONTINUE;
}

}  // namespace

void GtkPlatform::on_end_request(std::function<void(int signal)> handler) {
  auto shared = std::make_shared<std::function<void(int)>>(std::move(handler));
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // The lambda is the source's destroy notify and frees its EndRequest.
    g_unix_signal_add_full(G_PRIORITY_DEFAULT, signal, &on_signal, new EndRequest{signal, shared},
                           [](gpointer data) { delete static_cast<EndRequest*>(data); });
  }
}

namespace {

// Xlib calls its handler of a broken connection with no way to pass it anything.
std::function<void()>& display_lost_handler() {
  // One handler for the whole process; a later on_display_lost replaces it.
  static std::function<void()> handler;
  return handler;
}

// Xlib ends the program when this returns; the handler is meant to end it before.
int on_display_connection_broken(Display*) {
  // The handler runs under run_guarded; should it return, the program ends at once with a failure
  // status, skipping exit handlers and static destructors.
  run_guarded([] { display_lost_handler()(); });
  std::_Exit(EXIT_FAILURE);
}

}  // namespace

void GtkPlatform::on_display_lost(std::function<void()> handler) {
  // Only an X11 display has this hook; on any other the handler is dropped and nothing is
  // installed.
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
  display_lost_handler() = std::move(handler);
  XSetIOErrorHandler(&on_display_connection_broken);
}

void GtkPlatform::run_loop(std::function<void()> on_ready) {
  // on_ready is posted first, so it runs from inside the loop once gtk_main is running.
  post(std::move(on_ready));
  gtk_main();
  std::_Exit(EXIT_SUCCESS);  // the loop is never quit; nothing runs past it
}

std::unique_ptr<TrayIcon> GtkPlatform::create_tray_icon(TrayIconSpec spec) {
  GError* error = nullptr;
  // Without a session bus this throws a TrayError that carries GLib's message.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string text = std::string("no session bus for the tray icon: ") + error->message;
    g_error_free(error);
    throw TrayError(text);
  }
  // The item's id joins the app's identifier and the spec's, e.g. "app" and "tray" give
  // "app-tray".
  std::string item_id = context_.config.identifier + "-" + spec.id;
  std::unique_ptr<TrayIcon> tray;
  // The bus reference is released on both paths: before rethrowing from a failed constructor, and
  // after a tray was made.
  try {
    tray = std::make_unique<StatusNotifierTray>(bus, std::move(spec), std::move(item_id));
  } catch (...) {
    g_object_unref(bus);
    throw;
  }
  g_object_unref(bus);
  return tray;
}

}  // namespace linux_gtk

Result<std::unique_ptr<Platform>> open_platform(const AppContext& context) {
  g_set_prgname(context.config.identifier.c_str());
  g_set_application_name(context.config.product_name.c_str());
  // The names are set before GTK starts; gtk_init_check gives false instead of ending the program
  // when the display cannot be opened.
  if (!gtk_init_check(nullptr, nullptr)) return failure("the display cannot be opened");
  auto web_context = linux_gtk::new_web_context(context.config.identifier);
  if (!web_context) return failure(std::move(web_context).error());
  // The web context passes to the platform here, which unrefs it when destroyed.
  return std::unique_ptr<Platform>(std::make_unique<linux_gtk::GtkPlatform>(context, *web_context));
}

}  // namespace vantori::framework
