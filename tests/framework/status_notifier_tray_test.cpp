/*
 * Tests the StatusNotifierTray against a private dbus-daemon started for each test. The tray
 * exports its item and its dbusmenu object on one connection, while a second connection plays the
 * panel host. The host calls the tray's methods and, when a test asks, owns the watcher name so it
 * can record registrations. Calls are made asynchronously, and the test iterates the default main
 * context until the reply lands, because that same context serves the tray. Clicks on the item and
 * chosen menu entries come back through the spec's callbacks into clicks and chosen.
 */
#include "framework/linux/status_notifier_tray.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/peers.h"

namespace vantori {
namespace {

using framework::MenuEvent;
using framework::TrayIconEvent;
using framework::linux_gtk::StatusNotifierTray;

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// Prints with type annotations, which is why expected strings contain forms such as uint32, @as
// and objectpath.
std::string print(GVariant* value) {
  gchar* text = g_variant_print(value, TRUE);
  std::string printed = text;
  g_free(text);
  return printed;
}

// A bus of its own for each test, so tests can own the watcher's name side by side.
class PrivateBus : public ::testing::Test {
 protected:
  // dbus-daemon writes its address as the first line of the pipe because of --print-address=1. The
  // tray and the host get separate connections, so calls between them cross the bus.
  void SetUp() override {
    const gchar* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
    gint out = -1;
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async_with_pipes(
        nullptr, const_cast<gchar**>(argv), nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
        nullptr, &daemon_, nullptr, &out, nullptr, &error))
        << error->message;
    // Reads one byte at a time and stops at the newline, so only the address line is consumed
    // before the pipe is closed.
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out);
    ASSERT_FALSE(address_.empty());
    tray_bus_ = connect();
    host_ = connect();
  }

  // The tray is destroyed while its connection is still open, and the watcher object is
  // unregistered before the host connection closes. Only then is the daemon terminated and reaped.
  void TearDown() override {
    tray_.reset();
    if (watcher_registration_ != 0)
      g_dbus_connection_unregister_object(host_, watcher_registration_);
    for (GDBusConnection* bus : {tray_bus_, host_}) {
      if (bus == nullptr) continue;
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    ::kill(daemon_, SIGTERM);
    ::waitpid(daemon_, nullptr, 0);
    g_spawn_close_pid(daemon_);
  }

  // MESSAGE_BUS_CONNECTION makes the connection register with the bus and receive a unique name,
  // which GetNameOwner is later compared against.
  GDBusConnection* connect() {
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_NE(bus, nullptr) << error->message;
    return bus;
  }

  void make_tray(std::vector<framework::MenuItem> items) {
    framework::TrayIconSpec spec{"tray",
                                 {{1, 2, 3, 4, 5, 6, 7, 8}, 2, 1},
                                 framework::Menu::create(std::move(items)),
                                 [this](const MenuEvent& event) { chosen.push_back(event.id); },
                                 [this](const TrayIconEvent& event) { clicks.push_back(event); }};
    // The last argument is the item's Id, as GetAll reports it.
    tray_ = std::make_unique<StatusNotifierTray>(tray_bus_, std::move(spec), "com.zq.vantor-tray");
  }

  // Calls the tray as a host would, running this thread's loop, which serves the tray, until
  // the answer is in: its printed form, or "error: " and the message.
  std::string call(const char* path, const char* interface, const char* method,
                   GVariant* parameters) {
    struct Pending {
      bool done = false;
      std::string answer;
    } pending;
    g_dbus_connection_call(
        host_, testing::Peer<StatusNotifierTray>::bus_name(*tray_).c_str(), path, interface, method,
        parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* pending = static_cast<Pending*>(data);
          GError* error = nullptr;
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply != nullptr) {
            pending->answer = print(reply);
            g_variant_unref(reply);
          } else {
            // The remote error name is read before stripping, because stripping removes it from
            // the message. The answer then holds the name followed by the plain message.
            gchar* remote = g_dbus_error_get_remote_error(error);
            g_dbus_error_strip_remote_error(error);
            pending->answer =
                std::string("error: ") + (remote ? remote : "") + " " + error->message;
            g_free(remote);
            g_error_free(error);
          }
          pending->done = true;
        },
        &pending);
    while (!pending.done) g_main_context_iteration(nullptr, TRUE);
    return pending.answer;
  }

  std::string menu_call(const char* method, GVariant* parameters) {
    return call(kMenuPath, kMenu, method, parameters);
  }

  // Owns the watcher's name on the host connection, with an object that records registrations.
  void start_watcher() {
    static const char* xml =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/>"
        "</method></interface></node>";
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          const gchar* service = nullptr;
          g_variant_get(parameters, "(&s)", &service);
          // Records the service string the tray registered with, which the tests compare to the
          // tray's bus name.
          static_cast<PrivateBus*>(data)->registered.push_back(service);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    if (watcher_registration_ == 0) {
      watcher_registration_ = g_dbus_connection_register_object(
          host_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr, nullptr);
    }
    bus_method("RequestName", g_variant_new("(su)", kWatcher, 4));
  }

  // Releasing the name makes the watcher disappear from the bus, just as a panel that exits would.
  void stop_watcher() { bus_method("ReleaseName", g_variant_new("(s)", kWatcher)); }

  // A synchronous call to the bus itself. It returns an empty string when the call fails.
  std::string bus_method(const char* method, GVariant* parameters) {
    GVariant* reply = g_dbus_connection_call_sync(
        host_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    std::string printed = reply ? print(reply) : "";
    if (reply) g_variant_unref(reply);
    return printed;
  }

  void run_until_registered(std::size_t count) {
    while (registered.size() < count) g_main_context_iteration(nullptr, TRUE);
  }

  GPid daemon_ = 0;
  std::string address_;
  GDBusConnection* tray_bus_ = nullptr;
  GDBusConnection* host_ = nullptr;
  guint watcher_registration_ = 0;
  std::unique_ptr<StatusNotifierTray> tray_;
  std::vector<std::string> chosen;
  std::vector<TrayIconEvent> clicks;
  std::vector<std::string> registered;
};

