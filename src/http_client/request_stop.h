#pragma once

#include <curl/curl.h>

#include <atomic>
#include <mutex>
#include <set>

#include "http_client/web_request.h"

// The request core's side of a RequestStop, for http_client's own files only, so that curl's
// types stay out of web_request.h.
namespace vantori::http_client {

// Whether the stop has come, and the connections that the transfers under it have open.
struct RequestStop::Connections {
  std::atomic<bool> stopped{false};
  std::mutex lock;
  std::set<curl_socket_t> sockets;  // open connections; closed under the lock

  // Ends the transfers and cuts their connections, even while curl waits on them.
  void stop();

  // Puts the connections of a transfer in this stop's hands.
  void watch(CURL* easy);

 private:
  static curl_socket_t open_socket(void* self, curlsocktype, curl_sockaddr* address);
  static int close_socket(void* self, curl_socket_t fd);
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
};

}  // namespace vantori::http_client
