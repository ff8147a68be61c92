/*
 * Puts a tray icon on the session bus as a StatusNotifierItem object with a dbusmenu object beside
 * it, both served by one StatusNotifierTray. The constructor registers the two objects against the
 * parsed introspection, takes a per-process bus name (or falls back to the connection's unique
 * name), then watches the watcher name and registers the item each time a watcher appears. Item
 * method calls become click events; menu method calls go through a table to handlers that build
 * answers from spec_.menu, where id 0 is the root and id n is menu item n-1. Event callbacks from
 * the spec run inside run_guarded, and the destructor undoes the constructor's steps.
 */
#include "framework/linux/status_notifier_tray.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string_view>

#include "framework/facility.h"
#include "framework/fatal_fault.h"

namespace vantori::framework::linux_gtk {
namespace {

// The item and the menu are registered at these two paths; the Menu property of the item points
// hosts at kMenuPath.
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Answered as the dbusmenu Version property.
constexpr guint32 kMenuVersion = 3;
constexpr guint32 kLayoutRevision = 1;  // the menu never changes
// Ids run from 0 (this root) to the number of menu items, so id n is spec_.menu.items()[n - 1];
// known() enforces that range before any lookup.
constexpr gint32 kRootItem = 0;
// With this flag the bus refuses at once when another connection owns the name instead of queueing
// this request.
constexpr guint32 kDoNotQueue = 4;    // RequestName flag
constexpr guint32 kPrimaryOwner = 1;  // RequestName reply

// GDBus checks incoming calls and property reads against this description, so handlers only see
// declared methods and properties with matching argument types. Scroll is declared but answered
// with an empty reply by on_item_call.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)xml";

// The node is never freed, so the interface pointer returned here stays valid for as long as the
// objects are registered.
GDBusInterfaceInfo* interface_info(const char* name) {
  // Parsed once and kept for the life of the process.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return g_dbus_node_info_lookup_interface(node, name);
}

// The host draws "_" as the mark of a mnemonic; a plain underscore is written twice.
std::string menu_label(const std::string& text) {
  std::string label;
  for (char c : text) {
    label += c;
    if (c == '_') label += '_';
  }
  return label;
}

// One pixmap: width, height and the pixels as ARGB32 in network byte order.
GVariant* pixmaps_of(const Image& image) {
  // Each RGBA pixel is rotated to ARGB: bytes (10, 20, 30, 255) become (255, 10, 20, 30). Bytes
  // past the last whole pixel stay zero.
  std::string argb(image.rgba.size(), '\0');
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    argb[i] = static_cast<char>(image.rgba[i + 3]);
    argb[i + 1] = static_cast<char>(image.rgba[i]);
    argb[i + 2] = static_cast<char>(image.rgba[i + 1]);
    argb[i + 3] = static_cast<char>(image.rgba[i + 2]);
  }
  // GLib copies the elements into the variant, so the local buffer may go away when the function
  // returns.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariant* pixmap = g_variant_new("(ii@ay)", image.width, image.height, bytes);
  // The sunk reference is owned by pixmaps_ and dropped in the destructor; property reads hand out
  // extra references.
  return g_variant_ref_sink(g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &pixmap, 1));
}

// Property filter shared by all menu queries: an empty name list matches every property, otherwise
// only a listed name matches.
bool wanted(GVariant* names, const char* name) {
  gsize count = g_variant_n_children(names);
  if (count == 0) return true;  // no names asks for all
  for (gsize i = 0; i < count; ++i) {
    const char* asked = nullptr;
    // "&s" borrows the string from the variant, so nothing here must be freed.
    g_variant_get_child(names, i, "&s", &asked);
    if (std::strcmp(asked, name) == 0) return true;
  }
  return false;
}

// Shared reply for every menu call that names an id outside 0..item count.
void return_unknown_item(GDBusMethodInvocation* invocation, gint32 item) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                        "no menu item has the id %d", item);
}

// The counter keeps two trays of one process apart: process 4242 gets "...-4242-1", then
// "...-4242-2".
std::string next_bus_name() {
  static std::atomic<int> count{0};
  return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
}

}  // namespace

