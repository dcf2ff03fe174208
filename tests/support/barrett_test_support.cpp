/*
 * Builds factor candidates q = 2kp + 1 with GMP and runs host-sieve grids on the device, so that
 * tests can compare both sides. Known divisors are read from text files and multiplied in pairs;
 * the k bounds and random helpers place further candidates inside a chosen bit range. The grid
 * runner gives each launcher its own stream and k table but one common result buffer, and decodes
 * that buffer only after the whole device has finished. Device memory and streams are held by
 * move-only owners, so they are released on every return path.
 */
#include "support/barrett_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kernels/params.h"
#include "kernels/result_buffer.h"

namespace trifex::test::kernel_cases {
namespace {

// Sole owner of one device allocation. The move constructor nulls its source, so when a vector
// relocates its blocks each pointer is still freed exactly once.
class device_block {
 public:
  explicit device_block(std::size_t bytes) {
    EXPECT_EQ(device::malloc_device(&ptr_, bytes), device::success) << "device allocation of " << bytes << " bytes";
  }
  ~device_block() {
    if (ptr_ != nullptr) device::free_device(ptr_);
  }
  device_block(const device_block&) = delete;
  device_block& operator=(const device_block&) = delete;
  device_block(device_block&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }

  template <typename T>
  T* as() const {
    return static_cast<T*>(ptr_);
  }

 private:
  void* ptr_ = nullptr;
};

// Same ownership scheme as device_block: the move constructor lets a vector hold these, and the
// nulled source keeps a stream from being destroyed twice.
class stream_owner {
 public:
  stream_owner() { EXPECT_EQ(device::stream_create(&stream_), device::success); }
  ~stream_owner() {
    if (stream_ != nullptr) device::stream_destroy(stream_);
  }
  stream_owner(const stream_owner&) = delete;
  stream_owner& operator=(const stream_owner&) = delete;
  stream_owner(stream_owner&& other) noexcept : stream_(other.stream_) { other.stream_ = nullptr; }

  device::stream_t get() const { return stream_; }

 private:
  device::stream_t stream_ = nullptr;
};

}  // namespace

// An unreadable file records a test failure and yields an empty list. Lines whose four fields do
// not parse, such as blank ones, are skipped; bits is read only as part of that check and then
// dropped.
std::vector<known_divisor> load_known_factors(const std::string& family) {
  const std::string path = std::string(TRIFEX_TEST_DATA_DIR) + "/mersenne-factors/" + family + ".txt";
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::vector<known_divisor> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    uint32_t p = 0;
    std::string k, q;
    int bits = 0;
    if (!(fields >> p >> k >> q >> bits)) continue;
    out.push_back(known_divisor{p, big(k), big(q)});
  }
  return out;
}

// Walks runs of equal exponents, so entries of one exponent must be adjacent or their pairs are
// missed. Starting b at a + 1 takes each pair once and never pairs an entry with itself.
std::vector<known_divisor> pair_products(const std::vector<known_divisor>& factors, const big& limit) {
  std::vector<known_divisor> out;
  for (std::size_t first = 0; first < factors.size();) {
    std::size_t end = first;
    while (end < factors.size() && factors[end].exponent == factors[first].exponent) ++end;
    for (std::size_t a = first; a < end; ++a) {
      for (std::size_t b = a + 1; b < end; ++b) {
        big q;
        mpz_mul(q.get(), factors[a].q.get(), factors[b].q.get());
        if (!less(q, limit)) continue;
        const uint32_t p = factors[a].exponent;
        big k;
        mpz_sub_ui(k.get(), q.get(), 1);
        // The division is exact: both factors are 1 mod 2p, hence so is their product. For p = 11,
        // 23 * 89 = 2047 gives k = 2046 / 22 = 93.
        mpz_fdiv_q_ui(k.get(), k.get(), 2ul * p);
        out.push_back(known_divisor{p, k, q});
      }
    }
    first = end;
  }
  return out;
}

// Sets a single bit, which relies on a default-constructed big being zero.
big power_of_two(int e) {
  big r;
  mpz_setbit(r.get(), static_cast<mp_bitcnt_t>(e));
  return r;
}

big plus(const big& a, const big& b) {
  big r;
  mpz_add(r.get(), a.get(), b.get());
  return r;
}

big minus(const big& a, const big& b) {
  big r;
  mpz_sub(r.get(), a.get(), b.get());
  return r;
}

bool less(const big& a, const big& b) { return mpz_cmp(a.get(), b.get()) < 0; }

// GMP reports a size of 1 for zero, so zero is handled separately to get length 0.
int bit_length(const big& x) { return mpz_sgn(x.get()) == 0 ? 0 : static_cast<int>(mpz_sizeinbase(x.get(), 2)); }

big candidate_of(uint32_t p, const big& k) {
  big q;
  mpz_mul_ui(q.get(), k.get(), 2ul * p);
  mpz_add_ui(q.get(), q.get(), 1);
  return q;
}

