/*
 * Shows the app's pages in GTK top-level windows that each hold one WebKit view, and turns what
 * happens to them into the app's events. Each window loads its page from the app's origin; only
 * the bridge window gets the "ipc" message handler and the bridge key, and each call from it
 * reaches the app with a ScriptReplySink that posts the answer back to the main thread. Navigation
 * is held to the app's own top page, dropped addresses are caught before the view navigates to
 * them, and window changes are reported to the app. Once GTK destroys the window, operations throw
 * WindowError.
 */
#include "framework/linux/gtk_window.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app_origin.h"
#include "framework/bridge.h"
#include "framework/fatal_fault.h"

namespace vantori::framework::linux_gtk {
namespace {

// Hands a call's answer back to the page on the main thread, whichever thread gives it. A call
// dropped unanswered is rejected, so the page's promise always settles.
class ScriptReplySink final : public ReplySink {
 public:
  // Takes its own references to the message's JavaScript context and to the reply, since the
  // answer may come after the signal handler has returned; the task that delivers the one answer
  // releases them.
  ScriptReplySink(GtkPlatform& platform, JSCValue* message, WebKitScriptMessageReply* reply)
      : platform_(platform),
        js_context_(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))),
        reply_(webkit_script_message_reply_ref(reply)) {}

  ~ScriptReplySink() override {
    // Rejects only when neither resolve nor reject ran; the posted task captures the context and
    // the reply, not the sink, so it still delivers after the sink is gone.
    if (!answered_) reject("the native side ended the call without an answer");
  }

  void resolve(std::string json_text) override {
    answer([json_text = std::move(json_text)](JSCContext* js, WebKitScriptMessageReply* reply) {
      // The answer crosses threads as JSON text and becomes a JavaScript value in the page's
      // context only on the main thread.
      JSCValue* value = jsc_value_new_from_json(js, json_text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    });
  }

  void reject(std::string text) override {
    answer([text = std::move(text)](JSCContext*, WebKitScriptMessageReply* reply) {
      webkit_script_message_reply_return_error_message(reply, text.c_str());
    });
  }

 private:
  template <class Deliver>
  void answer(Deliver deliver) {
    // The first answer wins: the exchange makes any later resolve or reject, from any thread, do
    // nothing.
    if (answered_.exchange(true)) return;
    platform_.post([js = js_context_, reply = reply_, deliver = std::move(deliver)] {
      deliver(js, reply);
      // Each delivery drops the references the constructor took, once.
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  }

  GtkPlatform& platform_;
  JSCContext* js_context_;
  WebKitScriptMessageReply* reply_;
  std::atomic<bool> answered_{false};
};

constexpr const char* kMessageHandler = "ipc";
constexpr const char* kUriList = "text/uri-list";

// Only http and https count as web addresses; any other scheme is refused at the action.
bool web_address(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://");
}

// The window never leaves the app's own page and opens no other. A navigation action does not
// say whether it is for the top page or for a frame, which may show a web page; so one to a web
// address is decided when its answer arrives, which does say.
bool allowed(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      std::string_view uri =
          webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Actions to the app's own origin pass; those to web addresses pass for now and are settled
      // at the response, and any other address is refused.
      return served_by_app(uri) || web_address(uri);
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // A response passes unless it is the top page's main resource from outside the app, e.g. an
      // https page may load in a frame but never replace the top page.
      return !webkit_response_policy_decision_is_main_frame_main_resource(response) ||
             served_by_app(
                 webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response)));
    }
    default:
      return false;  // a new window
  }
}

// Whether the drag offers a text/uri-list among its targets; only such a drag is taken from the
// page.
bool offers_uris(GdkDragContext* context) {
  GdkAtom uri_list = gdk_atom_intern_static_string(kUriList);
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list) return true;
  }
  return false;
}

}  // namespace

