// How the paths of the host-native factor test walk a batch: candidates of
// one word width collected per chunk, then handed out in fixed-size groups so
// that one CPU thread carries several independent chains of products at once.
#pragma once

#include <cstdint>

#include "kernels/host_native/host_native.h"

namespace trifex::host_native {

// Candidates of one kind gathered from a chunk of the batch: their values and
// where their verdicts go.
template <class T, int Capacity>
struct candidate_list {
  T value[Capacity];
  int at[Capacity];
  int count = 0;
  void add(T v, int index) {
    value[count] = v;
    at[count] = index;
    ++count;
  }
};

// Runs group(values, verdicts) over the list K at a time. A short last group
// is filled up with copies of its last candidate, whose verdicts are dropped.
template <int K, class T, int Capacity, class Group>
void run_in_groups(const candidate_list<T, Capacity>& list, uint8_t* divides, Group&& group) {
  for (int i = 0; i < list.count; i += K) {
    const int len = list.count - i < K ? list.count - i : K;
    T values[K];
    bool verdicts[K];
    for (int j = 0; j < K; ++j) values[j] = list.value[i + (j < len ? j : len - 1)];
    group(values, verdicts);
    for (int j = 0; j < len; ++j) divides[list.at[i + j]] = verdicts[j] ? 1 : 0;
  }
}

// A batch on a candidate line through a path that reads q itself:
// find(q, len, divides) on the q of at most 256 offsets at a time.
template <class Find>
void with_line_q(const candidate_line& line, const uint32_t* offsets, int n, uint8_t* divides, Find&& find) {
  constexpr int kChunk = 256;
  for (int base = 0; base < n; base += kChunk) {
    const int len = n - base < kChunk ? n - base : kChunk;
    unsigned __int128 q[kChunk];
    for (int i = 0; i < len; ++i) q[i] = line.at(offsets[base + i]);
    find(static_cast<const unsigned __int128*>(q), len, divides + base);
  }
}

}  // namespace trifex::host_native
