// The order in which the host device runs the threads of a block between two
// barriers. A GPU runs them in any order, the host device normally in one
// fixed order, which hides a missing __syncthreads() or a shared-memory
// access that depends on which thread came first. Tests set
// TRIFEX_HOST_SCHEDULE to run every block in reverse order, or in an order
// shuffled anew for each block and each stretch between barriers, so such a
// fault shows on the host too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trifex::hostdev {

struct block_schedule {
  enum class kind { in_order, reverse, shuffle };
  kind mode = kind::in_order;
  std::uint64_t seed = 0;  // for shuffle

  bool in_order() const { return mode == kind::in_order; }

  // A permutation of 0 .. n - 1: the order in which the threads (or groups
  // of lanes) of block `block` run in round `round` (0 up to the first
  // barrier, r after barrier r). Reproducible from the seed, block and round.
  void order_of(unsigned n, std::uint64_t block, unsigned round, std::vector<unsigned>& order) const;
};

// "reverse" or "shuffle:<seed>" (a decimal number); nullopt for anything else.
std::optional<block_schedule> parse_block_schedule(const std::string& text);

// TRIFEX_HOST_SCHEDULE, read once per process; unset or empty means in
// order, and a value that does not parse is reported with a warning and
// ignored.
const block_schedule& block_schedule_setting();

}  // namespace trifex::hostdev
