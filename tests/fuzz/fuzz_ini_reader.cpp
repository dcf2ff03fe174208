// libFuzzer target: the configuration reader on an arbitrary trifex.ini,
// through the key readers alone and through the whole settings logic, whose
// results must always lie within their documented bounds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "driver/mystuff.h"
#include "io/config.h"
#include "io/ini_reader.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// In memory where available: the file is rewritten for every input.
char private_dir[] = "/dev/shm/trifex-fuzz-ini-XXXXXX";
char fallback_dir[] = "/tmp/trifex-fuzz-ini-XXXXXX";
char* used_dir = private_dir;

void remove_private_dir() {
  std::remove("trifex.ini");
  rmdir(used_dir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // trifex.ini is read from the working directory; use a private one (so
  // corpus directories must be given as absolute paths) and keep the
  // settings listing off the fuzzer's output.
  if (mkdtemp(private_dir) == nullptr) used_dir = fallback_dir;
  if ((used_dir == fallback_dir && mkdtemp(fallback_dir) == nullptr) || chdir(used_dir) != 0) std::abort();
  std::atexit(remove_private_dir);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream ini("trifex.ini", std::ios::binary | std::ios::trunc);
    ini.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  int number = 0;
  trifex::ini_read_int("trifex.ini", "SievePrimes", &number);
  std::string text;
  if (trifex::ini_read_string("trifex.ini", "V5UserID", &text, 51)) check(!text.empty() && text.size() <= 50);

  trifex::mystuff_t m;
  trifex::load_settings(&m);
  check(m.sieve_primes_min <= m.sieve_primes && m.sieve_primes <= m.sieve_primes_max);
  check(m.num_streams >= 1 && m.num_streams <= trifex::NUM_STREAMS_MAX);
  check(m.cpu_streams >= 1 && m.cpu_streams <= trifex::CPU_STREAMS_MAX);
  check(m.checkpoint_delay >= 0 && m.checkpoint_delay <= 900);
  check(m.addfile_delay == 0 || (m.addfile_delay >= 30 && m.addfile_delay <= 3600));
  check(m.v5_user_id.size() <= 49 && m.computer_id.size() <= 49);
  check(m.progress_header.size() < 256 && m.progress_format.size() < 256);
  return 0;
}
