#!/usr/bin/env python3
"""Builds the table of known factors that the self-test runs on and writes
src/driver/selftest_table.cpp.

    python3 tools/make_selftest_table.py            # write the table
    python3 tools/make_selftest_table.py --check    # only verify that it is current

Raw material: the prime factors in tests/data/mersenne-factors/ (complete below
a bound per family), the factors found by tools/search_selftest_factors.sh in
tools/selftest_table/found_factors.txt, and two small searches of its own
(factors with small k of further exponents of two families). Rows above the
reach of a search are composite divisors: products of two or more prime factors
of the same M(p), which are themselves of the form 2*k*p + 1 and divide M(p).

Everything is deterministic: the same inputs give the same file, byte for byte.
Every row and every count the self-test depends on is checked before writing.
"""

import math
import os
import random
import sys
from collections import defaultdict
from itertools import combinations

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "tests", "data", "mersenne-factors")
FOUND = os.path.join(ROOT, "tools", "selftest_table", "found_factors.txt")
OUT = os.path.join(ROOT, "src", "driver", "selftest_table.cpp")

ROWS = 2867


class Family:
    def __init__(self, name, first_row, last_row, p_lo, p_hi, b_lo, b_hi):
        self.name, self.first_row, self.last_row = name, first_row, last_row
        self.p_lo, self.p_hi, self.b_lo, self.b_hi = p_lo, p_hi, b_lo, b_hi

    @property
    def size(self):
        return self.last_row - self.first_row + 1


FAMILIES = [
    Family("A", 0, 210, 43996961, 53146649, 67, 90),
    Family("B", 211, 678, 60000011, 60009997, 26, 82),
    Family("C", 679, 980, 332192857, 332199953, 29, 84),
    Family("D", 981, 1319, 800000011, 800009933, 30, 72),
    Family("E", 1320, 1556, 3321928097, 3321933971, 32, 94),
    Family("F", 1557, 2596, 53000183, 59099087, 63, 87),
    Family("G", 2597, 2704, 100003, 100999, 17, 78),
    Family("H", 2705, 2790, 200003, 200989, 18, 77),
    Family("I", 2791, 2866, 500009, 500957, 19, 79),
]

# Rows whose values are fixed: (row, p, b, k).
LISTED = [
    (0, 50804297, 67, 1777608657747),
    (2, 49635893, 67, 2822192209735),
    (25, 51375383, 69, 6940180143997),
    (57, 47644171, 70, 24735972078953),
    (70, 51038681, 71, 40470748619263),
    (88, 53076719, 73, 120985819416700),
    (106, 53123843, 74, 341136139967028),
    (210, 51612269, 90, 17856408109488433059),
    (211, 60000359, 26, 1),
    (679, 332192879, 29, 1),
    (981, 800000171, 30, 1),
    (1320, 3321929603, 32, 1),
    (1547, 3321928703, 90, 216815004777177520),
    (1552, 3321931973, 92, 1239904465059470560),
    (1556, 3321928619, 94, 5842180456452690237),
    (1557, 53054873, 63, 94448564136),
    (2597, 100043, 17, 1),
    (2705, 200351, 18, 1),
    (2791, 500459, 19, 1),
]

QUICK_ROWS = [2, 25, 57, 70, 88, 106, 1547, 1552, 1556]

# What the self-test promises about the table (device sieve off: ids 1..9).
TESTS_FULL = 14717
TESTS_DEVICE_SIEVE_IDS_2_TO_9 = 12131
ROWS_WITH_ID_1 = 2586
TESTS_QUICK = 55
ID_ROWS_MIN = 1066


DRAFT = "--draft" in sys.argv


def check(condition, message):
    """A property the table must have; --draft reports instead of stopping,
    to see how far the raw material reaches."""
    if not condition:
        if not DRAFT:
            sys.exit("make_selftest_table: " + message)
        print("draft: " + message, file=sys.stderr)


# ---- the kernels' range rules (one level: bit_max_stage = b + 1) -----------

def fits(kernel, b):
    top = b + 1
    return {
        1: top <= 71,
        2: top <= 75,
        3: top <= 95,
        4: b >= 64 and top <= 76,
        5: b >= 64 and top <= 77,
        6: b >= 64 and top <= 79,
        7: b >= 65 and top <= 87,
        8: b >= 65 and top <= 88,
        9: b >= 65 and top <= 92,
    }[kernel]