// For p = 11 and q = 64 this is ceil(63 / 22) = 3, whose candidate is 67; k = 2 would give 45.
big first_k_from(uint32_t p, const big& q) {
  // ceil((q - 1) / 2p), at least 0
  big k;
  mpz_sub_ui(k.get(), q.get(), 1);
  mpz_cdiv_q_ui(k.get(), k.get(), 2ul * p);
  if (mpz_sgn(k.get()) < 0) mpz_set_ui(k.get(), 0);
  return k;
}

// Subtracting 2 keeps the bound strict: for p = 11 and q = 67, floor(65 / 22) = 2, so the
// candidate 67 itself is excluded.
big last_k_below(uint32_t p, const big& q) {
  // floor((q - 2) / 2p)
  big k;
  mpz_sub_ui(k.get(), q.get(), 2);
  mpz_fdiv_q_ui(k.get(), k.get(), 2ul * p);
  return k;
}

// Reduces 192 random bits modulo hi - lo + 1, so both ends can occur. The bias is negligible while
// the span is much shorter than 192 bits. With hi = lo - 1 the modulus would be zero, which GMP
// treats as a division by zero.
big random_between(std::mt19937_64& rng, const big& lo, const big& hi) {
  big span = minus(hi, lo);
  mpz_add_ui(span.get(), span.get(), 1);
  big r;
  for (int i = 0; i < 3; ++i) {
    mpz_mul_2exp(r.get(), r.get(), 64);
    big w(static_cast<uint64_t>(rng()));
    mpz_add(r.get(), r.get(), w.get());
  }
  mpz_mod(r.get(), r.get(), span.get());
  return plus(r, lo);
}

big random_candidate_with_bits(uint32_t p, int bits, std::mt19937_64& rng) {
  const big k = random_between(rng, first_k_from(p, power_of_two(bits - 1)), last_k_below(p, power_of_two(bits)));
  return candidate_of(p, k);
}

uint64_t to_u64(const big& x) {
  uint32_t w[2];
  x.to_words(w, 2, 32);
  // w[0] is the low word. The cast must come before the shift, since shifting a 32-bit value by 32
  // is undefined.
  return static_cast<uint64_t>(w[1]) << 32 | w[0];
}

launch_result run_host_sieve_grids(const std::vector<host_sieve_launcher>& launchers,
                                   const std::vector<std::vector<uint32_t>>& k_tabs) {
  launch_result result;
  EXPECT_EQ(launchers.size(), k_tabs.size());
  // EXPECT_EQ does not stop the function, so this return keeps the loops from indexing past the
  // shorter vector.
  if (launchers.size() != k_tabs.size()) return result;

  device_block res(RESULT_BUFFER_BYTES);
  EXPECT_EQ(device::set_bytes(res.as<void>(), 0, RESULT_BUFFER_BYTES), device::success);
  std::vector<device_block> tabs;
  std::vector<stream_owner> streams;
  // Tables and streams are all created before the first launch, so the next loop only queues work
  // and grids on different streams can overlap.
  for (std::size_t i = 0; i < launchers.size(); ++i) {
    const std::vector<uint32_t>& tab = k_tabs[i];
    EXPECT_EQ(tab.size() % THREADS_PER_BLOCK, 0u);
    tabs.emplace_back(tab.size() * sizeof(uint32_t));
    streams.emplace_back();
  }
  for (std::size_t i = 0; i < launchers.size(); ++i) {
    const std::vector<uint32_t>& tab = k_tabs[i];
    // Copy and kernel share a stream, so the table arrives before the kernel reads it. The host
    // table must stay alive until the synchronize below; it does, because the caller owns k_tabs.
    EXPECT_EQ(device::copy_async(tabs[i].as<void>(), tab.data(), tab.size() * sizeof(uint32_t),
                                 device::copy_kind::host_to_device, streams[i].get()),
              device::success);
    device::launch_config config;
    // A table of 1024 entries at 256 threads per block gives 4 blocks. An incomplete last block
    // would be cut off by the division, hence the multiple-of-block check above.
    config.grid = {static_cast<unsigned>(tab.size() / THREADS_PER_BLOCK), 1, 1};
    config.block = {static_cast<unsigned>(THREADS_PER_BLOCK), 1, 1};
    config.stream = streams[i].get();
    launchers[i](config, tabs[i].as<uint32_t>(), res.as<uint32_t>());
  }
  EXPECT_EQ(device::synchronize(), device::success);
  EXPECT_EQ(device::get_last_error(), device::success);

  uint32_t words[RESULT_BUFFER_WORDS] = {};
  EXPECT_EQ(device::copy(words, res.as<void>(), RESULT_BUFFER_BYTES, device::copy_kind::device_to_host),
            device::success);
  result.count = words[0];
  // The count goes on rising after the slots are full, so it must be clamped before it is used as
  // an index range: with 10 slots, a count of 12 decodes 10 factors.
  const uint32_t shown = result.count < MAX_FACTORS_PER_CLASS ? result.count : MAX_FACTORS_PER_CLASS;
  for (uint32_t i = 0; i < shown; ++i) result.stored.push_back(decode_factor(words, static_cast<int>(i), false));
  return result;
}

}  // namespace trifex::test::kernel_cases
