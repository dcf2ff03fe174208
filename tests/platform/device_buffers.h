// Owning handles of device memory, pinned host memory and streams for the
// platform tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "platform/device.h"

namespace trifex::test {

// Ties device memory, pinned host memory and streams to the lifetime of C++ objects, so that a
// test frees them even when an assertion returns early. Copying is disabled, since two owners
// would free the same pointer. Failures of the device calls in constructors are recorded in gtest
// but do not stop the test. The constructors write nothing to the memory, so a test fills it
// before reading it.
template <typename T>
class device_array {
 public:
  explicit device_array(std::size_t count) : count_(count) {
    void* ptr = nullptr;
    EXPECT_EQ(device::malloc_device(&ptr, bytes()), device::success);
    data_ = static_cast<T*>(ptr);
  }
  ~device_array() { device::free_device(data_); }
  device_array(const device_array&) = delete;
  device_array& operator=(const device_array&) = delete;

  T* get() const { return data_; }
  std::size_t size() const { return count_; }
  std::size_t bytes() const { return count_ * sizeof(T); }

  // The size has to match exactly; partial uploads are refused. A failed ASSERT returns from this
  // function only, and the calling test carries on.
  void upload(const std::vector<T>& values) {
    ASSERT_EQ(values.size(), count_);
    ASSERT_EQ(device::copy(data_, values.data(), bytes(), device::copy_kind::host_to_device), device::success);
  }
  // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void;
  // after a failed copy the vector is still returned.
  std::vector<T> download() const {
    std::vector<T> values(count_);
    EXPECT_EQ(device::copy(values.data(), data_, bytes(), device::copy_kind::device_to_host), device::success);
    return values;
  }

 private:
  std::size_t count_;
  T* data_ = nullptr;
};

template <typename T>
class pinned_array {
 public:
  explicit pinned_array(std::size_t count) : count_(count) {
    void* ptr = nullptr;
    EXPECT_EQ(device::malloc_host(&ptr, count * sizeof(T)), device::success);
    data_ = static_cast<T*>(ptr);
  }
  ~pinned_array() { device::free_host(data_); }
  pinned_array(const pinned_array&) = delete;
  pinned_array& operator=(const pinned_array&) = delete;

  T* get() const { return data_; }
  T& operator[](std::size_t i) const { return data_[i]; }
  std::size_t size() const { return count_; }

 private:
  std::size_t count_;
  T* data_ = nullptr;
};

class stream_handle {
 public:
  stream_handle() { EXPECT_EQ(device::stream_create(&stream_), device::success); }
  ~stream_handle() {
    if (stream_ != nullptr) device::stream_destroy(stream_);
  }
  stream_handle(const stream_handle&) = delete;
  stream_handle& operator=(const stream_handle&) = delete;

  device::stream_t get() const { return stream_; }
  // Destroys the stream now (waiting for its work).
  device::error_t destroy() {
    const device::error_t error = device::stream_destroy(stream_);
    // Cleared even if the call failed, so the destructor does not destroy the stream a second
    // time.
    stream_ = nullptr;
    return error;
  }

 private:
  device::stream_t stream_ = nullptr;
};

// Lays blocks and threads out along x only, so kernels can number them with blockIdx.x and
// threadIdx.x. shared_bytes is the dynamic shared memory of one block, not of the whole grid.
inline device::launch_config linear_launch(unsigned blocks, unsigned threads, std::size_t shared_bytes = 0,
                                           device::stream_t stream = nullptr) {
  device::launch_config config;
  config.grid = {blocks, 1, 1};
  config.block = {threads, 1, 1};
  config.shared_bytes = shared_bytes;
  config.stream = stream;
  return config;
}

}  // namespace trifex::test
