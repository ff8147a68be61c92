/*
 * App owns the context, facilities, platform, windows and tray icons, and joins them. run stores
 * the event handler and hands control to the platform loop, whose ready callback creates the
 * configured windows, runs the setup hook and reports ready. Page messages enter through the
 * bridge, which calls back into handle_command or a facility. emit sends events the other way as
 * one script evaluated in every window. Platform callbacks for menus, tray icons, end requests and
 * display loss are wrapped so that each handler receives this App.
 */
#include "framework/app.h"

#include <cstdlib>
#include <set>

#include "framework/fatal_fault.h"

namespace vantori::framework {

App::App(std::unique_ptr<const AppContext> context, AppParts parts,
         std::unique_ptr<Platform> platform)
    : context_(std::move(context)),
      parts_(std::move(parts)),
      platform_(std::move(platform)),
      bridge_(make_bridge_key()) {}

Result<void> App::initialize_facilities() {
  for (const auto& facility : parts_.facilities) {
    auto initialized = facility->initialize(*this);
    if (!initialized) return initialized;
  }
  return {};
}

void App::run(RunEventHandler on_event) {
  on_event_ = std::move(on_event);
  platform_->run_loop([this] { on_ready(); });
  // If the loop ever returns, abort ends the process, which keeps run's noreturn declaration true.
  std::abort();  // the loop never returns
}

void App::on_ready() {
  for (const auto& config : context_->config.windows) {
    // Windows exist before the setup hook runs, so the hook can find them by label; configs
    // without create get none.
    if (config.create) windows_.push_back(platform_->create_window(*this, config));
  }
  if (parts_.setup) {
    auto set_up = parts_.setup(*this);
    if (!set_up) fatal_fault("the setup hook failed: " + set_up.error());
  }
  RunEvent ready;
  ready.kind = RunEvent::Kind::ready;
  report(ready);
}

void App::report(const RunEvent& event) {
  // Events reported before run stores a handler are dropped.
  if (on_event_) on_event_(*this, event);
}

WebviewWindow* App::get_webview_window(std::string_view label) const {
  for (const auto& window : windows_) {
    if (window->label() == label) return window.get();
  }
  return nullptr;
}

Facility* App::facility(std::string_view name) const {
  for (const auto& facility : parts_.facilities) {
    if (facility->name() == name) return facility.get();
  }
  return nullptr;
}

void App::emit(std::string_view event, const Json& payload) const {
  std::string script = dom_event_script(event, payload);
  for (const auto& window : windows_) window->eval(script);
}

void App::report_drop(const std::vector<std::string>& uris) const {
  emit(kDropEvent, Json{{"uris", uris}});
}

void App::receive_message(const CallSource& source, std::string_view message, Reply reply) {
  bridge_.receive(*this, source, message, std::move(reply));
}

bool App::handle_command(CommandCall& call) const {
  // Without a command handler, every name without the facility prefix is reported as unknown.
  return parts_.command_handler && parts_.command_handler(call);
}

std::optional<Image> App::default_window_icon() const {
  const Icon& icon = context_->default_icon;
  if (icon.rgba.empty()) return std::nullopt;
  return Image{{icon.rgba.begin(), icon.rgba.end()}, icon.width, icon.height};
}

TrayIcon& App::add_tray_icon(std::string id, Image icon, Menu menu, MenuEventHandler on_menu,
                             TrayIconEventHandler on_icon) {
  TrayIconSpec spec{std::move(id), std::move(icon), std::move(menu), {}, {}};
  if (on_menu) {
    // The wrapper captures this, so it must not outlive the App; tray_icons_ keeps each icon for
    // the App's lifetime.
    spec.on_menu_event = [this, on_menu = std::move(on_menu)](const MenuEvent& event) {
      on_menu(*this, event);
    };
  }
  if (on_icon) {
    spec.on_icon_event = [this, on_icon = std::move(on_icon)](const TrayIconEvent& event) {
      on_icon(*this, event);
    };
  }
  tray_icons_.push_back(platform_->create_tray_icon(std::move(spec)));
  return *tray_icons_.back();
}

Menu Menu::create(std::vector<MenuItem> items) {
  std::set<std::string> ids;
  for (const auto& item : items) {
    if (item.id.empty()) throw TrayError("a menu item needs an id");
    // A repeated id fails the insert, so items "quit" and "quit" throw before any menu exists.
    if (!ids.insert(item.id).second) {
      throw TrayError("two menu items have the id \"" + item.id + "\"");
    }
  }
  Menu menu;
  menu.items_ = std::move(items);
  return menu;
}

// Unless a platform overrides this, add_tray_icon throws here and nothing is added to tray_icons_.
std::unique_ptr<TrayIcon> Platform::create_tray_icon(TrayIconSpec) {
  throw TrayError("this platform has no notification area");
}

void Platform::on_end_request(std::function<void(int)>) {}

void Platform::on_display_lost(std::function<void()>) {}

void App::on_end_request(EndRequestHandler handler) {
  platform_->on_end_request(
      [this, handler = std::move(handler)](int signal) { handler(*this, signal); });
}

void App::on_display_lost(DisplayLostHandler handler) {
  platform_->on_display_lost([this, handler = std::move(handler)] { handler(*this); });
}

std::string dom_event_script(std::string_view event, const Json& payload) {
  // JSON is valid script, so both parts go in as literals and nothing of them is evaluated.
  return "window.dispatchEvent(new CustomEvent(" + Json(std::string(event)).dump() +
         ", {detail: " + payload.dump() + "}));";
}

}  // namespace vantori::framework
