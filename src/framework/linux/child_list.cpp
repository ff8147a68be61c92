#include "framework/linux/child_list.h"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <sstream>
#include <string_view>

#include "files/owner_files.h"
#include "framework/facilities/shell_texts.h"
#include "processes/process_end.h"
#include "processes/process_identity.h"

namespace vantori::framework::facilities {
namespace {

constexpr std::string_view kChildList = "children";
constexpr std::string_view kCopyWord = "copy";
// Far more than any copy's children take; a larger list is no list of ours.
constexpr std::size_t kMaxChildListBytes = 64 * 1024;

// A run of a copy of the client, as its list's first line names it: "copy PID START-TIME
// BOOT-ID". A restart keeps the process id and start time, so the list's name also carries when
// this run took its children over, and a list that names this very process is the replaced run's.
struct Copy {
  processes::ProcessIdentity identity;
  std::uint64_t run = 0;  // nanoseconds since boot when the run took its children over

  std::string list_name() const {
    return std::string(kChildList) + "-" + std::to_string(identity.pid) + "-" + identity.start +
           "-" + std::to_string(run);
  }
  std::string header() const {
    return std::string(kCopyWord) + " " + std::to_string(identity.pid) + " " + identity.start +
           " " + identity.boot + "\n";
  }
};

// This run of this process; nothing when the system does not say which process it is.
std::optional<Copy> this_run() {
  auto self = processes::identify_process(::getpid());
  if (!self) return std::nullopt;
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return Copy{std::move(*self), std::uint64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec};
}

// A copy's list as read back; without a copy, it is the version before's list.
struct ReadList {
  std::optional<Copy> copy;
  std::vector<ListedChild> children;
};

ReadList parse_child_list(const std::string& text) {
  std::istringstream words(text);
  ReadList list;
  if (text.starts_with(kCopyWord)) {
    Copy copy;
    std::string word;
    words >> word >> copy.identity.pid >> copy.identity.start >> copy.identity.boot;
    list.copy = std::move(copy);
  }
  ListedChild child;
  while (words >> child.pid >> child.start_time) list.children.push_back(child);
  return list;
}

// Whether the name is a copy's list, or the version before's.
bool is_child_list(std::string_view name) {
  if (name == kChildList) return true;
  std::string prefix = std::string(kChildList) + "-";
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  return name.substr(prefix.size()).find_first_not_of("0123456789-") == std::string_view::npos;
}

std::vector<std::string> child_lists_in(const std::string& folder) {
  std::vector<std::string> names;
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) return names;
  while (const dirent* entry = ::readdir(directory)) {
    if (is_child_list(entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(directory);
  return names;
}

void remove_child_list(const std::string& folder, const std::string& name) {
  auto removed = files::remove_file(folder, name);
  if (!removed) std::cerr << texts::child_list_not_removed(removed.error()) << std::endl;
}

// Deals with one list in the folder as ChildList::take_over says.
void take_over_list(const std::string& folder, const std::string& name, const Copy& self,
                    LeftBehind left_behind, const std::set<ProcessId>& held) {
  auto file = files::read_owner_file(folder, name, kMaxChildListBytes);
  if (!file) {
    std::cerr << texts::no_state_folder(file.error()) << std::endl;
    return;
  }
  if (file->found == files::Found::unusable) {
    auto aside = files::move_aside(folder, name);
    std::cerr << (aside ? texts::child_list_set_aside(file->why_unusable, *aside)
                        : texts::no_state_folder(aside.error()))
              << std::endl;
    return;
  }
  ReadList list = parse_child_list(file->bytes);
  if (list.copy && list.copy->identity.boot != self.identity.boot) {
    remove_child_list(folder, name);
    return;
  }
  // a list that names this process is that of the run a restart replaced, which has ended
  bool copy_runs = list.copy && list.copy->identity != self.identity &&
                   processes::still_runs(list.copy->identity);
  if (copy_runs || left_behind == LeftBehind::keep) return;
  for (const ListedChild& child : list.children) {
    if (!held.contains(child.pid) && processes::end_left_behind(child.pid, child.start_time)) {
      std::cerr << texts::left_behind_ended(child.pid) << std::endl;
    }
  }
  remove_child_list(folder, name);
}

}  // namespace

ChildList::ChildList(std::string folder, std::string name, std::string header)
    : folder_(std::move(folder)), name_(std::move(name)), header_(std::move(header)) {}

std::optional<ChildList> ChildList::take_over(const std::string& folder, LeftBehind left_behind,
                                              const std::set<ProcessId>& held) {
  auto self = this_run();
  if (!self) {
    std::cerr << texts::no_state_folder(texts::kNotIdentified) << std::endl;
    return std::nullopt;
  }
  for (const std::string& name : child_lists_in(folder)) {
    take_over_list(folder, name, *self, left_behind, held);
  }
  return ChildList(folder, self->list_name(), self->header());
}

void ChildList::keep(const std::vector<ListedChild>& children) const {
  std::string lines;
  for (const ListedChild& child : children) {
    lines += std::to_string(child.pid) + " " + child.start_time + "\n";
  }
  auto kept = lines.empty() ? files::remove_file(folder_, name_)
                            : files::write_file_atomically(folder_, name_, header_ + lines);
  if (!kept) std::cerr << texts::child_list_not_kept(kept.error()) << std::endl;
}

void ChildList::remove() const { remove_child_list(folder_, name_); }

}  // namespace vantori::framework::facilities
