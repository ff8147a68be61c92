/*
 * Lets a stop from any thread end curl transfers: watch points an easy handle's socket open and
 * close callbacks and its progress callback at one shared Connections, and must run before the
 * transfer starts. Each opened socket is recorded under the lock; stop sets the flag and cuts
 * every recorded socket, which wakes curl from a wait, and the progress callback then aborts the
 * transfer.
 */
#include "http_client/request_stop.h"

#include "http_client/connection_socket.h"

namespace vantori::http_client {

RequestStop::RequestStop() : connections_(std::make_unique<Connections>()) {}
RequestStop::~RequestStop() = default;

void RequestStop::stop() { connections_->stop(); }

bool RequestStop::stopped() const { return connections_->stopped; }

void RequestStop::Connections::stop() {
  std::lock_guard hold(lock);
  stopped = true;
  // Cut under the lock, so close_socket cannot close a descriptor partway through this loop.
  for (curl_socket_t fd : sockets) cut_connection(fd);
}

void RequestStop::Connections::watch(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Connections::open_socket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Connections::close_socket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
  // Without clearing NOPROGRESS, curl never calls on_progress.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Connections::on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
}

// The connections are ours to open and close, so that a stop can cut them while curl waits.
curl_socket_t RequestStop::Connections::open_socket(void* self, curlsocktype,
                                                    curl_sockaddr* address) {
  auto* connections = static_cast<Connections*>(self);
  std::lock_guard hold(connections->lock);
  // A connection asked for after a stop fails at once.
  if (connections->stopped) return CURL_SOCKET_BAD;
  curl_socket_t fd = open_connection_socket(*address);
  if (fd != CURL_SOCKET_BAD) connections->sockets.insert(fd);
  return fd;
}

// Closed under the lock, so a stop never shuts down a descriptor that has been reused.
int RequestStop::Connections::close_socket(void* self, curl_socket_t fd) {
  auto* connections = static_cast<Connections*>(self);
  std::lock_guard hold(connections->lock);
  connections->sockets.erase(fd);
  return close_connection_socket(fd);
}

int RequestStop::Connections::on_progress(void* self, curl_off_t, curl_off_t, curl_off_t,
                                          curl_off_t) {
  // Nonzero makes curl abort the transfer.
  return static_cast<Connections*>(self)->stopped ? 1 : 0;
}

}  // namespace vantori::http_client
