// A failed allocation ends the process at once with the size that could not be had, rather
// than unwinding through code that cannot recover from it.
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

void* allocate_or_abort(std::size_t size) {
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  std::fprintf(stderr, "memory allocation of %zu bytes failed\n", size);
  std::abort();
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_abort(size); }
void* operator new[](std::size_t size) { return allocate_or_abort(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