GtkWebviewWindow::GtkWebviewWindow(GtkPlatform& platform, App& app, const WindowConfig& config)
    : platform_(platform), app_(app), label_(config.label) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The view is marked as driven by automation only for the bridge's window and only when the
  // platform allowed automation.
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", platform.web_context(), "user-content-manager", content,
      "is-controlled-by-automation", platform.automated() && label_ == kBridgeWindow, nullptr));
  g_object_unref(content);
  // Only the bridge window can call native code, and it is the view an automation session is
  // given; other windows get neither the handler nor the key.
  if (label_ == kBridgeWindow) {
    install_bridge(content);
    platform.set_automation_view(view_);
  }
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_javascript(settings, config.scripts_enabled);
  // The app's one small page is drawn fast enough on the processor; composing it through OpenGL
  // costs the web process some 70 MiB more where that is Mesa's software renderer (bench_memory).
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  ::GtkWindow* gtk = GTK_WINDOW(window_);
  gtk_window_set_title(gtk, config.title.c_str());
  gtk_window_set_resizable(gtk, config.resizable);
  gtk_window_set_decorated(gtk, config.decorations);
  gtk_window_set_keep_above(gtk, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(gtk, config.skip_taskbar);
  gtk_window_set_accept_focus(gtk, config.focus);
  gtk_window_set_deletable(gtk, config.closable);
  // The window's size in the config is cast to int for GTK.
  gtk_window_set_default_size(gtk, static_cast<int>(config.width), static_cast<int>(config.height));
  // A window that cannot be resized takes its content's size, so the view asks for it.
  gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>(config.width),
                              static_cast<int>(config.height));
  // set_icon works on window_, so it comes after gtk_window_new.
  set_icon(app.context().default_icon);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  // Each handler gets this window object as its data.
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_page_process_ended), this);
  // Ahead of the web view's own handlers, which would navigate to what is dropped.
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);

  // The page comes from the app's own origin, e.g. page "index.html" loads kAppOrigin +
  // "/index.html".
  std::string address = std::string(kAppOrigin) + "/" + config.page;
  webkit_web_view_load_uri(view_, address.c_str());
  gtk_widget_show(GTK_WIDGET(view_));
  // The view is always shown; the window only when the config asks, and show() can reveal it
  // later.
  if (config.visible) gtk_widget_show(window_);
}

GtkWebviewWindow::~GtkWebviewWindow() {
  // window_ is null once GTK destroyed the window; otherwise the handlers are cut first, so
  // destroying it reports no destroyed event from an object being deleted.
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
}

void GtkWebviewWindow::install_bridge(WebKitUserContentManager* content) {
  // The handler is registered in the page's default script world, and its messages arrive through
  // on_message.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_message),
                   this);
  // Only the app's own top page learns the key, so frames of other origins cannot call in.
  std::string origin_pattern = std::string(kAppOrigin) + "/*";
  const char* allow[] = {origin_pattern.c_str(), nullptr};
  // The key becomes a property defined on window before any page script runs, which by
  // defineProperty's defaults cannot be written or redefined.
  std::string source =
      "Object.defineProperty(window, '__vantoriIpcKey', {value: '" + app_.bridge().key() + "'});";
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void GtkWebviewWindow::set_icon(const Icon& icon) {
  // An icon with no pixels leaves the window's icon as it is.
  if (icon.rgba.empty()) return;
  // Pixels are read as 8-bit RGBA rows of width * 4 bytes, e.g. a 32 by 32 icon takes 4096 bytes.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                               icon.height, icon.width * 4, nullptr, nullptr);
  gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
  g_object_unref(pixbuf);
}

GtkWidget* GtkWebviewWindow::widget() const {
  // Every operation on the window goes through here and throws WindowError naming the label once
  // GTK destroyed it, instead of touching the gone widget.
  if (window_ == nullptr) throw WindowError("the window \"" + label_ + "\" has been destroyed");
  return window_;
}

void GtkWebviewWindow::show() { gtk_widget_show(widget()); }

void GtkWebviewWindow::hide() { gtk_widget_hide(widget()); }

void GtkWebviewWindow::set_focus() { gtk_window_present(GTK_WINDOW(widget())); }

bool GtkWebviewWindow::is_visible() const { return gtk_widget_get_visible(widget()); }

void GtkWebviewWindow::eval(const std::string& script) {
  // Called only for its check, so eval on a destroyed window throws too even though the script
  // goes to view_.
  widget();
  // No callback is given, so neither the result nor an error is ever seen.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

namespace {

void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  // Takes back the callback eval_checked put on the heap, so it is freed when this returns.
  std::unique_ptr<std::function<void(bool)>> ran(static_cast<std::function<void(bool)>*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  // A result that cannot be handed back (a promise, say) still means that the script ran.
  bool threw = error != nullptr && !g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR,
                                                    WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT);
  if (error != nullptr) g_error_free(error);
  // ran is true unless the script threw; the callback runs under run_guarded.
  run_guarded([&] { (*ran)(!threw); });
}

}  // namespace

void GtkWebviewWindow::eval_checked(const std::string& script, std::function<void(bool ran)> ran) {
  widget();
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      &on_evaluated, new std::function<void(bool)>(std::move(ran)));
}

void GtkWebviewWindow::reload() {
  widget();
  webkit_web_view_reload(view_);
}

void GtkWebviewWindow::on_page_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason,
                                             gpointer self) {
  // A crashed or killed web process is reported as page_ended; the reason is not passed on.
  static_cast<GtkWebviewWindow*>(self)->report(RunEvent::WindowEventKind::page_ended);
}