// Takes its own reference on bus. Throws TrayError when either object cannot be registered,
// releasing what it already holds first, since no destructor runs after a throw.
StatusNotifierTray::StatusNotifierTray(GDBusConnection* bus, TrayIconSpec spec, std::string item_id)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      spec_(std::move(spec)),
      item_id_(std::move(item_id)),
      pixmaps_(pixmaps_of(spec_.icon)) {
  // The vtables are static because GDBus keeps pointers to them for as long as the registrations
  // live; `this` is the user data, so each registration must be gone before the object is.
  static const GDBusInterfaceVTable item_vtable{&on_item_call, &on_item_property, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable{&on_menu_call, &on_menu_property, nullptr, {}};
  GError* error = nullptr;
  item_registration_ = g_dbus_connection_register_object(
      bus_, kItemPath, interface_info(kItemInterface), &item_vtable, this, nullptr, &error);
  // The menu is only attempted when the item succeeded, so when error is set at most the item
  // registration exists and needs undoing.
  if (item_registration_ != 0) {
    menu_registration_ = g_dbus_connection_register_object(
        bus_, kMenuPath, interface_info(kMenuInterface), &menu_vtable, this, nullptr, &error);
  }
  if (error != nullptr) {
    std::string text = std::string("the tray icon cannot be put on the bus: ") + error->message;
    g_error_free(error);
    if (item_registration_ != 0) g_dbus_connection_unregister_object(bus_, item_registration_);
    g_variant_unref(pixmaps_);
    g_object_unref(bus_);
    throw TrayError(text);
  }
  // bus_name_ must be set before the watch starts, since on_watcher_appeared sends it to every
  // watcher that appears.
  own_bus_name();
  watcher_watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  &on_watcher_appeared, nullptr, this, nullptr);
}

// The watch is dropped first so no registration is sent for an object being torn down; then both
// objects leave the bus.
StatusNotifierTray::~StatusNotifierTray() {
  g_bus_unwatch_name(watcher_watch_);
  g_dbus_connection_unregister_object(bus_, menu_registration_);
  g_dbus_connection_unregister_object(bus_, item_registration_);
  // Only a name won in own_bus_name is released; when the unique name is in use there is nothing
  // to release. The call is sent without waiting for an answer.
  if (bus_name_ != g_dbus_connection_get_unique_name(bus_)) {
    g_dbus_connection_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "ReleaseName",
                           g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           -1, nullptr, nullptr, nullptr);
  }
  g_variant_unref(pixmaps_);
  g_object_unref(bus_);
}

// The conventional per-process name lets hosts and tools find the item; when it cannot be had,
// the connection's own unique name serves as well.
void StatusNotifierTray::own_bus_name() {
  std::string name = next_bus_name();
  // Blocks until the bus daemon answers; a failed call leaves reply null.
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  guint32 result = 0;
  if (reply != nullptr) {
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
  }
  // Any reply other than primary owner, or no reply, keeps result at a different value, so the
  // item falls back to the unique name.
  bus_name_ = result == kPrimaryOwner ? name : g_dbus_connection_get_unique_name(bus_);
}

