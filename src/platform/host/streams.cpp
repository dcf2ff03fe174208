// Streams and device-wide synchronisation of the host device.
#include "platform/device.h"
#include "platform/host/last_error.h"
#include "platform/host/runtime.h"

namespace trifex::device {

// A null pointer is refused before the fault plan is consulted. On an injected failure the
// caller's handle becomes null, which the scheduler resolves to the default stream, so callers
// must check the result.
error_t stream_create(stream_t* stream) {
  if (stream == nullptr) return hostdev::record_error(error_invalid_value);
  if (const error_t injected = hostdev::runtime::get().faults().fail(hostdev::fault_kind::stream);
      injected != success) {
    *stream = nullptr;
    return hostdev::record_error(injected);
  }
  *stream = hostdev::runtime::get().scheduler().create_stream();
  return success;
}

// Blocks until the stream's queue is empty; a null or unknown handle is refused with
// error_invalid_resource_handle.
error_t stream_destroy(stream_t stream) {
  return hostdev::record_error(hostdev::runtime::get().scheduler().destroy_stream(stream));
}

error_t stream_query(stream_t stream) {
  if (const error_t injected = hostdev::runtime::get().faults().fail(hostdev::fault_kind::query);
      injected != success) {
    return hostdev::record_error(injected);
  }
  // For a null stream this gives success only when nothing is pending on any stream.
  const error_t status = hostdev::runtime::get().scheduler().query(stream);
  // Pending work is an answer, not a failure.
  return status == error_not_ready ? status : hostdev::record_error(status);
}

error_t wait_for_any_stream(const stream_t* streams, int count) {
  // No stream of a lost context ever finishes.
  if (const error_t lost = hostdev::runtime::get().faults().lost_context(); lost != success) {
    return hostdev::record_error(lost);
  }
  // A null list or a count of zero or less comes back as error_invalid_value without waiting.
  return hostdev::record_error(hostdev::runtime::get().scheduler().wait_for_any(streams, count));
}

error_t synchronize() {
  hostdev::runtime& rt = hostdev::runtime::get();
  // The wait comes before the fault plan, so even a call that returns an injected error has waited
  // for the work queued before it.
  rt.scheduler().synchronize();
  return hostdev::record_error(rt.faults().fail(hostdev::fault_kind::synchronisation));
}

}  // namespace trifex::device
