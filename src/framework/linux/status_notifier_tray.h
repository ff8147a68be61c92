#pragma once

#include <gio/gio.h>

#include <string>

#include "framework/peer.h"
#include "framework/platform.h"

namespace vantori::framework::linux_gtk {

// A tray icon as a StatusNotifierItem on the session bus, with its menu exported as a
// com.canonical.dbusmenu object. The tray host (the panel) draws both. The item is registered
// with the StatusNotifierWatcher whenever one is on the bus, so a panel that starts later
// still gets it; with no panel at all the item waits on the bus unseen.
//
// What the host sends is reported as the platform-neutral events: Activate (a left click) as
// one left click, SecondaryActivate as a middle click, ContextMenu as a right click, and a
// menu item's "clicked" as its menu event.
class StatusNotifierTray final : public TrayIcon {
 public:
  // `item_id` is the item's Id property, which hosts keep settings under. Throws TrayError
  // when the objects cannot be put on the bus.
  StatusNotifierTray(GDBusConnection* bus, TrayIconSpec spec, std::string item_id);
  ~StatusNotifierTray() override;
  StatusNotifierTray(const StatusNotifierTray&) = delete;
  StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

  const std::string& id() const override { return spec_.id; }

 private:
  template <class>
  friend struct testing::Peer;

  static void on_item_call(GDBusConnection*, const gchar* sender, const gchar* path,
                           const gchar* interface, const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_item_property(GDBusConnection*, const gchar* sender, const gchar* path,
                                    const gchar* interface, const gchar* property, GError** error,
                                    gpointer self);
  static void on_menu_call(GDBusConnection*, const gchar* sender, const gchar* path,
                           const gchar* interface, const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_menu_property(GDBusConnection*, const gchar* sender, const gchar* path,
                                    const gchar* interface, const gchar* property, GError** error,
                                    gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar* name, const gchar* owner,
                                  gpointer self);

  void own_bus_name();
  void report_click(TrayIconEvent::Button button);
  // Whether the menu has an item (the root included) with this id.
  bool known(gint32 item) const;
  bool choose_item(gint32 item, const gchar* event_id);
  // The menu's methods, each answering its invocation.
  void get_layout(GVariant* parameters, GDBusMethodInvocation* invocation);
  void get_group_properties(GVariant* parameters, GDBusMethodInvocation* invocation);
  void get_property(GVariant* parameters, GDBusMethodInvocation* invocation);
  void event(GVariant* parameters, GDBusMethodInvocation* invocation);
  void event_group(GVariant* parameters, GDBusMethodInvocation* invocation);
  void about_to_show(GVariant* parameters, GDBusMethodInvocation* invocation);
  void about_to_show_group(GVariant* parameters, GDBusMethodInvocation* invocation);
  GVariant* item_properties(gint32 item, GVariant* names) const;
  GVariant* layout_node(gint32 item, gint32 depth, GVariant* names) const;

  GDBusConnection* bus_;
  TrayIconSpec spec_;
  std::string item_id_;
  // The name the item is known by on the bus and registered under.
  std::string bus_name_;
  GVariant* pixmaps_ = nullptr;
  guint item_registration_ = 0;
  guint menu_registration_ = 0;
  guint watcher_watch_ = 0;
};

}  // namespace vantori::framework::linux_gtk