void GtkWebviewWindow::report(RunEvent::WindowEventKind kind, std::function<void()> prevent_close) {
  // prevent_close is empty except for close requests; the event is handed to the app under
  // run_guarded.
  RunEvent event{RunEvent::Kind::window_event, label_, kind, std::move(prevent_close)};
  run_guarded([&] { app_.report(event); });
}

gboolean GtkWebviewWindow::on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
  // The app's handlers may call prevent_close while the close request is reported; if none did,
  // the window is destroyed here.
  bool prevented = false;
  static_cast<GtkWebviewWindow*>(self)->report(RunEvent::WindowEventKind::close_requested,
                                               [&prevented] { prevented = true; });
  if (!prevented) gtk_widget_destroy(widget);
  // TRUE stops GTK's own handling either way, so a window closes only through the destroy above.
  return TRUE;
}

void GtkWebviewWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkWebviewWindow*>(self);
  // window_ is cleared before the report, so anything the handlers call on this window meets
  // widget()'s WindowError instead of the dying widget.
  window->window_ = nullptr;
  window->report(RunEvent::WindowEventKind::destroyed);
}

gboolean GtkWebviewWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWebviewWindow*>(self)->report(RunEvent::WindowEventKind::focused);
  // FALSE lets GTK go on with the event.
  return FALSE;
}

gboolean GtkWebviewWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* window = static_cast<GtkWebviewWindow*>(self);
  GdkRectangle now{event->x, event->y, event->width, event->height};
  // A change of size is reported as resized even when the window also moved; only a pure change of
  // position is moved, e.g. 800 by 600 at (0, 0) to 800 by 600 at (10, 0), and an unchanged
  // geometry reports nothing.
  GdkRectangle before = std::exchange(window->geometry_, now);
  if (now.width != before.width || now.height != before.height) {
    window->report(RunEvent::WindowEventKind::resized);
  } else if (now.x != before.x || now.y != before.y) {
    window->report(RunEvent::WindowEventKind::moved);
  }
  return FALSE;
}

gboolean GtkWebviewWindow::on_message(WebKitUserContentManager*, JSCValue* message,
                                      WebKitScriptMessageReply* reply, gpointer self) {
  auto* window = static_cast<GtkWebviewWindow*>(self);
  // The sink is shared with the reply the app gets; if every copy is dropped unanswered, the
  // sink's destructor rejects the call.
  Reply answer(std::make_shared<ScriptReplySink>(window->platform_, message, reply));
  const char* uri = webkit_web_view_get_uri(window->view_);
  // The caller is named by the window's label and the view's current address, empty when it has
  // none.
  CallSource source{window->label_, uri ? uri : ""};
  // A message that is not a string reaches the app as empty text.
  char* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
  run_guarded([&] { window->app_.receive_message(source, text ? text : "", answer); });
  g_free(text);
  // TRUE tells WebKit that the reply will be given, here later through the sink.
  return TRUE;
}

gboolean GtkWebviewWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer) {
  if (allowed(decision, type)) return FALSE;  // the web view goes on as it would
  webkit_policy_decision_ignore(decision);
  // Ignoring the decision refuses the navigation or the response, and TRUE keeps the web view from
  // deciding it again.
  return TRUE;
}

gboolean GtkWebviewWindow::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                        guint time, gpointer self) {
  if (!offers_uris(context)) return FALSE;  // text and the like: the page takes it as before
  // The flag marks the next uri-list data as the answer to this request and not the web view's
  // own.
  static_cast<GtkWebviewWindow*>(self)->awaiting_drop_ = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
  // TRUE claims the drop, so the web view does not navigate to what is dropped.
  return TRUE;
}

void GtkWebviewWindow::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                             GtkSelectionData* data, guint, guint time,
                                             gpointer self) {
  auto* window = static_cast<GtkWebviewWindow*>(self);
  bool ours = window->awaiting_drop_ &&
              gtk_selection_data_get_target(data) == gdk_atom_intern_static_string(kUriList);
  if (!ours) return;  // the web view's own request while something is dragged over it
  window->awaiting_drop_ = false;
  // Stopping the emission keeps the web view's own handler from seeing the data.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(data)) {
    for (gchar** uri = list; *uri != nullptr; ++uri) {
      // Each address is made valid UTF-8, with bad bytes replaced, before it becomes a string.
      gchar* text = g_utf8_make_valid(*uri, -1);
      uris.emplace_back(text);
      g_free(text);
    }
    g_strfreev(list);
  }
  // The drop is finished as a success and not as a move, so the source does not delete what was
  // dragged.
  gtk_drag_finish(context, TRUE, FALSE, time);
  // The addresses, possibly none, go to the app under run_guarded.
  run_guarded([&] { window->app_.report_drop(uris); });
}

}  // namespace vantori::framework::linux_gtk
