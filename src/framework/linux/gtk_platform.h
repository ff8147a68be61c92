#pragma once

#include <webkit2/webkit2.h>

#include "framework/platform.h"

namespace vantori::framework::linux_gtk {

// The GTK + WebKitGTK backend: one web context shared by every window, the app's scheme
// served from the asset table, the GLib main loop as the event loop.
class GtkPlatform final : public Platform {
 public:
  // Over the opened display; owns `web_context` from now on.
  GtkPlatform(const AppContext& context, WebKitWebContext* web_context);
  ~GtkPlatform() override;

  std::unique_ptr<WebviewWindow> create_window(App& app, const WindowConfig& config) override;
  void post(std::function<void()> task) override;
  [[noreturn]] void run_loop(std::function<void()> on_ready) override;
  // A StatusNotifierItem on the session bus; fails only when there is no session bus.
  std::unique_ptr<TrayIcon> create_tray_icon(TrayIconSpec spec) override;
  // SIGINT, SIGTERM and SIGHUP, through GLib's signal sources.
  void on_end_request(std::function<void(int signal)> handler) override;
  // Through Xlib's handler of a broken connection, which GDK would otherwise end the program in.
  void on_display_lost(std::function<void()> handler) override;

  WebKitWebContext* web_context() const { return web_context_; }
  const AppContext& context() const { return context_; }
  bool automated() const { return automated_; }

  // The web view that an automation session drives: the one of the bridge's window.
  WebKitWebView* automation_view() const { return automation_view_; }
  void set_automation_view(WebKitWebView* view) { automation_view_ = view; }

 private:
  static void serve_request(WebKitURISchemeRequest* request, gpointer self);

  const AppContext& context_;
  WebKitWebContext* web_context_;
  bool automated_ = false;
  WebKitWebView* automation_view_ = nullptr;
};

// Test builds let WebKitWebDriver drive the window "main" when the program is started with
// "--automation"; release builds ignore the argument. Chosen at link time; returns whether
// automation was allowed.
bool allow_automation_if_requested(GtkPlatform& platform);

}  // namespace vantori::framework::linux_gtk
