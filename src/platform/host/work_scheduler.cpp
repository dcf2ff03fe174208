#include "platform/host/work_scheduler.h"

#include <chrono>
#include <limits>
#include <string>
#include <stdexcept>
#include <utility>

#include "platform/host/worker_context.h"

namespace trifex::hostdev {
namespace {

void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Takes the scheduler's mutex, trying a while before it sleeps on it: its
// holders keep it for a few instructions, and a thread put to sleep on it
// waits for the system to wake it.
void lock_spinning(std::unique_lock<std::mutex>& lock) {
  for (int attempt = 0; attempt < 4096; ++attempt) {
    if (lock.try_lock()) return;
    pause_briefly();
  }
  lock.lock();
}

}  // namespace

std::thread work_scheduler::start_thread(std::function<void()> body) { return std::thread(std::move(body)); }

work_scheduler::work_scheduler(unsigned workers, execution_stats& stats, const thread_starter& start)
    : worker_count_(workers == 0 ? 1 : workers), stats_(stats) {
  // Reserved up front so that push_back cannot throw while holding a running thread, whose
  // destruction unjoined would end the process.
  workers_.reserve(worker_count_);
  try {
    for (unsigned i = 0; i < worker_count_; ++i) workers_.push_back(start([this] { worker_main(); }));
  } catch (const std::exception& e) {  // std::system_error, or std::bad_alloc for the thread's state
    // With 8 workers wanted and the third refused, the text ends in "(after 2 of 8 worker
    // threads)".
    start_failure_ = std::string(e.what()) + " (after " + std::to_string(workers_.size()) + " of " +
                     std::to_string(worker_count_) + " worker threads)";
    {
      // Workers already started read stopping_ under this mutex.
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    stop_workers();
  }
}

work_scheduler::~work_scheduler() { shutdown(); }

// A null handle means the default stream; null as a result means the handle is unknown.
device::stream_opaque* work_scheduler::resolve_locked(device::stream_t stream) {
  if (stream == nullptr) return &default_stream_;
  const auto it = streams_.find(stream);
  return it == streams_.end() ? nullptr : it->second.get();
}

// The handle is the heap address of the queue, which stays the same when the map rehashes.
device::stream_t work_scheduler::create_stream() {
  auto stream = std::make_unique<device::stream_opaque>();
  device::stream_t handle = stream.get();
  const std::lock_guard<std::mutex> lock(mutex_);
  streams_.emplace(handle, std::move(stream));
  return handle;
}

device::error_t work_scheduler::destroy_stream(device::stream_t stream) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stream == nullptr) return device::error_invalid_resource_handle;
  const auto it = streams_.find(stream);
  if (it == streams_.end()) return device::error_invalid_resource_handle;
  work_finished_.wait(lock, [stream] { return stream->pending.empty(); });
  // Erased by key because the wait released the mutex, and streams created meanwhile may have
  // rehashed the map and invalidated the iterator.
  streams_.erase(stream);
  return device::success;
}

device::error_t work_scheduler::submit(device::stream_t stream, std::unique_ptr<operation> op) {
  std::unique_lock<std::mutex> lock(mutex_);
  device::stream_opaque* const queue = resolve_locked(stream);
  if (queue == nullptr) return device::error_invalid_resource_handle;
  if (stopped_) {
    // Inline work runs without mutex_, so other threads can still use the scheduler.
    lock.unlock();
    run_inline(*op);
    return device::success;
  }
  op->queue = queue;
  // Taken under the same lock as the push, so tickets rise from front to back in each queue.
  op->ticket = next_ticket_++;
  queue->pending.push_back(std::move(op));
  dispatch_locked();
  return device::success;
}

device::error_t work_scheduler::submit_and_wait(std::unique_ptr<operation> op) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopped_) {
    lock.unlock();
    run_inline(*op);
    return device::success;
  }
  op->queue = &default_stream_;
  // The ticket is kept in a local because the operation is destroyed on completion, before this
  // thread wakes.
  const std::uint64_t ticket = op->ticket = next_ticket_++;
  default_stream_.pending.push_back(std::move(op));
  dispatch_locked();
  work_finished_.wait(lock, [this, ticket] { return finished_locked(default_stream_, ticket); });
  return device::success;
}

