// Stream ordering and the worker pool of the host device.
//
// Every piece of device work (a grid, a copy, a fill) becomes an `operation`
// made of independent units (the blocks of a grid; a copy is one unit). The
// scheduler keeps one queue per stream, starts an operation when the ordering
// rules allow it, and lets the workers take its units; when the last unit has
// finished the operation leaves its queue and later work may start.
//
// Ordering rules (those of a device's legacy default stream):
//  - within a stream, operations run one after the other, in queue order;
//  - an operation on the default stream starts only when everything queued
//    before it, on any stream, has finished;
//  - an operation on another stream starts only when every default-stream
//    operation queued before it has finished.
// Queue order across streams is a global ticket taken at submission.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/device.h"
#include "platform/host/execution_stats.h"

namespace trifex::hostdev {

class worker_context;

struct operation {
  std::uint64_t units = 1;
  // Runs one unit on a worker; units of one operation may run concurrently.
  std::function<void(std::uint64_t unit, worker_context& worker)> run_unit;

  // Bookkeeping of the scheduler, guarded by its mutex.
  device::stream_opaque* queue = nullptr;
  std::uint64_t ticket = 0;
  bool started = false;
  unsigned workers_inside = 0;  // workers that may still claim or run its units

  // Claimed and run by the workers inside, without the mutex.
  std::atomic<std::uint64_t> next_unit{0};
  std::atomic<std::uint64_t> units_done{0};
};

}  // namespace trifex::hostdev

// A stream is its queue of unfinished operations (the front one may be
// running). The default stream has one too, owned by the scheduler.
struct trifex::device::stream_opaque {
  std::deque<std::unique_ptr<trifex::hostdev::operation>> pending;
};

namespace trifex::hostdev {

class work_scheduler {
 public:
  // Starts one worker thread running body; throws std::system_error when the
  // system refuses (as std::thread does). Replaceable for tests.
  using thread_starter = std::function<std::thread(std::function<void()> body)>;
  static std::thread start_thread(std::function<void()> body);

  // When a worker cannot be started, the workers started so far are joined
  // again and the scheduler runs all work on the calling thread, as after
  // shutdown(); start_failure() then says why.
  work_scheduler(unsigned workers, execution_stats& stats, const thread_starter& start = start_thread);
  ~work_scheduler();
  work_scheduler(const work_scheduler&) = delete;
  work_scheduler& operator=(const work_scheduler&) = delete;

  unsigned worker_count() const { return worker_count_; }
  // Empty when all workers started, else what the system said, and how many
  // had started.
  const std::string& start_failure() const { return start_failure_; }

  device::stream_t create_stream();
  // Waits for the stream's work first. error_invalid_resource_handle for the
  // default stream and unknown handles.
  device::error_t destroy_stream(device::stream_t stream);

  // Queues op (units >= 1) on the stream; error_invalid_resource_handle for an
  // unknown stream, in which case nothing is queued.
  device::error_t submit(device::stream_t stream, std::unique_ptr<operation> op);
  // Queues op on the default stream and returns when it has finished.
  device::error_t submit_and_wait(std::unique_ptr<operation> op);

  // success: nothing pending on the stream (for the default stream: nothing
  // pending anywhere, since work queued on it now would have to wait for all
  // of that); error_not_ready; error_invalid_resource_handle.
  device::error_t query(device::stream_t stream);

  // Blocks until query() would give success for at least one of the streams;
  // error_invalid_resource_handle (at once) if one of them is unknown,
  // error_invalid_value for an empty list.
  device::error_t wait_for_any(const device::stream_t* streams, int count);

  // Returns when all work queued before the call has finished.
  void synchronize();

  // For the end of the process: lets the workers finish the blocks they are
  // running, joins them and drops all work that has not started. Work
  // submitted afterwards (from static destructors) runs at once on the
  // calling thread, which keeps stream order trivially.
  void shutdown();

 private:
  device::stream_opaque* resolve_locked(device::stream_t stream);
  bool idle_locked(device::stream_t stream, const device::stream_opaque& queue) const;
  void stop_workers();
  void dispatch_locked();
  void start_locked(operation& op);
  void complete_locked(operation& op);
  bool finished_locked(const device::stream_opaque& queue, std::uint64_t ticket) const;
  bool all_finished_before_locked(std::uint64_t ticket) const;
  // The oldest runnable operation, which the caller then works inside.
  operation* enter_locked();
  // Runs units of op until none are left to claim (or a shutdown).
  void work_inside(operation& op, worker_context& context);
  void leave_locked(operation& op);
  // Unlocks, waits a little for started_ to move, locks again.
  void spin_for_work(std::unique_lock<std::mutex>& lock);
  void worker_main();
  void run_inline(operation& op);

  const unsigned worker_count_;
  execution_stats& stats_;
  std::string start_failure_;

  mutable std::mutex mutex_;
  std::condition_variable work_available_;
  std::condition_variable work_finished_;
  device::stream_opaque default_stream_;
  std::unordered_map<device::stream_opaque*, std::unique_ptr<device::stream_opaque>> streams_;
  std::deque<operation*> runnable_;  // started; the front until a worker leaves it with no units left to claim
  std::uint64_t next_ticket_ = 1;
  // Set under the mutex; a worker also reads it without, between the blocks
  // of its claim and while it watches for work.
  std::atomic<bool> stopping_{false};
  // Operations started so far: what a worker out of work watches.
  std::atomic<std::uint64_t> started_{0};
  bool stopped_ = false;
  std::vector<std::thread> workers_;

  std::mutex inline_mutex_;  // serialises work after shutdown
};

}  // namespace trifex::hostdev
