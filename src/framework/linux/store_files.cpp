// Store files on Linux: the XDG data folder, and saves that survive a crash at any moment.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "framework/facilities/store.h"
#include "framework/linux/xdg_folders.h"

namespace vantori::framework::facilities {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr std::string_view kBrokenSuffix = ".broken-";

[[noreturn]] void fail(const std::string& what, int error) {
  throw std::runtime_error(what + ": " + std::strerror(error));
}

// Closes the descriptor when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether the last writes went through.
  int close() {
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Creates each missing folder of the path, owner-only.
void make_folders(const std::string& path) {
  for (std::size_t end = 1; end <= path.size(); ++end) {
    if (end < path.size() && path[end] != '/') continue;
    std::string prefix = path.substr(0, end);
    if (::mkdir(prefix.c_str(), kFolderMode) == 0 || errno == EEXIST) continue;
    fail(prefix, errno);
  }
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) fail(path, errno);
  if (!S_ISDIR(status.st_mode)) fail(path, ENOTDIR);
}

void write_all(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail(path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

}  // namespace

std::string open_store_folder(std::string_view identifier) {
  std::string folder = linux_gtk::data_home() + "/" + std::string(identifier);
  make_folders(folder);
  // A folder made before, by another program or an older build, may be open to others; the
  // app's folder is the user's alone.
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) fail(folder, errno);
  if ((status.st_mode & 077) != 0 && status.st_uid == ::geteuid() &&
      ::chmod(folder.c_str(), kFolderMode) != 0) {
    fail(folder, errno);
  }
  return folder;
}

std::optional<std::string> read_store_file(const std::string& folder, const std::string& name) {
  std::string path = folder + "/" + name;
  // A link planted in the folder could lead a read anywhere, so none is followed.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (file.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    if (errno == ELOOP) {
      throw std::runtime_error(path + " is a symbolic link, which the store does not follow");
    }
    fail(path, errno);
  }
  std::string bytes;
  char chunk[65536];
  while (true) {
    ssize_t got = ::read(file.get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(path, errno);
    }
    if (got == 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
}

void write_store_file(const std::string& folder, const std::string& name, std::string_view bytes) {
  std::string path = folder + "/" + name;
  std::string saving = name + std::string(kSavingSuffix);
  Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) fail(folder, errno);
  // A temporary file left by a save that was cut short is stale; O_EXCL then makes sure the
  // new one is ours and no link planted in its place.
  if (::unlinkat(directory.get(), saving.c_str(), 0) != 0 && errno != ENOENT) {
    fail(folder + "/" + saving, errno);
  }
  try {
    Descriptor file(::openat(directory.get(), saving.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode));
    if (file.get() < 0) fail(folder + "/" + saving, errno);
    if (::fchmod(file.get(), kFileMode) != 0) fail(folder + "/" + saving, errno);
    write_all(file.get(), bytes, folder + "/" + saving);
    // The content must be on disk before the rename makes it the file.
    if (::fsync(file.get()) != 0 || file.close() != 0) fail(folder + "/" + saving, errno);
    if (::renameat(directory.get(), saving.c_str(), directory.get(), name.c_str()) != 0) {
      fail(path, errno);
    }
  } catch (...) {
    ::unlinkat(directory.get(), saving.c_str(), 0);
    throw;
  }
  // And the rename itself, so the saved content is what the next start finds.
  if (::fsync(directory.get()) != 0) fail(folder, errno);
}

std::string keep_broken_store_file(const std::string& folder, const std::string& name) {
  std::string base = name + std::string(kBrokenSuffix) + utc_stamp();
  Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) fail(folder, errno);
  for (int attempt = 0;; ++attempt) {
    std::string aside = attempt == 0 ? base : base + "-" + std::to_string(attempt);
    if (::renameat2(directory.get(), name.c_str(), directory.get(), aside.c_str(),
                    RENAME_NOREPLACE) == 0) {
      ::fsync(directory.get());
      return aside;
    }
    if (errno != EEXIST)
      fail("the unreadable " + folder + "/" + name + " cannot be kept aside", errno);
  }
}

}  // namespace vantori::framework::facilities
