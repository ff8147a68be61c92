/*
 * Declares a WebviewWindow backed by a GTK toplevel window holding one WebKitWebView. GTK and
 * WebKit invoke the static handlers as plain C callbacks, each getting the window back through the
 * `self` user-data pointer and forwarding to the instance. The private helpers then serve the
 * handlers and the overrides.
 */
#pragma once

#include <webkit2/webkit2.h>

#include "framework/app.h"
#include "framework/linux/gtk_platform.h"

namespace vantori::framework::linux_gtk {

// A GtkWebviewWindow holding one WebKitWebView that shows a page of the app's scheme and carries
// the page's bridge messages to the app.
class GtkWebviewWindow final : public WebviewWindow {
 public:
  GtkWebviewWindow(GtkPlatform& platform, App& app, const WindowConfig& config);
  ~GtkWebviewWindow() override;

  const std::string& label() const override { return label_; }
  void show() override;
  void hide() override;
  void set_focus() override;
  bool is_visible() const override;
  void eval(const std::string& script) override;
  void eval_checked(const std::string& script, std::function<void(bool ran)> ran) override;
  void reload() override;

 private:
  // Static so they can be connected as C signal handlers; `self` is this window, so it must stay
  // alive while any handler is connected.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static void on_page_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason,
                                    gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                               guint time, gpointer self);
  static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                    GtkSelectionData* data, guint info, guint time, gpointer self);

  GtkWidget* widget() const;
  // An empty prevent_close, the default, gives the reported event nothing to stop a close with.
  void report(RunEvent::WindowEventKind kind, std::function<void()> prevent_close = {});
  void install_bridge(WebKitUserContentManager* content);
  void set_icon(const Icon& icon);

  // Held by reference, so the platform and the app must both outlive this window.
  GtkPlatform& platform_;
  App& app_;
  std::string label_;
  // Raw GTK pointers that start null and are set only once the widgets exist.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GdkRectangle geometry_{};
  bool awaiting_drop_ = false;  // the addresses of a drop have been asked for
};

}  // namespace vantori::framework::linux_gtk