void StatusNotifierTray::on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar* owner,
                                             gpointer data) {
  // Called on each appearance of the watcher, so a restarted watcher learns of the item again; the
  // asynchronous call's outcome is ignored.
  auto* self = static_cast<StatusNotifierTray*>(data);
  // Nothing to do when the watcher refuses: the item stays on the bus for the next one.
  g_dbus_connection_call(bus, owner, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", self->bus_name_.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

// Sends a click of the given button to the spec's icon callback, if any; exceptions are contained
// by run_guarded.
void StatusNotifierTray::report_click(TrayIconEvent::Button button) {
  if (!spec_.on_icon_event) return;
  TrayIconEvent event{spec_.id, TrayIconEvent::Kind::click, button};
  run_guarded([&] { spec_.on_icon_event(event); });
}

// Maps the three click methods to buttons; Scroll finds no entry and only gets the empty reply
// every call here receives.
void StatusNotifierTray::on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* method, GVariant*,
                                      GDBusMethodInvocation* invocation, gpointer data) {
  // A host sends one Activate for one left click, not a press and a release.
  struct Click {
    std::string_view name;
    TrayIconEvent::Button button;
  };
  static constexpr std::array<Click, 3> kClicks{{
      {"Activate", TrayIconEvent::Button::left},
      {"SecondaryActivate", TrayIconEvent::Button::middle},
      {"ContextMenu", TrayIconEvent::Button::right},
  }};
  auto click = std::find_if(kClicks.begin(), kClicks.end(),
                            [&](const auto& entry) { return entry.name == method; });
  if (click != kClicks.end()) static_cast<StatusNotifierTray*>(data)->report_click(click->button);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Answers item property reads with fixed values, except Id and IconPixmap, which come from this
// tray. Unknown names set an error and return null, as GDBus expects.
GVariant* StatusNotifierTray::on_item_property(GDBusConnection*, const gchar*, const gchar*,
                                               const gchar*, const gchar* property, GError** error,
                                               gpointer data) {
  auto* self = static_cast<StatusNotifierTray*>(data);
  std::string_view name(property);
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(self->item_id_.c_str());
  if (name == "Title" || name == "IconName") return g_variant_new_string("");
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  // GDBus takes ownership of the returned value, so an extra reference is given while pixmaps_
  // keeps its own.
  if (name == "IconPixmap") return g_variant_ref(self->pixmaps_);
  if (name == "ToolTip") {
    // An empty tooltip: no icon name, no pixmaps, empty title and text.
    return g_variant_new("(s@a(iiay)ss)", "",
                         g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), "", "");
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

// Builds the a{sv} properties of one id, limited to the asked names. The root only carries
// children-display; other ids read their menu item, so callers must have checked known(item)
// first.
GVariant* StatusNotifierTray::item_properties(gint32 item, GVariant* names) const {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  if (item == kRootItem) {
    if (wanted(names, "children-display")) {
      g_variant_builder_add(&properties, "{sv}", "children-display",
                            g_variant_new_string("submenu"));
    }
  } else {
    const MenuItem& entry = spec_.menu.items()[item - 1];
    if (wanted(names, "label")) {
      g_variant_builder_add(&properties, "{sv}", "label",
                            g_variant_new_string(menu_label(entry.text).c_str()));
    }
    if (wanted(names, "enabled")) {
      g_variant_builder_add(&properties, "{sv}", "enabled", g_variant_new_boolean(entry.enabled));
    }
    if (wanted(names, "visible")) {
      // Every item is reported visible; only enabled follows the menu item.
      g_variant_builder_add(&properties, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
  }
  return g_variant_builder_end(&properties);
}

// Builds one (ia{sv}av) layout node. Only the root has children, so depth only matters there:
// GetLayout(0, 1, []) with two items yields root plus nodes 1 and 2 with empty child lists, and
// depth 0 yields the root alone. A negative depth also lists the children, since only 0 stops it.
GVariant* StatusNotifierTray::layout_node(gint32 item, gint32 depth, GVariant* names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (item == kRootItem && depth != 0) {
    auto count = static_cast<gint32>(spec_.menu.items().size());
    for (gint32 child = 1; child <= count; ++child) {
      g_variant_builder_add(&children, "v", layout_node(child, depth - 1, names));
    }
  }
  return g_variant_new("(i@a{sv}@av)", item, item_properties(item, names),
                       g_variant_builder_end(&children));
}

// Returns false only for an unknown id. The root and any event other than "clicked" are accepted
// without action; a click on a disabled item is accepted but not reported.
bool StatusNotifierTray::choose_item(gint32 item, const gchar* event_id) {
  if (!known(item)) return false;
  if (item == kRootItem || std::strcmp(event_id, "clicked") != 0) return true;
  const MenuItem& entry = spec_.menu.items()[item - 1];
  if (entry.enabled && spec_.on_menu_event) {
    MenuEvent event{entry.id};
    run_guarded([&] { spec_.on_menu_event(event); });
  }
  return true;
}

bool StatusNotifierTray::known(gint32 item) const {
  return item >= kRootItem && item <= static_cast<gint32>(spec_.menu.items().size());
}

// The "@as" format gives a new reference to the names array, released once the reply is sent.
void StatusNotifierTray::get_layout(GVariant* parameters, GDBusMethodInvocation* invocation) {
  gint32 parent = 0;
  gint32 depth = 0;
  GVariant* names = nullptr;
  g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
  if (known(parent)) {
    g_dbus_method_invocation_return_value(
        invocation,
        g_variant_new("(u@(ia{sv}av))", kLayoutRevision, layout_node(parent, depth, names)));
  } else {
    return_unknown_item(invocation, parent);
  }
  g_variant_unref(names);
}

// Walks every known id in ascending order and keeps the ones listed, so with two items ids [2, 0,
// 9] answer for 0 then 2: unknown ids are left out without error and a repeated id appears once.
void StatusNotifierTray::get_group_properties(GVariant* parameters,
                                              GDBusMethodInvocation* invocation) {
  GVariant* ids = nullptr;
  GVariant* names = nullptr;
  g_variant_get(parameters, "(@ai@as)", &ids, &names);
  GVariantBuilder result;
  g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
  gsize asked = g_variant_n_children(ids);
  for (gint32 item = kRootItem; known(item); ++item) {
    bool listed = asked == 0;  // no ids asks for every item
    for (gsize i = 0; i < asked && !listed; ++i) {
      gint32 id = 0;
      g_variant_get_child(ids, i, "i", &id);
      listed = id == item;
    }
    if (listed) g_variant_builder_add(&result, "(i@a{sv})", item, item_properties(item, names));
  }
  g_dbus_method_invocation_return_value(
      invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&result)));
  g_variant_unref(ids);
  g_variant_unref(names);
}

void StatusNotifierTray::get_property(GVariant* parameters, GDBusMethodInvocation* invocation) {
  gint32 item = 0;
  const gchar* property = nullptr;
  g_variant_get(parameters, "(i&s)", &item, &property);
  if (!known(item)) {
    return_unknown_item(invocation, item);
    return;
  }
  // Reuses item_properties with a one-name filter, so a property is found only when that id
  // actually produces it.
  const char* only[] = {property};
  GVariant* names = g_variant_ref_sink(g_variant_new_strv(only, 1));
  GVariant* properties = g_variant_ref_sink(item_properties(item, names));
  // Null when the id lacks the property, such as "label" on the root, which becomes an error
  // reply.
  GVariant* value = g_variant_lookup_value(properties, property, nullptr);
  if (value != nullptr) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "the menu item %d has no property %s", item, property);
  }
  g_variant_unref(properties);
  g_variant_unref(names);
}

// The event's data and timestamp are skipped by passing null for them.
void StatusNotifierTray::event(GVariant* parameters, GDBusMethodInvocation* invocation) {
  gint32 item = 0;
  const gchar* event_id = nullptr;
  g_variant_get(parameters, "(i&svu)", &item, &event_id, nullptr, nullptr);
  if (choose_item(item, event_id)) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    return_unknown_item(invocation, item);
  }
}

