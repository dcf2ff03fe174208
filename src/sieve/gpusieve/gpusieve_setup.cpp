// Start-up and release of the device sieve: the row count, the prime list,
// the tables and the device buffers.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "driver/mystuff.h"
#include "platform/device.h"
#include "sieve/gpusieve/gpusieve.h"
#include "sieve/gpusieve/gpusieve_layout.h"
#include "sieve/gpusieve/gpusieve_module.h"
#include "sieve/gpusieve/gpusieve_tables.h"

namespace trifex {
namespace {

// A device call the sieve cannot run without: on failure, the runtime's own
// report and the end of the process.
void check_device_call(device::error_t error, int line) {
  if (error == device::success) return;
  std::fprintf(stderr, "%s(%i) : CUDA Runtime API error %d: %s.\n", "gpusieve", line, error,
               device::error_string(error));
  std::exit(-1);
}
// A macro rather than a direct call, so that __LINE__ expands to the line of the failing device
// call and not to one inside the helper.
#define GPUSIEVE_CHECK(call) check_device_call((call), __LINE__)

// The elements start uninitialised, so a caller has to write each one before reading it or copying
// it to the device. The nothrow form turns a failed allocation into a null that can be reported
// with the caller's message.
template <typename T>
std::unique_ptr<T[]> host_buffer(std::size_t count, const char* failure_message) {
  std::unique_ptr<T[]> buffer(new (std::nothrow) T[count]);
  if (!buffer) {
    std::printf("%s", failure_message);
    std::exit(1);
  }
  return buffer;
}

}  // namespace

// Overwrites the three device pointers without freeing what they held, so gpusieve_release must
// come before a second set-up.
void gpusieve_setup(mystuff_t* mystuff) {
  device::prefer_shared_memory();  // a hint; its outcome does not matter

  void* bits = nullptr;
  // The sieve size counts bits, hence the division by 8.
  GPUSIEVE_CHECK(device::malloc_device(&bits, static_cast<std::size_t>(mystuff->gpu_sieve_size) / 8));
  mystuff->d_sieve_bits = static_cast<uint32_t*>(bits);

  // A request of 1000 starts the search at (1000 - 54) / 256 = 3 rows and moves up to a valid
  // count. The request is then replaced by the prime count the tables really hold.
  const int rows = gpusieve::adjusted_row_count(mystuff->gpu_sieve_primes);
  const int prime_count = gpusieve::sieve_primes_of_rows(rows);
  mystuff->gpu_sieve_primes = prime_count;

  std::unique_ptr<uint32_t[]> primes = host_buffer<uint32_t>(prime_count, "error in malloc primes\n");
  tiny_soe(prime_count, primes.get());
  // One above the largest sieve prime, so no accepted exponent can equal a sieve prime: with 54
  // primes the last is 251 and the minimum 252.
  mystuff->gpu_sieve_min_exp = primes[prime_count - 1] + 1;
  if (mystuff->verbosity >= 1) {
    std::printf("  GPUSievePrimes (adjusted) %d\n", prime_count);
    std::printf("  GPUsieve minimum exponent %u\n", mystuff->gpu_sieve_min_exp);
  }

  const std::size_t pinfo_bytes = gpusieve::pinfo_bytes(rows);
  const std::size_t rowinfo_count = gpusieve::rowinfo_entries(prime_count);
  std::unique_ptr<uint32_t[]> pinfo = host_buffer<uint32_t>(pinfo_bytes / 4, "error in malloc pinfo\n");
  std::unique_ptr<int32_t[]> rowinfo = host_buffer<int32_t>(rowinfo_count, "error in malloc rowinfo\n");
  gpusieve::build_tables(primes.get(), rows, pinfo.get(), rowinfo.get());

  void* d_pinfo = nullptr;
  GPUSIEVE_CHECK(device::malloc_device(&d_pinfo, pinfo_bytes));
  mystuff->d_pinfo = static_cast<unsigned char*>(d_pinfo);
  GPUSIEVE_CHECK(device::copy(d_pinfo, pinfo.get(), pinfo_bytes, device::copy_kind::host_to_device));
  void* d_rowinfo = nullptr;
  GPUSIEVE_CHECK(device::malloc_device(&d_rowinfo, rowinfo_count * sizeof(int32_t)));
  mystuff->d_rowinfo = static_cast<int*>(d_rowinfo);
  GPUSIEVE_CHECK(device::copy(d_rowinfo, rowinfo.get(), rowinfo_count * sizeof(int32_t),
                              device::copy_kind::host_to_device));

  // The fresh tables hold zeros for the inverses, so the remembered exponent must be dropped or
  // the next run could take them as computed.
  gpusieve::set_rows(rows);
}

void gpusieve_release(mystuff_t* mystuff) {
  device::free_device(mystuff->d_sieve_bits);
  device::free_device(mystuff->d_pinfo);
  device::free_device(mystuff->d_rowinfo);
  mystuff->d_sieve_bits = nullptr;
  mystuff->d_pinfo = nullptr;
  mystuff->d_rowinfo = nullptr;
}

}  // namespace trifex
