#pragma once

#include <cstddef>
#include <optional>
#include <vector>

// The pipes through which radazaz moves a tunnel's bytes inside the kernel. A tunnel takes a
// pipe only while bytes wait in it and gives it back once it is empty, so an idle tunnel holds
// no pipe; emptied pipes are kept for the next taker, up to kIdlePipes.
namespace vantori::radazaz {

inline constexpr std::size_t kIdlePipes = 16;
// What a pipe holds: large enough that a bulk transfer costs few system calls per megabyte.
inline constexpr std::size_t kPipeSize = 1024 * 1024;

// One pipe, closed when it goes.
class Pipe {
 public:
  Pipe(int read_end, int write_end) : read_end_(read_end), write_end_(write_end) {}
  Pipe(Pipe&& other) noexcept;
  Pipe& operator=(Pipe&& other) noexcept;
  ~Pipe();

  int read_end() const { return read_end_; }
  int write_end() const { return write_end_; }

 private:
  void close();

  int read_end_;
  int write_end_;
};

class PipePool {
 public:
  // A kept pipe, else a new one; nothing when no pipe can be made.
  std::optional<Pipe> take();
  // `pipe` must be empty.
  void give_back(Pipe pipe);

 private:
  std::vector<Pipe> idle_;
};

}  // namespace vantori::radazaz