def host_tests(b):
    return sum(fits(i, b) for i in range(1, 10))


def device_tests(b):
    return sum(fits(i, b) for i in range(2, 10))


# ---- arithmetic ------------------------------------------------------------

def bit_level(q):
    return q.bit_length() - 1


def small_primes(limit):
    sieve = bytearray([1]) * (limit + 1)
    sieve[0:2] = b"\0\0"
    for i in range(2, math.isqrt(limit) + 1):
        if sieve[i]:
            sieve[i * i::i] = bytearray(len(sieve[i * i::i]))
    return [i for i in range(limit + 1) if sieve[i]]


def primes_between(lo, hi):
    seg = bytearray([1]) * (hi - lo + 1)
    for s in small_primes(math.isqrt(hi) + 1):
        start = max(s * s, (lo + s - 1) // s * s)
        seg[start - lo::s] = bytearray(len(seg[start - lo::s]))
    return [lo + i for i, alive in enumerate(seg) if alive]


SIEVE_PRIMES = small_primes(3000)[1:]


def factors_with_small_k(p, k_max):
    """Every prime factor 2*k*p + 1 of M(p) with k <= k_max."""
    alive = bytearray([1]) * (k_max + 1)
    alive[0] = 0
    for r in range(8):
        if (2 * r * p) % 8 not in (0, 6):
            alive[r::8] = bytearray(len(alive[r::8]))
    for s in SIEVE_PRIMES:
        if p % s:
            k0 = (-pow(2 * p, -1, s)) % s
            alive[k0::s] = bytearray(len(alive[k0::s]))
    return [2 * k * p + 1 for k in range(k_max + 1) if alive[k] and pow(2, p, 2 * k * p + 1) == 1]


def is_probable_prime(n):
    if n < 2:
        return False
    for s in small_primes(100):
        if n % s == 0:
            return n == s
    d, r = n - 1, 0
    while d % 2 == 0:
        d //= 2
        r += 1
    for a in small_primes(100)[:20]:
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(r - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


# ---- raw material ----------------------------------------------------------

def read_factor_lines(path):
    out = []
    with open(path) as f:
        for line in f:
            line = line.split("#")[0].split()
            if line:
                p, k, q, b = map(int, line)
                assert q == 2 * k * p + 1 and bit_level(q) == b and pow(2, p, q) == 1, line
                out.append((p, q))
    return out


def read_exponents(path):
    with open(path) as f:
        return [int(x) for x in f.read().split()]


def gather_factors():
    """Known prime factors by family: {family name: {p: sorted list of q}}."""
    by_family = {}
    found = read_factor_lines(FOUND) if os.path.exists(FOUND) else []
    for fam in FAMILIES:
        table = defaultdict(set)
        for p, q in read_factor_lines(os.path.join(DATA, fam.name + ".txt")):
            table[p].add(q)
        for p, q in found:
            # Exponents a little above the range: from the searches for a
            # group's top level (tools/search_selftest_products.py).
            if fam.p_lo <= p <= fam.p_hi + fam.p_hi // 10:
                # The program reports composite divisors too: keep only what
                # is left after the known prime factors are divided out.
                for f in sorted(table[p]):
                    while q % f == 0 and q != f:
                        q //= f
                if q > 1:
                    table[p].add(q)
        fam.exponents = set(read_exponents(os.path.join(DATA, fam.name + ".exponents")))
        by_family[fam.name] = table
    return by_family


def search_more_exponents(fam, table, count, k_max, above):
    """Small-k factors of the first `count` primes of the family's range above
    `above` that the data does not cover."""
    fresh = [p for p in primes_between(max(fam.p_lo, above + 1), fam.p_hi) if p not in fam.exponents][:count]
    for p in fresh:
        qs = factors_with_small_k(p, k_max)
        if qs:
            table[p].update(qs)
    fam.exponents.update(fresh)


def extend_above(fam, table, rows_needed, k_max):
    """Small-k factors of the primes just above the family's range, until they
    give `rows_needed` more rows within its bit span. For a family whose own
    exponents do not have enough known divisors."""
    found = 0
    lo = fam.p_hi + 1
    while found < rows_needed:
        for p in primes_between(lo, lo + 999):
            qs = [q for q in factors_with_small_k(p, k_max) if fam.b_lo <= bit_level(q) <= fam.b_hi]
            for q in qs[:rows_needed - found]:
                table[p].add(q)
                found += 1
                fam.count_extension.add(p)
            if found == rows_needed:
                return
        lo += 1000


def candidates(fam, table):
    """Every divisor of the family's Mersenne numbers that a row can use:
    {b: [(p, k, factors)]} within the family's bit span. Exponents above the
    family's range serve only the levels its own exponents leave empty."""
    pool = defaultdict(list)
    outside = defaultdict(list)
    for p, qs in table.items():
        qs = sorted(qs)
        for r in range(1, len(qs) + 1):
            for subset in combinations(qs, r):
                q = math.prod(subset)
                b = bit_level(q)
                k = (q - 1) // (2 * p)
                if fam.b_lo <= b <= fam.b_hi and k < 2**64:
                    inside = p <= fam.p_hi or p in fam.count_extension
                    (pool if inside else outside)[b].append((p, k, subset))
    for b, entries in outside.items():
        if not pool.get(b):
            pool[b] = entries
    for b in pool:
        pool[b].sort()
    return pool


# ---- the shape of the table -------------------------------------------------

def spread(total, weights):
    """`total` split over the keys of `weights` in proportion, largest
    remainders first, each share at most its weight."""
    keys = sorted(weights)
    cap = sum(weights.values())
    assert total <= cap, (total, cap)
    share = {b: total * weights[b] // cap for b in keys}
    rest = total - sum(share.values())
    order = sorted(keys, key=lambda b: (-(total * weights[b] % cap), b))
    while rest:
        for b in order:
            if rest and share[b] < weights[b]:
                share[b] += 1
                rest -= 1
    return share


def natural_profile(fam, pool, listed_levels):
    """A family whose data reaches up to its middle levels: one row per level
    above the levels the prime factors fill, the rest spread over the levels
    below in proportion to what is known there."""
    levels = [b for b in range(fam.b_lo, fam.b_hi + 1) if pool.get(b)]
    check(fam.b_hi in levels and fam.b_lo in levels, f"family {fam.name}: no divisor at {fam.b_lo} or {fam.b_hi}")
    prime_levels = {b: sum(1 for c in pool[b] if len(c[2]) == 1) for b in levels}
    top_prime = max(b for b in levels if prime_levels[b])
    profile = {b: 1 for b in levels if b > top_prime}
    low = {b: len(pool[b]) for b in levels if b <= top_prime}
    rest = fam.size - sum(profile.values())
    if rest <= sum(low.values()):
        profile.update(spread(rest, low))
    else:
        # Too few prime factors: everything below, and more composites above.
        profile.update(low)
        room = {b: len(pool[b]) - profile[b] for b in levels if b > top_prime and len(pool[b]) > profile[b]}
        for b, n in spread(rest - sum(low.values()), room).items():
            profile[b] += n
    for b, n in listed_levels.items():
        while profile.get(b, 0) < n:
            profile[b] = profile.get(b, 0) + 1
            largest = max(profile, key=lambda x: (profile[x], -x))
            profile[largest] -= 1
    return profile


def a_profile():
    # Rows 0..69 at 67..70 and 70..210 above, so that the listed rows 0, 2,
    # 25, 57, 70, 88, 106 and 210 fall at their levels.
    p = {67: 13, 68: 12, 69: 16, 70: 29, 71: 10, 72: 8, 73: 12, 74: 12}
    p.update({75: 9, 76: 9, 77: 8, 78: 8, 79: 8, 80: 7, 81: 7, 82: 7, 83: 5, 84: 6, 85: 6,
              86: 5, 87: 6, 88: 4, 89: 3, 90: 1})
    return p


def f_profile(others, pool):
    """The large family carries the global counts: it takes the rows at or
    below 70 that the others leave, and its levels are solved so that the
    numbers of tests come out exactly."""
    fam = next(f for f in FAMILIES if f.name == "F")
    low_rows = ROWS_WITH_ID_1 - sum(n for b, n in others.items() if b <= 70)
    high_rows = fam.size - low_rows
    high_levels = {b: len(pool[b]) for b in range(71, 88)}
    high = spread(high_rows - 1, {b: 3 * (88 - b) for b in high_levels})
    high[87] += 1
    assert sum(high.values()) == high_rows
    # Moving a row from level 71 to 79 lowers the sum by 4: at most two moves
    # make the equations below solvable in whole numbers.
    for _ in range(3):
        f_sum = sum(device_tests(b) * n for b, n in others.items()) + sum(device_tests(b) * n for b, n in high.items())
        target = TESTS_DEVICE_SIEVE_IDS_2_TO_9 - f_sum
        # n63 + n64 + n65_70 = low_rows; 2 n63 + 5 n64 + 8 n65_70 = target.
        rhs = target - 2 * low_rows
        if rhs % 3 == 0:
            break
        high[71] -= 1
        high[79] += 1
    supply_mid = sum(len(pool[b]) for b in range(65, 71))

    def shape(n64):
        n65_70 = (rhs - 3 * n64) // 6
        return low_rows - n64 - n65_70, n64, n65_70

    # The fewest rows serve the 76-bit Barrett kernel (64..75): enough of
    # them at 64 and 65..70.
    id4_rows = sum(n for b, n in others.items() if 64 <= b <= 75) + sum(n for b, n in high.items() if b <= 75)

    def fine(n64):
        n63, _, n65_70 = shape(n64)
        return ((rhs - 3 * n64) % 6 == 0 and 1 <= n63 <= len(pool[63]) and n65_70 <= supply_mid and
                id4_rows + n64 + n65_70 >= ID_ROWS_MIN)

    n63, n64, n65_70 = shape(next(n for n in range(0, len(pool[64]) + 1) if fine(n)))
    assert n63 >= 1 and n64 >= 0 and n65_70 >= 0, (n63, n64, n65_70)
    if DRAFT:
        print(f"draft: F has {n63} rows at 63, {n64} at 64, {n65_70} at 65..70, {high_rows} above", file=sys.stderr)
    profile = {63: n63, 64: n64}
    profile.update(spread(n65_70, {b: len(pool[b]) for b in range(65, 71)}))
    profile.update(high)
    return profile


# ---- building ---------------------------------------------------------------

def build():
    tables = gather_factors()
    fam_by_name = {f.name: f for f in FAMILIES}
    # The sample of the large family's exponents has too few divisors at its
    # main levels: small-k factors of further exponents of its range give
    # products there. They start above the range it shares with family A.
    search_more_exponents(fam_by_name["F"], tables["F"], 24000, 4096, fam_by_name["A"].p_hi)

    for fam in FAMILIES:
        fam.count_extension = set()
    pools = {f.name: candidates(f, tables[f.name]) for f in FAMILIES}
    for fam in FAMILIES:
        supply = sum(len(v) for v in pools[fam.name].values())
        if supply < fam.size:
            extend_above(fam, tables[fam.name], fam.size - supply, 1 << 16)
            pools[fam.name] = candidates(fam, tables[fam.name])
    listed_by_family = defaultdict(list)
    for row, p, b, k in LISTED:
        fam = next(f for f in FAMILIES if f.first_row <= row <= f.last_row)
        listed_by_family[fam.name].append((row, p, b, k))

    profiles = {}
    for fam in FAMILIES:
        if fam.name in "BCDEGHI":
            levels = defaultdict(int)
            for _, _, b, _ in listed_by_family[fam.name]:
                levels[b] += 1
            profiles[fam.name] = natural_profile(fam, pools[fam.name], levels)
    profiles["A"] = a_profile()

    others = defaultdict(int)
    for name, prof in profiles.items():
        for b, n in prof.items():
            others[b] += n
    profiles["F"] = f_profile(others, pools["F"])

    rows = [None] * ROWS
    used = {(p, k) for _, p, _, k in LISTED}
    for fam in FAMILIES:
        prof = profiles[fam.name]
        assert sum(prof.values()) == fam.size, (fam.name, sum(prof.values()), fam.size)
        chosen = []
        for b in sorted(prof):
            want = prof[b] - sum(1 for _, _, lb, _ in listed_by_family[fam.name] if lb == b)
            free = [c for c in pools[fam.name].get(b, []) if (c[0], c[1]) not in used]
            assert want <= len(free), (fam.name, b, want, len(free))
            pick = sorted(random.Random(f"{fam.name}{b}").sample(free, want))
            chosen += [(p, b, k, subset) for p, k, subset in pick]
            used.update((p, k) for p, k, _ in pick)
        for row, p, b, k in sorted(listed_by_family[fam.name]):
            q = 2 * k * p + 1
            known = sorted(tables[fam.name].get(p, ()))
            subset = next((s for r in range(2, len(known) + 1) for s in combinations(known, r)
                           if math.prod(s) == q), (q,))
            chosen.insert(row - fam.first_row, (p, b, k, subset))
        rows[fam.first_row:fam.last_row + 1] = chosen
    return rows


def verify(rows):
    assert len(rows) == ROWS
    seen = set()
    for fam in FAMILIES:
        prev = 0
        for row in range(fam.first_row, fam.last_row + 1):
            p, b, k, subset = rows[row]
            q = 2 * k * p + 1
            assert is_probable_prime(p) and fam.p_lo <= p <= fam.p_hi + fam.p_hi // 10, (row, p)
            assert 1 <= k < 2**64 and (1 << b) <= q < (1 << (b + 1)), row
            assert pow(2, p, q) == 1 and q % 8 in (1, 7) and all(q % s for s in (3, 5, 7, 11)), row
            assert math.prod(subset) == q, row
            assert (p, k) not in seen, row
            seen.add((p, k))
            assert b >= prev, row
            prev = b
        check(rows[fam.first_row][1] == fam.b_lo and rows[fam.last_row][1] == fam.b_hi,
              f"family {fam.name} spans {rows[fam.first_row][1]} to {rows[fam.last_row][1]}")
    for row, p, b, k in LISTED:
        assert rows[row][:3] == (p, b, k), row
    levels = [r[1] for r in rows]
    assert sum(host_tests(b) for b in levels) == TESTS_FULL, sum(host_tests(b) for b in levels)
    assert sum(device_tests(b) for b in levels) == TESTS_DEVICE_SIEVE_IDS_2_TO_9
    assert sum(fits(1, b) for b in levels) == ROWS_WITH_ID_1
    assert sum(host_tests(rows[r][1]) for r in QUICK_ROWS) == TESTS_QUICK
    for i in range(1, 10):
        n = sum(fits(i, b) for b in levels)
        assert ID_ROWS_MIN <= n <= ROWS, (i, n)


def render(rows):
    out = []
    w = out.append
    w("// The table of known factors the self-test runs on. Generated by")
    w("// tools/make_selftest_table.py; edit the generator, not this file.")
    w("//")
    w("// Each row: exponent p, bit level b, k, such that q = 2*k*p + 1 divides")
    w("// 2^p - 1 and 2^b <= q < 2^(b+1). Rows are grouped by exponent family,")
    w("// bit levels non-decreasing within a group. A row marked \"composite\" is")
    w("// the product of the prime factors of M(p) listed after it: such a")
    w("// divisor has the form 2*k*p + 1 too and a kernel must report it like a")
    w("// prime factor. Unmarked rows are prime factors.")
    composite = [i for i, r in enumerate(rows) if len(r[3]) > 1]
    w(f"// {len(composite)} of the {ROWS} rows are composite.")
    w("")
    w('#include "driver/selftest_table.h"')
    w("")
    w("namespace trifex {")
    w("")
    w("const selftest_case selftest_cases[SELFTEST_CASES] = {")
    for fam in FAMILIES:
        w(f"    // rows {fam.first_row}-{fam.last_row}: exponents {fam.p_lo} to {fam.p_hi}, "
          f"bit levels {fam.b_lo} to {fam.b_hi}")
        beyond = sorted({rows[r][0] for r in range(fam.first_row, fam.last_row + 1) if rows[r][0] > fam.p_hi})
        if beyond:
            w(f"    // The known divisors of this family's exponents are too few or miss a bit level;")
            if len(beyond) > 1:
                w(f"    // {len(beyond)} exponents above {fam.p_hi} (up to {beyond[-1]}) make up for it.")
            else:
                w(f"    // one exponent above {fam.p_hi}, {beyond[0]}, makes up for it.")
        for row in range(fam.first_row, fam.last_row + 1):
            p, b, k, subset = rows[row]
            note = f"  // {row}"
            if len(subset) > 1:
                note += " composite: " + " * ".join(str(x) for x in subset)
            w(f"    {{{p}u, {b}, {k}ull}},{note}")
    w("};")
    w("")
    w("}  // namespace trifex")
    return "\n".join(out) + "\n"


def main():
    rows = build()
    verify(rows)
    text = render(rows)
    if "--check" in sys.argv:
        with open(OUT) as f:
            if f.read() != text:
                sys.exit(f"{OUT} is not what {sys.argv[0]} generates")
        return
    with open(OUT, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