bool work_scheduler::idle_locked(device::stream_t stream, const device::stream_opaque& queue) const {
  // next_ticket_ is above every ticket issued so far, so this covers all queued work.
  return stream == nullptr ? all_finished_before_locked(next_ticket_) : queue.pending.empty();
}

device::error_t work_scheduler::query(device::stream_t stream) {
  const std::lock_guard<std::mutex> lock(mutex_);
  device::stream_opaque* const queue = resolve_locked(stream);
  if (queue == nullptr) return device::error_invalid_resource_handle;
  return idle_locked(stream, *queue) ? device::success : device::error_not_ready;
}

device::error_t work_scheduler::wait_for_any(const device::stream_t* streams, int count) {
  if (streams == nullptr || count <= 0) return device::error_invalid_value;
  std::unique_lock<std::mutex> lock(mutex_);
  for (int i = 0; i < count; ++i) {
    if (resolve_locked(streams[i]) == nullptr) return device::error_invalid_resource_handle;
  }
  // Every finished operation notifies work_finished_, and only finished
  // operations make a stream idle. A stream destroyed meanwhile by another
  // thread ends the wait too; its next query reports it.
  work_finished_.wait(lock, [&] {
    for (int i = 0; i < count; ++i) {
      const device::stream_opaque* const queue = resolve_locked(streams[i]);
      if (queue == nullptr || idle_locked(streams[i], *queue)) return true;
    }
    return false;
  });
  return device::success;
}

void work_scheduler::synchronize() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Work submitted during the wait gets this ticket or a higher one and does not prolong it.
  const std::uint64_t ticket = next_ticket_;
  work_finished_.wait(lock, [this, ticket] { return all_finished_before_locked(ticket); });
}

void work_scheduler::shutdown() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A repeated call, such as the destructor's after an explicit shutdown, must not join the
    // threads again.
    if (stopping_) return;
    stopping_ = true;
  }
  stop_workers();
}

// With stopping_ set.
void work_scheduler::stop_workers() {
  work_available_.notify_all();
  // Joined without holding mutex_, which a worker needs to count its last unit and to see
  // stopping_.
  for (std::thread& worker : workers_) worker.join();
  const std::lock_guard<std::mutex> lock(mutex_);
  workers_.clear();
  // Work that has not run by now is dropped, as a device drops the queues of
  // a process that ends; waiters see empty queues.
  runnable_.clear();
  default_stream_.pending.clear();
  for (auto& entry : streams_) entry.second->pending.clear();
  stopped_ = true;
  work_finished_.notify_all();
}

// Operations leave their queue in ticket order, so the front of a queue is
// its oldest unfinished one.
bool work_scheduler::finished_locked(const device::stream_opaque& queue, std::uint64_t ticket) const {
  return queue.pending.empty() || queue.pending.front()->ticket > ticket;
}

// Passing ticket - 1 makes the limit exclusive: for ticket 7, a front of 6 is unfinished work,
// while a front of 7 does not count.
bool work_scheduler::all_finished_before_locked(std::uint64_t ticket) const {
  if (!finished_locked(default_stream_, ticket - 1)) return false;
  for (const auto& entry : streams_) {
    if (!finished_locked(*entry.second, ticket - 1)) return false;
  }
  return true;
}

// Only queue fronts are candidates, and a running one stays in front until done, so it still holds
// others back. With fronts 3 on the default stream, 2 on A and 5 on B, only 2 starts; once it
// finishes 3 may start, and 5 follows after 3.
void work_scheduler::dispatch_locked() {
  constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t oldest_default =
      default_stream_.pending.empty() ? none : default_stream_.pending.front()->ticket;
  std::uint64_t oldest_other = none;
  for (const auto& entry : streams_) {
    const auto& pending = entry.second->pending;
    if (pending.empty()) continue;
    operation& front = *pending.front();
    if (front.ticket < oldest_other) oldest_other = front.ticket;
    if (!front.started && front.ticket < oldest_default) start_locked(front);
  }
  if (oldest_default != none && oldest_default < oldest_other) {
    operation& front = *default_stream_.pending.front();
    if (!front.started) start_locked(front);
  }
}

