/*
 * Owns a pipe's two descriptors and recycles emptied pipes. A Pipe closes both ends when destroyed
 * or overwritten, and a moved-from Pipe holds -1 and closes nothing. take reuses the most recently
 * returned pipe before making a new non-blocking one; give_back keeps at most kIdlePipes and lets
 * any extra close.
 */
#include "radazaz/pipe_pool.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace vantori::radazaz {

Pipe::Pipe(Pipe&& other) noexcept
    : read_end_(std::exchange(other.read_end_, -1)),
      write_end_(std::exchange(other.write_end_, -1)) {}

Pipe& Pipe::operator=(Pipe&& other) noexcept {
  if (this != &other) {
    close();
    read_end_ = std::exchange(other.read_end_, -1);
    write_end_ = std::exchange(other.write_end_, -1);
  }
  return *this;
}

Pipe::~Pipe() { close(); }

void Pipe::close() {
  if (read_end_ >= 0) ::close(read_end_);
  if (write_end_ >= 0) ::close(write_end_);
  read_end_ = write_end_ = -1;
}

std::optional<Pipe> PipePool::take() {
  if (!idle_.empty()) {
    Pipe pipe = std::move(idle_.back());
    idle_.pop_back();
    return pipe;
  }
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return std::nullopt;
  // A larger pipe moves more per call; the default size works too.
  ::fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(kPipeSize));
  return Pipe(ends[0], ends[1]);
}

void PipePool::give_back(Pipe pipe) {
  if (idle_.size() < kIdlePipes) idle_.push_back(std::move(pipe));
}

}  // namespace vantori::radazaz
