#include "platform/host/fiber_stack_pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>


namespace trifex::hostdev {

namespace {

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// The mapping of a stack: one guard page, then the usable bytes.
std::size_t mapping_size() { return page_size() + fiber_stack_pool::stack_size(); }

}  // namespace

std::size_t fiber_stack_pool::stack_size() {
  // Kernel frames are small (the wide-integer state of a thread is a few
  // hundred bytes of locals). AddressSanitizer makes frames larger, but it
  // also clears the shadow of the whole stack at every switch, which becomes
  // page remapping (and dominates the run time) for larger stacks.
#if defined(__SANITIZE_ADDRESS__)
  return 128 * 1024;
#else
  return 64 * 1024;
#endif
}

fiber_stack_pool::fiber_stack_pool(std::atomic<std::uint64_t>& mapped_counter)
    : mapped_counter_(mapped_counter) {}

fiber_stack_pool::~fiber_stack_pool() {
  // All fibers of a block finish before the worker takes the next block, so
  // every stack is back in the pool here.
  for (const auto& stack : free_) {
    munmap(static_cast<char*>(stack.sp) - stack.size, stack.size);
  }
}

boost::context::stack_context fiber_stack_pool::take() {
  if (!free_.empty()) {
    boost::context::stack_context stack = free_.back();
    free_.pop_back();
    return stack;
  }
  const std::size_t bytes = mapping_size();
  void* base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // A stack overflow faults at the guard page instead of overwriting a neighbour.
  if (base == MAP_FAILED || mprotect(base, page_size(), PROT_NONE) != 0) {
    // A grid cannot fail half-way on a device either; there is no one to
    // report to from inside a running block.
    std::fprintf(stderr, "host device: cannot map a %zu-byte fiber stack for a kernel thread\n", bytes);
    std::abort();
  }
  boost::context::stack_context stack;
  stack.size = bytes;
  stack.sp = static_cast<char*>(base) + bytes;
  mapped_counter_.fetch_add(1, std::memory_order_relaxed);
  return stack;
}

void fiber_stack_pool::give_back(const boost::context::stack_context& stack) noexcept {
  try {
    free_.push_back(stack);
  } catch (...) {
    munmap(static_cast<char*>(stack.sp) - stack.size, stack.size);
  }
}

}  // namespace trifex::hostdev
