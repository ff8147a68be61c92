/*
 * Opens an address with the desktop's default application through GIO's asynchronous launch; the
 * caller's callback rides to the completion in a heap-allocated job.
 */
#include "framework/linux/default_handler.h"

#include <gio/gio.h>

#include <memory>

#include "framework/linux/program_spawn.h"

namespace vantori::framework::facilities {
namespace {

struct OpenJob {
  ProcessRunner::Done done;
};

void on_opened(GObject*, GAsyncResult* result, gpointer data) {
  // Takes the job back so it is freed whichever way the launch ended; a failure hands done a
  // failure built from GLib's error.
  std::unique_ptr<OpenJob> job(static_cast<OpenJob*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    job->done({});
  } else {
    job->done(failure(take_message(error)));
  }
}

}  // namespace

void open_with_default_handler(const std::string& uri, ProcessRunner::Done done) {
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, &on_opened,
                                          new OpenJob{std::move(done)});
}

}  // namespace vantori::framework::facilities