void StatusNotifierTray::event_group(GVariant* parameters, GDBusMethodInvocation* invocation) {
  GVariantIter* events = nullptr;
  g_variant_get(parameters, "(a(isvu))", &events);
  GVariantBuilder errors;
  g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
  gint32 item = 0;
  const gchar* event_id = nullptr;
  // Events run in the order given; each unknown id goes into the error list and the rest still
  // run.
  while (g_variant_iter_next(events, "(i&svu)", &item, &event_id, nullptr, nullptr)) {
    if (!choose_item(item, event_id)) g_variant_builder_add(&errors, "i", item);
  }
  g_variant_iter_free(events);
  g_dbus_method_invocation_return_value(invocation,
                                        g_variant_new("(@ai)", g_variant_builder_end(&errors)));
}

// Always answers that no update is needed, since the layout keeps one revision.
void StatusNotifierTray::about_to_show(GVariant* parameters, GDBusMethodInvocation* invocation) {
  gint32 item = 0;
  g_variant_get(parameters, "(i)", &item);
  if (known(item)) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else {
    return_unknown_item(invocation, item);
  }
}

void StatusNotifierTray::about_to_show_group(GVariant* parameters,
                                             GDBusMethodInvocation* invocation) {
  GVariantIter* ids = nullptr;
  g_variant_get(parameters, "(ai)", &ids);
  GVariantBuilder errors;
  g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
  gint32 item = 0;
  while (g_variant_iter_next(ids, "i", &item)) {
    if (!known(item)) g_variant_builder_add(&errors, "i", item);
  }
  g_variant_iter_free(ids);
  // The list of ids needing updates is always empty; only unknown ids are reported.
  g_dbus_method_invocation_return_value(
      invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                g_variant_builder_end(&errors)));
}

// Dispatches menu calls through a table of name and member-function pairs; a name not in the table
// gets an unknown-method error.
void StatusNotifierTray::on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* method, GVariant* parameters,
                                      GDBusMethodInvocation* invocation, gpointer data) {
  using Answer = void (StatusNotifierTray::*)(GVariant*, GDBusMethodInvocation*);
  static constexpr std::array<Operation<Answer>, 7> kMethods{{
      {"GetLayout", &StatusNotifierTray::get_layout},
      {"GetGroupProperties", &StatusNotifierTray::get_group_properties},
      {"GetProperty", &StatusNotifierTray::get_property},
      {"Event", &StatusNotifierTray::event},
      {"EventGroup", &StatusNotifierTray::event_group},
      {"AboutToShow", &StatusNotifierTray::about_to_show},
      {"AboutToShowGroup", &StatusNotifierTray::about_to_show_group},
  }};
  auto found = std::find_if(kMethods.begin(), kMethods.end(),
                            [&](const auto& entry) { return entry.name == method; });
  if (found == kMethods.end()) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
    return;
  }
  (static_cast<StatusNotifierTray*>(data)->*found->serve)(parameters, invocation);
}

// Fixed answers for the menu's own properties; an empty theme path list, left-to-right text and
// normal status.
GVariant* StatusNotifierTray::on_menu_property(GDBusConnection*, const gchar*, const gchar*,
                                               const gchar*, const gchar* property, GError** error,
                                               gpointer) {
  std::string_view name(property);
  if (name == "Version") return g_variant_new_uint32(kMenuVersion);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

}  // namespace vantori::framework::linux_gtk
