#include "files/owner_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>

#include "files/xdg_folders.h"

namespace vantori::files {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr std::string_view kBrokenSuffix = ".broken-";
// Enough for every record kept aside within one second.
constexpr int kAsideAttempts = 100;

// The failure of a system call on `what`, with the reason errno gives.
Failure system_failure(const std::string& what) {
  return failure(what + ": " + std::strerror(errno));
}

std::string too_large(const std::string& path, std::size_t max_bytes) {
  return path + " is larger than " + std::to_string(max_bytes) + " bytes";
}

// A descriptor that is closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now; false when the system reports that earlier writes did not go through.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

Result<Descriptor> open_folder(const std::string& folder) {
  Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) return system_failure(folder);
  return directory;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Writes, flushes and closes a new file `name` in the folder.
Result<void> write_new_file(int directory, const std::string& path, const std::string& name,
                            std::string_view bytes) {
  Descriptor file(::openat(directory, name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  if (file.get() < 0) return system_failure(path);
  // The umask may have taken the owner's rights too; the mode is exactly owner-only.
  if (::fchmod(file.get(), kFileMode) != 0 || !write_all(file.get(), bytes) ||
      ::fsync(file.get()) != 0 || !file.close()) {
    return system_failure(path);
  }
  return {};
}

// A file's folder and name.
struct Place {
  std::string folder;
  std::string name;
  std::string path() const { return folder + "/" + name; }
};

// Where a name leads: the place to read and write, or why it leads nowhere usable.
struct Resolved {
  Place place;
  std::string why_unusable;
};

constexpr std::string_view kLinkNotFollowed = " is a symbolic link, which is not followed";
constexpr std::string_view kNotRegular = " is not a regular file";

// The file that a symbolic link at `place` leads to when `links` follows it; `place` itself
// when there is no link there, or when there is one that is not followed (then with why).
Result<Resolved> resolve(const Place& place, Links links) {
  std::string path = place.path();
  struct stat link {};
  if (links == Links::refused || ::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
    // read and write see for themselves what is there, or that nothing is
    return Resolved{place, {}};
  }
  if (link.st_uid != ::geteuid()) {
    return Resolved{place, path + " is a symbolic link of another user's, which is not followed"};
  }
  std::unique_ptr<char, decltype(&std::free)> target(::realpath(path.c_str(), nullptr), &std::free);
  if (!target && (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)) {
    return Resolved{place, path + " is a symbolic link that leads to no file"};
  }
  if (!target) return system_failure(path);
  std::string resolved = target.get();
  struct stat status {};
  if (::stat(resolved.c_str(), &status) != 0) return system_failure(resolved);
  if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
    return Resolved{place, path + " is a symbolic link to " + resolved +
                               ", which is no regular file of this user's"};
  }
  std::size_t slash = resolved.rfind('/');
  return Resolved{{slash == 0 ? "/" : resolved.substr(0, slash), resolved.substr(slash + 1)}, {}};
}

// Why the file with this status cannot be used as it stands; nothing when it can.
std::optional<std::string> why_unusable(const struct stat& status, const std::string& path,
                                        std::size_t max_bytes) {
  if (S_ISLNK(status.st_mode)) return path + std::string(kLinkNotFollowed);
  if (!S_ISREG(status.st_mode)) return path + std::string(kNotRegular);
  if (status.st_uid != ::geteuid()) return path + " belongs to another user";
  if (static_cast<std::uintmax_t>(status.st_size) > max_bytes) return too_large(path, max_bytes);
  return std::nullopt;
}

OwnerFile unusable(std::string why) { return OwnerFile{Found::unusable, {}, std::move(why)}; }

// The file's bytes, read no further than one past the bound, as it may have grown since.
Result<OwnerFile> read_up_to(int fd, const std::string& path, std::size_t max_bytes) {
  std::string bytes;
  char chunk[16384];
  while (bytes.size() <= max_bytes) {
    std::size_t wanted = std::min(sizeof chunk, max_bytes + 1 - bytes.size());
    ssize_t got = ::read(fd, chunk, wanted);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return system_failure(path);
    if (got == 0) return OwnerFile{Found::content, std::move(bytes), {}};
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return unusable(too_large(path, max_bytes));
}

std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

// The folder, made owner-only.
Result<std::string> owner_only(Result<std::string> folder) {
  if (!folder) return folder;
  auto made = make_owner_only_folder(*folder);
  if (!made) return failure(std::move(made).error());
  return folder;
}

}  // namespace

Result<std::string> state_folder(std::string_view identifier) {
  auto home = state_home();
  if (!home) return home;
  return *home + "/" + std::string(identifier);
}

Result<std::string> open_data_folder(std::string_view identifier) {
  auto home = data_home();
  if (!home) return home;
  return owner_only(*home + "/" + std::string(identifier));
}

Result<std::string> open_state_folder(std::string_view identifier) {
  return owner_only(state_folder(identifier));
}

Result<void> make_owner_only_folder(const std::string& path) {
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    std::string prefix = path.substr(0, end);
    if (::mkdir(prefix.c_str(), kFolderMode) != 0 && errno != EEXIST) {
      return system_failure(prefix);
    }
    if (end == std::string::npos) break;
  }
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return system_failure(path);
  if (!S_ISDIR(status.st_mode)) return failure(path + " is not a folder");
  if (status.st_uid != ::geteuid()) return failure(path + " belongs to another user");
  // A folder made before by something else may be open to others.
  if ((status.st_mode & 07777) != kFolderMode && ::chmod(path.c_str(), kFolderMode) != 0) {
    return system_failure(path);
  }
  return {};
}

Result<OwnerFile> read_owner_file(const std::string& folder, const std::string& name,
                                  std::size_t max_bytes, Links links) {
  auto resolved = resolve(Place{folder, name}, links);
  if (!resolved) return failure(std::move(resolved).error());
  if (!resolved->why_unusable.empty()) return unusable(std::move(resolved->why_unusable));
  std::string path = resolved->place.path();
  // Looked at before it is opened: opening a device may already do something.
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return OwnerFile{};
    return system_failure(path);
  }
  if (auto why = why_unusable(status, path, max_bytes)) return unusable(std::move(*why));
  // Non-blocking, so that a pipe put in its place since cannot hold the program.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0 && errno == ENOENT) return OwnerFile{};
  if (file.get() < 0 && (errno == ELOOP || errno == ENXIO)) {
    return unusable(path + std::string(errno == ELOOP ? kLinkNotFollowed : kNotRegular));
  }
  if (file.get() < 0 || ::fstat(file.get(), &status) != 0) return system_failure(path);
  if (auto why = why_unusable(status, path, max_bytes)) return unusable(std::move(*why));
  return read_up_to(file.get(), path, max_bytes);
}

