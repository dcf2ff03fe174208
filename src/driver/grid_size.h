// Candidates per kernel launch with the host sieve.
#pragma once

namespace trifex {

// 256 threads per multiprocessor, doubled while the double stays within the
// ceiling (GridSize); never below one block per multiprocessor.
int threads_per_grid_for(int multiprocessors, int threads_per_grid_max);

}  // namespace trifex