void work_scheduler::start_locked(operation& op) {
  op.started = true;
  started_.fetch_add(1, std::memory_order_relaxed);
  runnable_.push_back(&op);
  if (op.units == 1) {
    work_available_.notify_one();
  } else {
    work_available_.notify_all();
  }
}

void work_scheduler::complete_locked(operation& op) {
  // Taken first, since pop_front destroys op and its queue pointer.
  device::stream_opaque& queue = *op.queue;
  queue.pending.pop_front();  // op itself: only the front of a queue ever runs
  dispatch_locked();
  work_finished_.notify_all();
}

// A claim takes a share of the units left, so that a grid of many short
// blocks costs each worker a few atomic operations, not a visit to the mutex
// per block (with a dozen workers the mutex, not the blocks, set the pace of
// such a grid); the share shrinks with what is left, so the last units still
// go one at a time to whichever worker is free.
constexpr std::uint64_t kClaimsPerWorker = 4;

operation* work_scheduler::enter_locked() {
  if (runnable_.empty()) return nullptr;
  operation* const op = runnable_.front();
  ++op->workers_inside;
  return op;
}

void work_scheduler::work_inside(operation& op, worker_context& context) {
  const std::uint64_t divisor = kClaimsPerWorker * worker_count_;
  for (;;) {
    std::uint64_t first = op.next_unit.load(std::memory_order_relaxed);
    std::uint64_t count = 0;
    do {
      if (first >= op.units) return;
      const std::uint64_t share = (op.units - first) / divisor;
      count = share == 0 ? 1 : share;
    } while (!op.next_unit.compare_exchange_weak(first, first + count, std::memory_order_relaxed));
    // A shutdown lets the block that runs finish and drops the rest of the
    // claim, as it drops every unclaimed unit.
    std::uint64_t done = 0;
    while (done < count && !stopping_.load(std::memory_order_relaxed)) op.run_unit(first + done++, context);
    context.publish_counts();
    op.units_done.fetch_add(done, std::memory_order_acq_rel);
    if (done < count) return;
  }
}

// The first worker to leave an operation with nothing left to claim takes it
// off the runnable list; the last one to leave it finished completes it, so
// that nobody touches an operation after it is gone.
void work_scheduler::leave_locked(operation& op) {
  --op.workers_inside;
  if (op.next_unit.load(std::memory_order_relaxed) >= op.units && !runnable_.empty() && runnable_.front() == &op) {
    runnable_.pop_front();
  }
  if (op.workers_inside == 0 && op.units_done.load(std::memory_order_acquire) == op.units) complete_locked(op);
}

// A worker out of work watches for the next operation a while before it
// sleeps: a pipeline launches its kernels back to back, and waking a
// sleeping thread (a futex and, in a virtual machine, an interrupt to an
// idle processor) costs tens of microseconds at every kernel boundary.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(100);

void work_scheduler::spin_for_work(std::unique_lock<std::mutex>& lock) {
  const std::uint64_t seen = started_.load(std::memory_order_relaxed);
  lock.unlock();
  const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
  for (unsigned round = 1;; ++round) {
    if (started_.load(std::memory_order_relaxed) != seen || stopping_.load(std::memory_order_relaxed)) break;
    pause_briefly();
    if (round % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  lock_spinning(lock);
}

void work_scheduler::worker_main() {
  worker_context context(stats_);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    operation* op = nullptr;
    if (!stopping_ && (op = enter_locked()) == nullptr) {
      spin_for_work(lock);
      work_available_.wait(lock, [&] { return stopping_ || (op = enter_locked()) != nullptr; });
    }
    if (stopping_) return;
    lock.unlock();
    work_inside(*op, context);
    lock_spinning(lock);
    leave_locked(*op);
  }
}

// Units run in ascending order on the calling thread, with a worker context made for this call.
void work_scheduler::run_inline(operation& op) {
  const std::lock_guard<std::mutex> lock(inline_mutex_);
  worker_context context(stats_);
  for (std::uint64_t unit = 0; unit < op.units; ++unit) op.run_unit(unit, context);
}

}  // namespace trifex::hostdev
