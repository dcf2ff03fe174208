/*
 * Parses a schedule text into a mode and a seed, and turns these into thread permutations. The
 * environment is read on the first call of block_schedule_setting(), and later calls return the
 * same object. order_of() keeps no state between calls, so its result does not depend on which
 * worker asks or in what sequence.
 */
#include "platform/host/block_schedule.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <utility>

namespace trifex::hostdev {

namespace {

// splitmix64: a cheap generator whose every output is well mixed, so
// neighbouring blocks and rounds get unrelated orders.
std::uint64_t mix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

void block_schedule::order_of(unsigned n, std::uint64_t block, unsigned round, std::vector<unsigned>& order) const {
  order.resize(n);
  std::iota(order.begin(), order.end(), 0u);
  switch (mode) {
    case kind::in_order:
      return;
    case kind::reverse:
      std::reverse(order.begin(), order.end());
      return;
    case kind::shuffle: {
      std::uint64_t state = seed;
      // Mixing between the two xors keeps block 1, round 0 from starting like block 0, round 1, as
      // a plain seed ^ block ^ round would.
      state = mix(state) ^ block;
      state = mix(state) ^ round;
      // Fisher-Yates from the top: j lies in 0 .. i - 1, so an element may stay put. With n of 0
      // or 1 the loop is skipped.
      for (unsigned i = n; i > 1; --i) {
        const auto j = static_cast<unsigned>(mix(state) % i);
        std::swap(order[i - 1], order[j]);
      }
      return;
    }
  }
}

std::optional<block_schedule> parse_block_schedule(const std::string& text) {
  block_schedule schedule;
  if (text == "reverse") {
    schedule.mode = block_schedule::kind::reverse;
    return schedule;
  }
  const std::string prefix = "shuffle:";
  if (text.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::string number = text.substr(prefix.size());
  // strtoull would take a sign or leading blanks, so "shuffle:-1" must be refused here.
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  // strtoull leaves errno alone on success, so an old ERANGE would reject a good seed.
  errno = 0;
  schedule.seed = std::strtoull(number.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  schedule.mode = block_schedule::kind::shuffle;
  return schedule;
}

namespace {

block_schedule schedule_from_environment() {
  const char* value = std::getenv("TRIFEX_HOST_SCHEDULE");
  if (value == nullptr || *value == '\0') return block_schedule{};
  if (const std::optional<block_schedule> schedule = parse_block_schedule(value)) return *schedule;
  std::printf("WARNING: ignoring TRIFEX_HOST_SCHEDULE=\"%s\" (expected reverse or shuffle:<seed>)\n", value);
  std::fflush(stdout);
  return block_schedule{};
}

}  // namespace

const block_schedule& block_schedule_setting() {
  static const block_schedule setting = schedule_from_environment();
  return setting;
}

}  // namespace trifex::hostdev
