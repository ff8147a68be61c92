/*
 * Explicit specializations of the Peer template give tests read access to private state of
 * framework classes. Every accessor takes a const reference and only reads. Accessors that return
 * a reference point into the object, so the result is valid only while that object lives.
 */
#pragma once

// What the tests read inside the framework's classes, which their users have no need of.

#include <cstddef>
#include <string>
#include <vector>

#include "framework/builder.h"
#include "framework/facilities/http_fetch.h"
#include "framework/linux/single_instance_socket.h"
#include "framework/linux/status_notifier_tray.h"
#include "framework/permissions.h"

namespace vantori::testing {

template <>
struct Peer<framework::PermissionAuthority> {
  static const framework::PermissionAuthority::GrantMap& grants(
      const framework::PermissionAuthority& authority) {
    return authority.grants_;
  }
  // Totals the grants across every key rather than counting keys. A key holding two grants adds 2,
  // and an empty map gives 0.
  static std::size_t grant_count(const framework::PermissionAuthority& authority) {
    std::size_t count = 0;
    for (const auto& [key, list] : authority.grants_) count += list.size();
    return count;
  }
};

template <>
struct Peer<framework::facilities::Http> {
  static std::size_t body_bytes_held(const framework::facilities::Http& http) {
    return http.body_bytes_held();
  }
};

template <>
struct Peer<framework::linux_gtk::StatusNotifierTray> {
  static const std::string& bus_name(const framework::linux_gtk::StatusNotifierTray& tray) {
    return tray.bus_name_;
  }
};

template <>
struct Peer<framework::Builder> {
  // Names of the facilities in the order they were added.
  static std::vector<std::string> facility_names(const framework::Builder& builder) {
    std::vector<std::string> names;
    // Takes each facility's own name() in the builder's stored order, so a facility stored twice
    // appears twice.
    for (const auto& facility : builder.parts_.facilities) names.emplace_back(facility->name());
    return names;
  }
  static bool has_command_handler(const framework::Builder& builder) {
    // Reports only whether the handler is set, by its conversion to bool.
    return static_cast<bool>(builder.parts_.command_handler);
  }
};

template <>
struct Peer<framework::linux_gtk::SingleInstanceSocket> {
  static const std::string& socket_path(const framework::linux_gtk::SingleInstanceSocket& socket) {
    return socket.socket_path_;
  }
};

}  // namespace vantori::testing