Result<void> write_file_atomically(const std::string& folder, const std::string& name,
                                   std::string_view bytes, Links links) {
  auto resolved = resolve(Place{folder, name}, links);
  if (!resolved) return failure(std::move(resolved).error());
  // a link that is not followed comes back as its own place: it is replaced, never written through
  const Place& place = resolved->place;
  auto directory = open_folder(place.folder);
  if (!directory) return failure(std::move(directory).error());
  // One left by a save that was cut short is stale; O_EXCL then makes sure the new one is ours
  // and no link planted in its place.
  std::string temporary = place.name + std::string(kSavingSuffix);
  ::unlinkat(directory->get(), temporary.c_str(), 0);
  auto written = write_new_file(directory->get(), place.folder + "/" + temporary, temporary, bytes);
  if (written &&
      ::renameat(directory->get(), temporary.c_str(), directory->get(), place.name.c_str()) != 0) {
    written = system_failure(place.path());
  }
  if (!written) {
    ::unlinkat(directory->get(), temporary.c_str(), 0);
    return written;
  }
  // The rename is only durable once the folder is.
  if (::fsync(directory->get()) != 0) return system_failure(place.folder);
  return {};
}

Result<std::string> move_aside(const std::string& folder, const std::string& name) {
  auto directory = open_folder(folder);
  if (!directory) return failure(std::move(directory).error());
  std::string base = name + std::string(kBrokenSuffix) + utc_stamp();
  for (int attempt = 0; attempt < kAsideAttempts; ++attempt) {
    std::string aside = attempt == 0 ? base : base + "-" + std::to_string(attempt);
    if (::renameat2(directory->get(), name.c_str(), directory->get(), aside.c_str(),
                    RENAME_NOREPLACE) == 0) {
      ::fsync(directory->get());
      return aside;
    }
    if (errno != EEXIST) return system_failure(folder + "/" + name);
  }
  return failure(folder + "/" + name + " cannot be kept aside: too many kept already");
}

Result<void> remove_file(const std::string& folder, const std::string& name) {
  auto directory = open_folder(folder);
  if (!directory) return failure(std::move(directory).error());
  if (::unlinkat(directory->get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return system_failure(folder + "/" + name);
  }
  if (::fsync(directory->get()) != 0) return system_failure(folder);
  return {};
}

}  // namespace vantori::files
