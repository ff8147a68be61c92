#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/facilities/process_runner.h"

// The lists of running children that copies of the client keep in the state folder: each copy's
// own, "children-PID-START-TIME-RUN", whose first line names the copy, and the one list that the
// version before kept, "children", for whichever copy ran last.
namespace vantori::framework::facilities {

// A child as a list names it: its id and when it started, so that a later holder of the id is
// never taken for it.
struct ListedChild {
  ProcessId pid = 0;
  std::string start_time;
};

// This copy's own list.
class ChildList {
 public:
  // Deals with the lists in `folder` as ProcessRunner::take_over_child_list says, leaving the
  // children in `held` (this copy's already) alone; then this copy's own list there, or nothing
  // (said on standard error) when the system does not say which process this is.
  static std::optional<ChildList> take_over(const std::string& folder, LeftBehind left_behind,
                                            const std::set<ProcessId>& held);

  // Writes the list of the children, or removes it when there are none.
  void keep(const std::vector<ListedChild>& children) const;
  // Removes the list.
  void remove() const;

 private:
  ChildList(std::string folder, std::string name, std::string header);

  std::string folder_;
  std::string name_;
  std::string header_;
};

}  // namespace vantori::framework::facilities
