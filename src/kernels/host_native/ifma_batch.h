// How the IFMA path walks a batch, written once for both lane types: the
// AVX-512 path (find_divisors_avx512.cpp) and the model the oracle tests run
// on any CPU. Groups::run<Form, V>(plan, q, verdict) runs V vectors of eight
// q of one form (ifma_group of montgomery_ifma.h), q an ifma_q_array or an
// ifma_line_offsets.
#pragma once

#include <cstdint>
#include <cstring>

#include "kernels/host_native/candidate_groups.h"
#include "kernels/host_native/host_native.h"
#include "kernels/host_native/montgomery_ifma.h"
#include "kernels/host_native/montgomery_scalar.h"
#include "kernels/host_native/stage_clock.h"

namespace trifex::host_native {

// Vectors per group: one vector's square is a chain of ten to fourteen
// dependent IFMA (four cycles each on Zen 5), while the core issues two IFMA
// per cycle, so a step needs several vectors in flight. Eight per group were
// fastest for every form on a Zen 5 core (trifex_bench_host_native, against
// 4 and 6), and a kernel shell's block of 256 q fills four groups exactly.
constexpr int kIfmaGroupVectors = 8;

// Runs Groups::run<Form, V> for the smallest V of 1, 2, 4, ... Max that
// holds `vectors`: the last group of a form takes about as many vectors as
// it has candidates for, from few shapes (each is a large function).
template <class Groups, ifma_form Form, int V, int Max, class Candidates>
void ifma_run_vectors(int vectors, const ifma_plan& plan, const Candidates& q, uint8_t* verdict) {
  if constexpr (V >= Max) {
    Groups::template run<Form, Max>(plan, q, verdict);
  } else {
    if (vectors <= V) {
      Groups::template run<Form, V>(plan, q, verdict);
    } else {
      ifma_run_vectors<Groups, Form, 2 * V, Max>(vectors, plan, q, verdict);
    }
  }
}

// verdict[i] for the count q of one form from q.at on: full groups straight
// from the batch, the rest padded with copies of the last one.
template <class Groups, ifma_form Form, class Candidates>
void ifma_run_form(const ifma_plan& plan, const Candidates& q, int count, uint8_t* verdict) {
  constexpr int kGroup = kIfmaLanes * kIfmaGroupVectors;
  int i = 0;
  for (; i + kGroup <= count; i += kGroup) {
    Groups::template run<Form, kIfmaGroupVectors>(plan, q.from(q.at + i), verdict + i);
  }
  const int rest = count - i;
  if (rest == 0) return;
  // Groups without kShapedTails (the model) take the rest as a padded full
  // group: one shape to compile instead of four.
  const int vectors = Groups::kShapedTails ? (rest + kIfmaLanes - 1) / kIfmaLanes : kIfmaGroupVectors;
  typename Candidates::element padded[kGroup];
  uint8_t out[kGroup];
  for (int j = 0; j < kGroup; ++j) padded[j] = q.at[i + (j < rest ? j : rest - 1)];
  if constexpr (Groups::kShapedTails) {
    ifma_run_vectors<Groups, Form, 1, kIfmaGroupVectors>(vectors, plan, q.from(padded), out);
  } else {
    Groups::template run<Form, kIfmaGroupVectors>(plan, q.from(padded), out);
  }
  std::memcpy(verdict + i, out, static_cast<std::size_t>(rest));
}

struct ifma_plans {
  ifma_plan one_limb, two_limbs;
  explicit ifma_plans(uint32_t exponent)
      : one_limb(make_ifma_plan(exponent, ifma_max_leading(ifma_form::one_limb))),
        two_limbs(make_ifma_plan(exponent, ifma_max_leading(ifma_form::wide))) {}
  const ifma_plan& of(ifma_form form) const { return form == ifma_form::one_limb ? one_limb : two_limbs; }
};

// A batch whose q are all odd, above 1 and between low and high: run in
// place in the one form that holds them all, and true; false when no form
// does. The two-limb forms take any q above 2^40 (montgomery_ifma.h), so a
// batch across 2^48 or 2^76 runs whole in the wider form instead of in two
// partly filled sets of groups.
template <class Groups, class Candidates>
bool ifma_run_single_form(const ifma_plans& plans, const Candidates& q, int n, u128 low, u128 high,
                          uint8_t* divides) {
  if (high < kIfmaNarrowMin) {
    ifma_run_form<Groups, ifma_form::one_limb>(plans.one_limb, q, n, divides);
    return true;
  }
  if (low > kIfmaTwoLimbsMin && high < kIfmaWideMin) {
    ifma_run_form<Groups, ifma_form::narrow>(plans.two_limbs, q, n, divides);
    return true;
  }
  if (low > kIfmaTwoLimbsMin && high < kIfmaWideEnd) {
    ifma_run_form<Groups, ifma_form::wide>(plans.two_limbs, q, n, divides);
    return true;
  }
  return false;
}

template <class Groups, ifma_form Form>
void ifma_run_list(const ifma_plans& plans, const candidate_list<u128, 256>& list, uint8_t* divides) {
  uint8_t verdict[256];
  ifma_run_form<Groups, Form>(plans.of(Form), ifma_q_array{list.value}, list.count, verdict);
  for (int j = 0; j < list.count; ++j) divides[list.at[j]] = verdict[j];
}

// find_divisors on the IFMA forms; q outside them (q >= 2^100, beyond what
// the kernels pass) take the scalar two-word arithmetic.
template <class Groups>
void ifma_find_divisors(uint32_t exponent, const u128* q, int n, uint8_t* divides) {
  const ifma_plans plans(exponent);
  // The kernel shells hand over a block of one class and bit level: its q
  // usually fit one form, and the batch is run in place without sorting.
  if (n > 0 && exponent != 0) {
    u128 low = q[0], high = q[0];
    u64 odd = 1;
    for (int i = 0; i < n; ++i) {
      low = q[i] < low ? q[i] : low;
      high = q[i] > high ? q[i] : high;
      odd &= static_cast<u64>(q[i]);
    }
    if ((odd & 1) != 0 && low > 1 && ifma_run_single_form<Groups>(plans, ifma_q_array{q}, n, low, high, divides)) {
      return;
    }
  }
  constexpr int kChunk = 256;
  const exponent_plan scalar_plan = make_plan(exponent);
  for (int base = 0; base < n; base += kChunk) {
    const int len = n - base < kChunk ? n - base : kChunk;
    candidate_list<u128, kChunk> one_limb, narrow, wide, beyond;
    for (int i = base; i < base + len; ++i) {
      divides[i] = 0;
      // 2^e - 1 is odd: no even q divides it, and q = 1 is never a factor.
      if (q[i] <= 1 || (q[i] & 1) == 0) continue;
      if (exponent == 0) {
        divides[i] = 1;
      } else if (q[i] >= kIfmaWideEnd) {
        beyond.add(q[i], i);
      } else {
        switch (ifma_form_of(q[i])) {
          case ifma_form::one_limb:
            one_limb.add(q[i], i);
            break;
          case ifma_form::narrow:
            narrow.add(q[i], i);
            break;
          case ifma_form::wide:
            wide.add(q[i], i);
            break;
        }
      }
    }
    ifma_run_list<Groups, ifma_form::one_limb>(plans, one_limb, divides);
    ifma_run_list<Groups, ifma_form::narrow>(plans, narrow, divides);
    ifma_run_list<Groups, ifma_form::wide>(plans, wide, divides);
    run_in_groups<1>(beyond, divides,
                     [&](const u128* g, bool* v) { two_word_group<1>(scalar_plan, g, v); });
  }
}

// find_divisors_on_line on the IFMA forms, for offsets between least and
// most (plans made once per block). A kernel shell's chunk lies in one form
// almost always (a class's q span one unless they straddle 2^48 or 2^76, and
// then the wider form takes them all): its groups form q from the offsets
// themselves, with no q written, sorted or copied. Anything else takes the q
// array path. With groups_start, it gets the stage clock's tick when the
// groups begin (stage_clock.h).
template <class Groups>
void ifma_line_batch(const ifma_plans& plans, uint32_t exponent, const candidate_line& line, const uint32_t* offsets,
                     int n, uint32_t least, uint32_t most, uint8_t* divides, uint64_t* groups_start = nullptr) {
  if (groups_start != nullptr) *groups_start = stage_tick();
  // Every q is odd when first is and step is even.
  if (n > 0 && exponent != 0 && line.step < (u64{1} << kIfmaLimbBits) && (line.step & 1) == 0 &&
      (line.first & 1) != 0) {
    const u128 low = line.at(least);
    if (low > 1 && ifma_run_single_form<Groups>(plans, ifma_line_offsets{line.first, line.step, offsets}, n, low,
                                                line.at(most), divides)) {
      return;
    }
  }
  with_line_q(line, offsets, n, divides,
              [&](const u128* q, int len, uint8_t* out) { ifma_find_divisors<Groups>(exponent, q, len, out); });
}

// The same for offsets in any order.
template <class Groups>
void ifma_find_divisors_on_line(uint32_t exponent, const candidate_line& line, const uint32_t* offsets, int n,
                                uint8_t* divides) {
  uint32_t least = n > 0 ? offsets[0] : 0, most = least;
  for (int i = 0; i < n; ++i) {
    least = offsets[i] < least ? offsets[i] : least;
    most = offsets[i] > most ? offsets[i] : most;
  }
  ifma_line_batch<Groups>(ifma_plans(exponent), exponent, line, offsets, n, least, most, divides);
}

// The arithmetic through the model, for the tests on any CPU.
struct model_groups {
  static constexpr bool kShapedTails = false;
  template <ifma_form Form, int V, class Candidates>
  static void run(const ifma_plan& plan, const Candidates& q, uint8_t* verdict) {
    ifma_group<model_lanes, Form, V>(plan, q, verdict);
  }
};

}  // namespace trifex::host_native
