/*
 * Performs the single steps of start-up: banner, version checks, device choice, grid size,
 * self-test offset, and the streams and buffers with their release. The steps pass results on
 * through the run state record and must run in order: select_device supplies the properties from
 * which size_grid derives threads_per_grid, and that number sets the size of the k tables in
 * create_streams_and_buffers. A failed step prints its error at any verbosity and ends the process
 * with status 1, so callers have no error to check. Informational output depends on the verbosity.
 */
#include "driver/startup.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "driver/grid_size.h"
#include "kernels/params.h"

namespace trifex {

namespace {

[[noreturn]] void exit_failure() { std::exit(1); }

// Versions are 1000 * major + 10 * minor.
int version_major(int v) { return v / 1000; }
// For 4020 the remainder is 20 and the minor version 2, which together with major 4 prints as 4.2.
int version_minor(int v) { return (v % 1000) / 10; }

}  // namespace

void print_banner(int verbosity) {
  // The pointer size gives the build width: 8 bytes print as 64bit. This line appears even at
  // verbosity 0.
  std::printf("trifex v%s (%dbit built)\n\n", TRIFEX_VERSION, static_cast<int>(sizeof(void*) * 8));
  if (verbosity >= 1) {
    std::printf("Compiletime options\n");
    std::printf("  THREADS_PER_BLOCK         %d\n", THREADS_PER_BLOCK);
    std::printf("  SIEVE_SIZE_LIMIT          %dkiB\n", SIEVE_SIZE_LIMIT);
    std::printf("  SIEVE_SIZE                %dbits\n", SIEVE_SIZE);
    std::printf("  SIEVE_SPLIT               %d\n", SIEVE_SPLIT);
#ifdef MORE_CLASSES
    std::printf("  MORE_CLASSES              enabled\n");
#else
    std::printf("  MORE_CLASSES              disabled\n");
#endif
  }
}

// Adds detail below a caller's own error message, and prints nothing when the device layer has no
// error recorded.
void print_last_device_error() {
  const device::error_t e = device::get_last_error();
  if (e != device::success) std::printf("  cudaGetLastError() returned %d: %s\n", e, device::error_string(e));
}

// Each version is printed before the comparisons, so at verbosity 1 or more a refused start still
// shows the numbers that caused it.
void check_runtime_versions(int verbosity) {
  const int toolkit = device::toolkit_version();
  int runtime = 0;
  int driver = 0;
  if (verbosity >= 1) {
    std::printf("\nCUDA version info\n");
    std::printf("  binary compiled for CUDA  %d.%d\n", version_major(toolkit), version_minor(toolkit));
  }
  // The query results are not tested. runtime and driver start at 0, and a value still 0 fails the
  // comparisons below against any real toolkit version.
  device::runtime_version(&runtime);
  if (verbosity >= 1) std::printf("  CUDA runtime version      %d.%d\n", version_major(runtime), version_minor(runtime));
  device::driver_version(&driver);
  if (verbosity >= 1) std::printf("  CUDA driver version       %d.%d\n", version_major(driver), version_minor(driver));

  // The driver may be newer than the toolkit but not older, whereas the runtime below must be
  // exactly equal.
  if (driver < toolkit) {
    std::printf("ERROR: current CUDA driver version is lower than the CUDA toolkit version used during compile!\n");
    std::printf("       Please update your graphics driver.\n");
    exit_failure();
  }
  if (runtime != toolkit) {
    std::printf("ERROR: CUDA runtime version must match the CUDA toolkit version used during compile!\n");
    exit_failure();
  }
}

// Used for the device printout only. 0 means the capability is not listed here, and the caller
// then leaves out both core lines.
int cuda_cores_per_mp(int major, int minor) {
  switch (major) {
    case 1:
      return 8;
    case 2:
      return minor == 0 ? 32 : (minor == 1 ? 48 : 0);
    case 3:
      return 192;
    case 5:
      return 128;
    default:
      return 0;
  }
}

// Makes the device current, then copies its capability and shared memory size into the record,
// where later steps find them. The limits are tested after the printout, so that the user sees
// which device was refused.
device::properties select_device(int device_number, mystuff_t* mystuff) {
  if (device::set_device(device_number) != device::success) {
    std::printf("cudaSetDevice(%d) failed\n", device_number);
    print_last_device_error();
    exit_failure();
  }
  device::properties props;
  device::get_device_properties(&props, device_number);
  mystuff->compcap_major = props.major;
  mystuff->compcap_minor = props.minor;
  mystuff->max_shared_memory_per_mp = props.shared_memory_per_mp;

  if (mystuff->verbosity >= 1) {
    std::printf("\nCUDA device info\n");
    std::printf("  name                      %s\n", props.name.c_str());
    std::printf("  compute capability        %d.%d\n", props.major, props.minor);
    std::printf("  max threads per block     %d\n", props.max_threads_per_block);
    std::printf("  max shared memory per MP  %d byte\n", props.shared_memory_per_mp);
    std::printf("  number of multiprocessors %d\n", props.multiprocessor_count);
    const int cores = cuda_cores_per_mp(props.major, props.minor);
    if (cores > 0) {
      std::printf("  CUDA cores per MP         %d\n", cores);
      // With 192 cores per multiprocessor and 8 multiprocessors this prints 1536.
      std::printf("  CUDA cores - total        %d\n", cores * props.multiprocessor_count);
    }
    // Clock rates arrive in kHz and the division drops the fraction: 1006500 prints as 1006MHz.
    std::printf("  clock rate (CUDA cores)   %dMHz\n", props.clock_rate_khz / 1000);
    std::printf("  memory clock rate:        %dMHz\n", props.memory_clock_rate_khz / 1000);
    std::printf("  memory bus width:         %d bit\n", props.memory_bus_width);
  }

  if (props.major == 1 && props.minor == 0) {
    std::printf("Sorry, devices with compute capability 1.0 are not supported!\n");
    exit_failure();
  }
  // The block size is fixed when the program is built, so a device with a lower limit can't be
  // served by choosing smaller blocks at run time.
  if (props.max_threads_per_block < THREADS_PER_BLOCK) {
    std::printf("\nERROR: THREADS_PER_BLOCK > deviceinfo.maxThreadsPerBlock\n");
    exit_failure();
  }
  device::set_blocking_sync();  // result deliberately ignored: only a hint
  return props;
}

// threads_per_grid_max must already hold its configured value, since it goes into the calculation
// together with the number of multiprocessors.
void size_grid(mystuff_t* mystuff, const device::properties& props) {
  if (mystuff->verbosity >= 1) std::printf("\nAutomatic parameters\n");
  mystuff->threads_per_grid = threads_per_grid_for(props.multiprocessor_count, mystuff->threads_per_grid_max);
  if (mystuff->verbosity >= 1) std::printf("  threads per grid          %d\n", mystuff->threads_per_grid);
  // A grid is made of whole blocks, so a remainder would be threads that belong to no block.
  if (mystuff->threads_per_grid % THREADS_PER_BLOCK != 0) {
    std::printf("ERROR: mystuff.threads_per_grid is _NOT_ a multiple of THREADS_PER_BLOCK\n");
    exit_failure();
  }
}

void draw_selftest_offset(mystuff_t* mystuff) {
  // The seed is the clock in whole seconds, so two runs started within the same second draw the
  // same offset.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // A 15-bit draw: the offset only shifts grid boundaries from run to run.
  mystuff->selftest_offset = (std::rand() & 0x7FFF) % 25000000;
  if (mystuff->verbosity >= 2) std::printf("  random selftest offset    %d\n", mystuff->selftest_offset);
}

// Needs the final stream counts and threads_per_grid. Each pointer goes into the record as soon as
// it exists, where release_streams_and_buffers later finds it.
void create_streams_and_buffers(mystuff_t* mystuff) {
  for (int i = 0; i < mystuff->num_streams; ++i) {
    if (device::stream_create(&mystuff->stream[i]) != device::success) {
      std::printf("ERROR: cudaStreamCreate() failed for stream %d\n", i);
      print_last_device_error();
      exit_failure();
    }
  }
  // One 32-bit word per thread of the grid: 1048576 threads need 4194304 bytes per table.
  const std::size_t ktab_bytes = static_cast<std::size_t>(mystuff->threads_per_grid) * sizeof(uint32_t);
  // There are more host tables than device tables when cpu_streams is above 0: with 3 streams and
  // 3 CPU streams, six are allocated here and three on the device below.
  for (int i = 0; i < mystuff->num_streams + mystuff->cpu_streams; ++i) {
    void* p = nullptr;
    if (device::malloc_host(&p, ktab_bytes) != device::success) {
      std::printf("ERROR: cudaHostAlloc(h_ktab[%d]) failed\n", i);
      print_last_device_error();
      exit_failure();
    }
    mystuff->h_ktab[i] = static_cast<uint32_t*>(p);
  }
  for (int i = 0; i < mystuff->num_streams; ++i) {
    void* p = nullptr;
    if (device::malloc_device(&p, ktab_bytes) != device::success) {
      std::printf("ERROR: cudaMalloc(d_ktab1[%d]) failed\n", i);
      print_last_device_error();
      exit_failure();
    }
    mystuff->d_ktab[i] = static_cast<uint32_t*>(p);
  }
  // The result buffer exists once on each side and is shared by the streams, unlike the k tables.
  void* p = nullptr;
  if (device::malloc_host(&p, RESULT_BUFFER_BYTES) != device::success) {
    std::printf("ERROR: cudaHostAlloc(h_RES) failed\n");
    print_last_device_error();
    exit_failure();
  }
  mystuff->h_RES = static_cast<uint32_t*>(p);
  p = nullptr;
  if (device::malloc_device(&p, RESULT_BUFFER_BYTES) != device::success) {
    std::printf("ERROR: cudaMalloc(d_RES) failed\n");
    print_last_device_error();
    exit_failure();
  }
  mystuff->d_RES = static_cast<uint32_t*>(p);
}

// Goes by the pointers and not by the stream counts: the arrays start out null, so unused slots
// are skipped. Each pointer is cleared after its release, which makes a second call do nothing.
void release_streams_and_buffers(mystuff_t* mystuff) {
  for (auto& s : mystuff->stream) {
    if (s != nullptr) device::stream_destroy(s);
    s = nullptr;
  }
  if (mystuff->d_RES != nullptr) device::free_device(mystuff->d_RES);
  mystuff->d_RES = nullptr;
  if (mystuff->h_RES != nullptr) device::free_host(mystuff->h_RES);
  mystuff->h_RES = nullptr;
  // Host and device memory have separate release calls, so the two kinds of table need their own
  // loops.
  for (auto& b : mystuff->h_ktab) {
    if (b != nullptr) device::free_host(b);
    b = nullptr;
  }
  for (auto& b : mystuff->d_ktab) {
    if (b != nullptr) device::free_device(b);
    b = nullptr;
  }
}

}  // namespace trifex
