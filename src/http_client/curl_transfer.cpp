#include "http_client/curl_transfer.h"

#include <asio/bind_executor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <map>
#include <memory>

#include "socket_descriptor.h"  // the platform's, found through its folder (CMakeLists.txt)

namespace vantori::http_client {
namespace {

// One socket that curl asked us to watch. `wanted` is what curl waits for; a wait in flight
// for a direction is marked so it is not started twice.
struct Watch {
  explicit Watch(asio::io_context& context, curl_socket_t fd) : descriptor(context, fd) {}
  SocketDescriptor descriptor;
  int wanted = 0;
  bool reading = false;
  bool writing = false;
  bool active = true;
};

class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  Transfer(asio::io_context& context, CURL* easy, std::function<void(CURLcode)> done)
      : context_(context),
        strand_(asio::make_strand(context)),
        timer_(strand_),
        easy_(easy),
        multi_(curl_multi_init()),
        done_(std::move(done)) {}

  ~Transfer() { curl_multi_cleanup(multi_); }

  void start() {
    asio::post(strand_, [self = shared_from_this()] { self->begin(); });
  }

 private:
  void begin() {
    self_ = shared_from_this();  // alive until the transfer ends
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Transfer::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Transfer::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
      finish(CURLE_FAILED_INIT);
      return;
    }
    act(CURL_SOCKET_TIMEOUT, 0);
  }

  static int on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    static_cast<Transfer*>(self)->watch(fd, what);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* self) {
    static_cast<Transfer*>(self)->schedule(timeout_ms);
    return 0;
  }

  void schedule(long timeout_ms) {
    timer_.cancel();
    if (timeout_ms < 0) return;
    if (timeout_ms == 0) {  // at once: taken by act() when curl returns, without a timer
      due_now_ = true;
      return;
    }
    timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
      if (!error) self->act(CURL_SOCKET_TIMEOUT, 0);
    });
  }

  void watch(curl_socket_t fd, int what) {
    if (what == CURL_POLL_REMOVE) {
      if (auto found = watches_.find(fd); found != watches_.end()) {
        forget(*found->second);
        watches_.erase(found);
      }
      return;
    }
    auto& entry = watches_[fd];
    if (!entry) entry = std::make_shared<Watch>(context_, fd);
    entry->wanted = what;
    arm(entry);
  }

  void arm(const std::shared_ptr<Watch>& watch) {
    if ((watch->wanted & CURL_POLL_IN) && !watch->reading) {
      watch->reading = true;
      wait(watch, SocketDescriptor::wait_read, CURL_CSELECT_IN);
    }
    if ((watch->wanted & CURL_POLL_OUT) && !watch->writing) {
      watch->writing = true;
      wait(watch, SocketDescriptor::wait_write, CURL_CSELECT_OUT);
    }
  }

  void wait(const std::shared_ptr<Watch>& watch, SocketDescriptor::wait_type type, int event) {
    watch->descriptor.async_wait(
        type, asio::bind_executor(strand_, [self = shared_from_this(), watch,
                                            event](const asio::error_code& error) {
          (event == CURL_CSELECT_IN ? watch->reading : watch->writing) = false;
          if (!watch->active) return;
          self->act(watch->descriptor.native_handle(), error ? CURL_CSELECT_ERR : event);
          if (watch->active && !self->finished_) self->arm(watch);
        }));
  }

  // The socket belongs to curl, which closes it; only our watch on it ends here.
  static void forget(Watch& watch) {
    watch.active = false;
    watch.descriptor.release();
  }

  void act(curl_socket_t fd, int events) {
    if (finished_) return;
    int running = 0;
    curl_multi_socket_action(multi_, fd, events, &running);
    while (due_now_ && !finished_) {
      due_now_ = false;
      curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        finish(message->data.result);
        return;
      }
    }
  }

  void finish(CURLcode result) {
    finished_ = true;
    timer_.cancel();
    curl_multi_remove_handle(multi_, easy_);
    // A connection kept in the multi handle's cache is still watched; stop watching it so the
    // waits in flight end and let the transfer go.
    for (auto& [fd, watch] : watches_) forget(*watch);
    watches_.clear();
    auto done = std::move(done_);
    auto keep = std::move(self_);  // released after `done` returns
    done(result);
  }

  asio::io_context& context_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer timer_;
  CURL* easy_;
  CURLM* multi_;
  std::function<void(CURLcode)> done_;
  std::map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  std::shared_ptr<Transfer> self_;
  bool finished_ = false;
  bool due_now_ = false;
};

}  // namespace

void run_transfer(asio::io_context& context, CURL* easy, std::function<void(CURLcode)> done) {
  std::make_shared<Transfer>(context, easy, std::move(done))->start();
}

}  // namespace vantori::http_client
