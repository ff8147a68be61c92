// The runner as GLib and GIO carry it out here: programs run to their end (program_runs), the
// children that start() spawns and watches (held_children) with this copy's list of them
// (child_list), and the desktop's default handler for addresses (default_handler).

#include "framework/linux/default_handler.h"
#include "framework/linux/held_children.h"
#include "framework/linux/program_runs.h"

namespace vantori::framework::facilities {
namespace {

class GioProcessRunner final : public ProcessRunner {
 public:
  void run(const ProgramLaunch& program, Finished finished) override {
    programs_.run(program, std::move(finished));
  }

  Result<ChildEnd> run_and_wait(const ProgramLaunch& program,
                                std::chrono::milliseconds limit) override {
    return facilities::run_and_wait(program, limit);
  }

  Result<ProcessId> start(const ProgramLaunch& program, Ended ended) override {
    return children_.start(program, std::move(ended));
  }

  bool kill(ProcessId pid, std::function<void()> killed) override {
    return children_.kill(pid, std::move(killed));
  }

  void kill_all() override { children_.kill_all(); }

  void kill_running_programs() override { programs_.kill_all_and_wait(std::chrono::seconds(1)); }

  void take_over_child_list(const std::string& folder, LeftBehind left_behind) override {
    children_.take_over_child_list(folder, left_behind);
  }

  void open_uri(const std::string& uri, Done done) override {
    open_with_default_handler(uri, std::move(done));
  }

 private:
  ProgramRuns programs_;
  HeldChildren children_;
};

}  // namespace

std::unique_ptr<ProcessRunner> open_process_runner() {
  return std::make_unique<GioProcessRunner>();
}

}  // namespace vantori::framework::facilities
