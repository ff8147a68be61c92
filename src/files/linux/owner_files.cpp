#include "files/owner_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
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

Result<std::optional<std::string>> read_owner_file(const std::string& folder,
                                                   const std::string& name) {
  std::string path = folder + "/" + name;
  // Non-blocking, so that a pipe put in its place cannot hold the program.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0 && errno == ENOENT) return std::optional<std::string>();
  if (file.get() < 0 && errno == ELOOP) {
    return failure(path + " is a symbolic link, which is not followed");
  }
  if (file.get() < 0) return system_failure(path);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return system_failure(path);
  if (!S_ISREG(status.st_mode)) return failure(path + " is not a regular file");
  std::string bytes;
  char chunk[16384];
  while (true) {
    ssize_t got = ::read(file.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return system_failure(path);
    if (got == 0) return std::optional<std::string>(std::move(bytes));
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
}

Result<void> write_file_atomically(const std::string& folder, const std::string& name,
                                   std::string_view bytes) {
  auto directory = open_folder(folder);
  if (!directory) return failure(std::move(directory).error());
  // One left by a save that was cut short is stale; O_EXCL then makes sure the new one is ours
  // and no link planted in its place.
  std::string temporary = name + std::string(kSavingSuffix);
  ::unlinkat(directory->get(), temporary.c_str(), 0);
  auto written = write_new_file(directory->get(), folder + "/" + temporary, temporary, bytes);
  if (written &&
      ::renameat(directory->get(), temporary.c_str(), directory->get(), name.c_str()) != 0) {
    written = system_failure(folder + "/" + name);
  }
  if (!written) {
    ::unlinkat(directory->get(), temporary.c_str(), 0);
    return written;
  }
  // The rename is only durable once the folder is.
  if (::fsync(directory->get()) != 0) return system_failure(folder);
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