const std::vector<framework::MenuItem> kItems = {
    {"show", "显示", true}, {"a_b", "under_score", true}, {"off", "关", false}};

TEST_F(PrivateBus, ExportsTheItemWithItsPixmapAndNoTitleOrTooltip) {
  make_tray(kItems);
  // The IconPixmap keeps the given 2 and 1 but reorders each four-byte group so its last byte
  // comes first: 1,2,3,4 becomes 4,1,2,3. Title and ToolTip are exported empty.
  EXPECT_EQ(
      call(kItemPath, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", kItem)),
      "({'Category': <'ApplicationStatus'>, 'Id': <'com.zq.vantor-tray'>, 'Title': <''>, "
      "'Status': <'Active'>, 'WindowId': <0>, 'IconName': <''>, "
      "'IconPixmap': <[(2, 1, [byte 0x04, 0x01, 0x02, 0x03, 0x08, 0x05, 0x06, 0x07])]>, "
      "'ToolTip': <('', @a(iiay) [], '', '')>, 'ItemIsMenu': <false>, "
      "'Menu': <objectpath '/MenuBar'>},)");
  EXPECT_EQ(
      call(kMenuPath, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", kMenu)),
      "({'Version': <uint32 3>, 'TextDirection': <'ltr'>, 'Status': <'normal'>, "
      "'IconThemePath': <@as []>},)");
  std::string pid = std::to_string(::getpid());
  // The bus name must start with the item prefix, the process id and a dash, and it must be owned
  // by the tray's own connection.
  EXPECT_EQ(testing::Peer<StatusNotifierTray>::bus_name(*tray_).rfind(
                "org.kde.StatusNotifierItem-" + pid + "-", 0),
            0u);
  EXPECT_EQ(
      bus_method("GetNameOwner",
                 g_variant_new("(s)", testing::Peer<StatusNotifierTray>::bus_name(*tray_).c_str())),
      "('" + std::string(g_dbus_connection_get_unique_name(tray_bus_)) + "',)");
}

TEST_F(PrivateBus, ExportsTheMenuInOrder) {
  make_tray(kItems);
  const char* none[] = {nullptr};
  const char* label[] = {"label", nullptr};
  // The root, id 0, lists its three items in the given order with ids 1 to 3, and the revision is
  // 1. The underscore in "under_score" is exported doubled, while "a_b" itself is only the event
  // id.
  EXPECT_EQ(menu_call("GetLayout", g_variant_new("(ii^as)", 0, -1, none)),
            "(uint32 1, (0, {'children-display': <'submenu'>}, ["
            "<(1, {'label': <'显示'>, 'enabled': <true>, 'visible': <true>}, @av [])>, "
            "<(2, {'label': <'under__score'>, 'enabled': <true>, 'visible': <true>}, @av [])>, "
            "<(3, {'label': <'关'>, 'enabled': <false>, 'visible': <true>}, @av [])>]))");
  // Depth 0 omits children, and the root has no label, so the requested properties come back
  // empty.
  EXPECT_EQ(menu_call("GetLayout", g_variant_new("(ii^as)", 0, 0, label)),
            "(uint32 1, (0, @a{sv} {}, @av []))");
  EXPECT_EQ(menu_call("GetLayout", g_variant_new("(ii^as)", 2, -1, label)),
            "(uint32 1, (2, {'label': <'under__score'>}, @av []))");
  // An unknown parent id is rejected with InvalidArgs rather than an empty layout.
  EXPECT_EQ(menu_call("GetLayout", g_variant_new("(ii^as)", 4, -1, none)),
            "error: org.freedesktop.DBus.Error.InvalidArgs no menu item has the id 4");

  const char* enabled[] = {"enabled", nullptr};
  const gint32 ids[] = {3, 1, 9};
  GVariant* id_list = g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids, 3, sizeof(gint32));
  // The unknown id 9 is left out, and the answer lists 1 before 3 even though 3 was asked first.
  EXPECT_EQ(menu_call("GetGroupProperties", g_variant_new("(@ai^as)", id_list, enabled)),
            "([(1, {'enabled': <true>}), (3, {'enabled': <false>})],)");
  EXPECT_EQ(menu_call("GetProperty", g_variant_new("(is)", 1, "label")), "(<'显示'>,)");
  EXPECT_EQ(menu_call("AboutToShow", g_variant_new("(i)", 0)), "(false,)");
}

TEST_F(PrivateBus, ReportsOneClickPerActivationAndTheChosenItems) {
  make_tray(kItems);
  // Each activation method yields exactly one click, so the second Activate adds a fourth entry.
  for (const char* method : {"Activate", "SecondaryActivate", "ContextMenu", "Activate"}) {
    EXPECT_EQ(call(kItemPath, kItem, method, g_variant_new("(ii)", 10, 20)), "()");
  }
  // Scroll succeeds but adds no click.
  EXPECT_EQ(call(kItemPath, kItem, "Scroll", g_variant_new("(is)", 1, "vertical")), "()");
  std::vector<TrayIconEvent::Button> buttons;
  for (const auto& click : clicks) {
    EXPECT_EQ(click.kind, TrayIconEvent::Kind::click);
    EXPECT_EQ(click.tray_id, "tray");
    buttons.push_back(click.button);
  }
  using Button = TrayIconEvent::Button;
  // Activate maps to the left button, SecondaryActivate to middle and ContextMenu to right.
  EXPECT_EQ(buttons,
            (std::vector<Button>{Button::left, Button::middle, Button::right, Button::left}));

  auto event = [](gint32 id, const char* kind) {
    return g_variant_new("(isvu)", id, kind, g_variant_new_int32(0), 0u);
  };
  // Only a "clicked" event on an enabled item reaches the callback. Hovering, the disabled id 3
  // and the root id 0 are accepted without effect, and an unknown id is an error.
  EXPECT_EQ(menu_call("Event", event(1, "clicked")), "()");
  EXPECT_EQ(menu_call("Event", event(2, "hovered")), "()");
  EXPECT_EQ(menu_call("Event", event(3, "clicked")), "()");  // disabled
  EXPECT_EQ(menu_call("Event", event(0, "clicked")), "()");
  EXPECT_EQ(menu_call("Event", event(4, "clicked")),
            "error: org.freedesktop.DBus.Error.InvalidArgs no menu item has the id 4");
  GVariantBuilder group;
  g_variant_builder_init(&group, G_VARIANT_TYPE("a(isvu)"));
  g_variant_builder_add(&group, "(isvu)", 2, "clicked", g_variant_new_int32(0), 0u);
  g_variant_builder_add(&group, "(isvu)", 7, "clicked", g_variant_new_int32(0), 0u);
  // EventGroup handles id 2 and answers with the id it could not find, 7, instead of failing the
  // whole group.
  EXPECT_EQ(menu_call("EventGroup", g_variant_new("(a(isvu))", &group)), "([7],)");
  // Ids are reported by item name: id 1 gives "show", and id 2 from the group gives "a_b".
  EXPECT_EQ(chosen, (std::vector<std::string>{"show", "a_b"}));
}

// The tray registers each time the watcher name gains an owner, including when it reappears after
// a release.
TEST_F(PrivateBus, RegistersWithEachWatcherThatAppears) {
  make_tray(kItems);  // no watcher yet: the item waits on the bus
  start_watcher();
  run_until_registered(1);
  EXPECT_EQ(registered[0], testing::Peer<StatusNotifierTray>::bus_name(*tray_));
  stop_watcher();
  start_watcher();  // a panel that restarts
  run_until_registered(2);
  EXPECT_EQ(registered[1], testing::Peer<StatusNotifierTray>::bus_name(*tray_));
}

// A watcher already on the bus when the tray is made gets exactly one registration.
TEST_F(PrivateBus, RegistersWithAWatcherAlreadyThere) {
  start_watcher();
  make_tray(kItems);
  run_until_registered(1);
  EXPECT_EQ(registered,
            std::vector<std::string>{testing::Peer<StatusNotifierTray>::bus_name(*tray_)});
}

}  // namespace
}  // namespace vantori
