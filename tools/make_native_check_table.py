#!/usr/bin/env python3
"""Builds the known answers of the start-up check of the host-native
arithmetic and writes src/driver/native_arithmetic_check_table.cpp.

    python3 tools/make_native_check_table.py            # write the table
    python3 tools/make_native_check_table.py --check    # only verify that it is current

The check hands each batch of the table to find_divisors in one call and
compares every verdict. The batches are laid out for the places where the
host-native paths change their arithmetic or their walk over a batch:

  - factors in each IFMA form (one limb below 2^48, two narrow limbs below
    2^76, two wide limbs below 2^100), in the scalar path's one and two words
    (2^64) and the AVX2 path's three and four limbs (2^88), from the prime
    factors of tests/data/mersenne-factors/ and products of factors of the
    same M(p) (themselves factors of M(p));
  - factors right at each edge: 2^b - 1 and 2^b + 1, which divide 2^e - 1 for
    every e that b (resp. 2b) divides, so one exponent serves all edges, and
    the data's factors nearest each edge;
  - batches of one form run in place and mixed batches that are sorted, with
    a factor as the last q of a partial group and of each form's tail;
  - exponents whose leading part sits at a form's cap (51 for one limb, 64
    for the others) or next to it, with a low part and without one;
  - non-factors whose residue 2^-e mod q (the paths compute 2^-e) or 2^e mod
    q is 1 + c 2^w, w a limb width (30, 52, 60, 64, 90): a final check that
    looks only at the low limb takes them for factors.

Every verdict is computed here with Python's pow; the file is deterministic.
"""

import bisect
import glob
import math
import os
import sys
from collections import defaultdict
from itertools import combinations

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_selftest_table import is_probable_prime, read_factor_lines  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "tests", "data", "mersenne-factors")
OUT = os.path.join(ROOT, "src", "driver", "native_arithmetic_check_table.cpp")

Q_LIMIT = 1 << 126  # what the widest host-native arithmetic takes
GROUP = 64  # q per IFMA group: eight vectors of eight lanes


def divides(e, q):
    return q > 1 and q % 2 == 1 and pow(2, e, q) == 1


def load_factors():
    """{p: sorted prime factors} from the data files (each line checked as it is read)."""
    factors = defaultdict(set)
    for path in sorted(glob.glob(os.path.join(DATA, "*.txt"))):
        for p, q in read_factor_lines(path):
            factors[p].add(q)
    return {p: sorted(v) for p, v in factors.items()}


def divisors_by_product(factors):
    """Sorted (q, p) for every product of distinct factors of one M(p) below Q_LIMIT."""
    out = []
    for p, fs in factors.items():
        for r in range(1, len(fs) + 1):
            for c in combinations(fs, r):
                q = math.prod(c)
                if q < Q_LIMIT:
                    out.append((q, p))
    out.sort()
    return out


class Table:
    def __init__(self):
        self.batches = []  # (comment, exponent, [q])

    def add(self, comment, exponent, qs):
        assert 0 < exponent < 1 << 32 and qs
        for q in qs:
            assert 1 < q < Q_LIMIT and q % 2 == 1, (comment, q)
        self.batches.append((comment, exponent, list(qs)))


def fillers(e, around, count, lo, hi, step=2):
    """count odd non-factors of 2^e - 1 near `around`, all in [lo, hi)."""
    out = []
    q = around | 1
    delta = step
    while len(out) < count:
        for cand in (q + delta, q - delta):
            if lo <= cand < hi and cand % 2 == 1 and not divides(e, cand) and cand not in out:
                out.append(cand)
                if len(out) == count:
                    break
        delta += step
        assert delta < 1 << 40, "no fillers"
    return out


def kfillers(p, q, count, lo, hi):
    """Non-factors 2 k' p + 1 next to the factor q = 2 k p + 1 (the same class of candidates)."""
    return fillers(p, q, count, lo, hi, step=2 * p)


FORMS = [  # (name, lo, hi) of the IFMA forms, lo of the two-limb ones above 2^40 so a batch runs in place
    ("one limb", 3, 1 << 48),
    ("narrow", (1 << 40) + 1, 1 << 76),
    ("wide", (1 << 40) + 1, 1 << 100),
]


def in_form(q, name):
    return {"one limb": q < 1 << 48, "narrow": 1 << 48 <= q < 1 << 76, "wide": 1 << 76 <= q < 1 << 100}[name]


def pick(products, lo, hi, index=0):
    """The index-th (q, p) with lo <= q < hi from the product list."""
    found = [x for x in products[bisect.bisect_left(products, (lo, 0)):] if x[0] < hi]
    assert len(found) > index, (lo, hi)
    return found[index * (len(found) // (index + 2))] if index else found[len(found) // 2]


def in_place_batches(table, products):
    # One form per batch, each q of its range: the batch runs in place. Sizes
    # leave a partial last group (13, 16 and 1 q past a full group, and a
    # batch of three), with a factor as the very last q.
    for (name, lo, hi), (rest, spot) in zip(FORMS, ((13, 0), (16, 1), (1, 2))):
        flo = {"one limb": 1 << 30, "narrow": 1 << 48, "wide": 1 << 76}[name]
        q, p = pick(products, flo, hi)
        other, p2 = pick(products, flo, hi, 1 + spot)
        n = GROUP + rest
        qs = kfillers(p, q, n - 2, max(lo, flo), hi)
        batch = [q] + qs[: n // 2 - 1] + [q] + qs[n // 2 - 1:]
        batch[-1] = q
        assert all(in_form(x, name) for x in batch)
        table.add("%s, in place: %d q, a factor first, in the middle and last" % (name, len(batch)), p, batch)
        small = kfillers(p2, other, 2, flo, hi) + [other]
        table.add("%s, in place: three q, the last a factor" % name, p2, small)


def sorted_batches(table, factors):
    # Mixed batches are sorted into one list per form; each list ends in a
    # partial group whose last q is a factor. The one-limb q lie below 2^40,
    # so even without wide q the batch cannot run in one two-limb form.
    best = None
    for p, fs in sorted(factors.items()):
        ds = sorted({math.prod(c) for r in range(1, len(fs) + 1) for c in combinations(fs, r)})
        one = [d for d in ds if d < 1 << 40]
        narrow = [d for d in ds if 1 << 48 <= d < 1 << 76]
        wide = [d for d in ds if 1 << 76 <= d < 1 << 100]
        beyond = [d for d in ds if 1 << 100 <= d < Q_LIMIT]
        if one and narrow and wide:
            score = (bool(beyond), len(narrow) + len(wide))
            if best is None or score > best[0]:
                best = (score, p, one, narrow, wide, beyond)
    assert best, "no exponent with factors in every form"
    _, p, one, narrow, wide, beyond = best
    lists = []
    for ds, count, lo, hi in ((one, 37, 3, 1 << 40), (narrow, 70, 1 << 48, 1 << 76), (wide, 9, 1 << 76, 1 << 100),
                              (beyond, 3, 1 << 100, Q_LIMIT)):
        if not ds:
            continue
        f = ds[len(ds) // 2]
        lists.append(kfillers(p, f, count - 1, lo, hi) + [f])
    # Interleave the forms; each list's last q (a factor) stays its form's last.
    batch = []
    while any(lists):
        for l in lists:
            if l:
                batch.append(l.pop(0))
    table.add("mixed forms, sorted: each form's tail group ends in a factor", p, batch)
    # Reverse order: the first q of each form a factor.
    table.add("mixed forms, sorted, reversed: each form's first q a factor", p, batch[::-1])


def edge_batches(table, products):
    # One exponent that 2^b - 1 and 2^b + 1 divide for every edge b.
    edges = (32, 40, 48, 64, 76, 88, 100)
    step = 1
    for b in edges:
        step = step * 2 * b // math.gcd(step, 2 * b)
    e = step * (100000000 // step)
    for b in edges:
        below, above = (1 << b) - 1, (1 << b) + 1
        assert divides(e, below) and divides(e, above)
        for q in (below, above):
            table.add("2^%d %s 1 alone" % (b, "-" if q < 1 << b else "+"), e, [q])
        near = fillers(e, 1 << b, 6, 3, Q_LIMIT)
        table.add("2^%d - 1 and 2^%d + 1 among non-factors around 2^%d" % (b, b, b), e,
                  [below] + near[:3] + [above] + near[3:])
    # A batch just across 2^40: above it runs in the narrow form, in place.
    table.add("2^40 + 1 and 2^48 + 1: in place in the narrow form", e, [(1 << 40) + 1, (1 << 48) + 1])
    table.add("2^40 - 1 and 2^48 + 1: sorted", e, [(1 << 40) - 1, (1 << 48) + 1])
    table.add("2^48 - 1 and 2^76 + 1: in place in the wide form", e, [(1 << 48) - 1, (1 << 76) + 1])
    # The data's factors nearest each edge, with non-factors of the same
    # candidate class beside them.
    # A form used a little past its range fails only for some q, and more
    # often the further it goes (the one-limb form for about one q in thirty
    # of the bit level above 2^48): the sixteen nearest below each edge, up
    # to forty of the level above it, and sixteen spread over the next three.
    qs = [x[0] for x in products]
    for b in (48, 64, 76, 88, 100):
        i = bisect.bisect_left(qs, 1 << b)
        j = bisect.bisect_left(qs, 1 << (b + 1))
        k = bisect.bisect_left(qs, 1 << (b + 4))
        above = products[i:j]
        above = above[::max(1, len(above) // 40)][:40]
        spread = products[j:k]
        picks = products[i - 16:i] + above + spread[::max(1, len(spread) // 16)][:16]
        for q, p in picks:
            assert divides(p, q)
            table.add("a factor of the data near 2^%d, %s" % (b, "below" if q < 1 << b else "above"), p,
                      kfillers(p, q, 2, 3, Q_LIMIT) + [q])


FERMAT_FACTORS = [  # prime factors of 2^(2^n) + 1, n = 0 .. 12, each checked below
    (0, 3), (1, 5), (2, 17), (3, 257), (4, 65537), (5, 641), (5, 6700417), (6, 274177), (6, 67280421310721),
    (7, 59649589127497217), (7, 5704689200685129054721), (8, 1238926361552897), (10, 45592577),
    (10, 6487031809), (11, 319489), (11, 974849), (12, 114689), (12, 26017793), (12, 63766529),
    (12, 190274191361), (12, 1256132134125569),
]


def cap_batches(table, factors, products):
    # Leading parts at the caps: make_ifma_plan takes the longest prefix T of
    # the exponent not above 51 (one limb) or 64 (two limbs), the scalar and
    # AVX2 paths not above 64. Exponents whose prefix is the cap, one below
    # or one above it (taken as a shorter prefix), each with a factor in the
    # forms that use that cap.
    for n, f in FERMAT_FACTORS:
        assert pow(2, 1 << (n + 1), f) == 1 and pow(2, 1 << n, f) == f - 1, (n, f)
    # Without a low part (e = T 2^s, L = 0): divisors of 2^(2^s) - 1, the
    # products of Fermat factors with n < s, divide 2^e - 1.
    s = 20
    pool = sorted({math.prod(c) for r in (1, 2, 3) for c in combinations([f for n, f in FERMAT_FACTORS if n >= 5], r)})
    pool = [d for d in pool if d < 1 << 100]
    picks = []
    for lo, hi in ((1 << 40, 1 << 48), (1 << 48, 1 << 64), (1 << 64, 1 << 76), (1 << 76, 1 << 88),
                   (1 << 88, 1 << 100)):
        inside = [d for d in pool if lo <= d < hi]
        assert inside, (lo, hi)
        picks.append(inside[len(inside) // 2])
    picks.append(67280421310721)  # 2^45.9, one limb
    for t in (50, 51, 52, 63, 64, 65):
        e = t << s
        assert all(divides(e, d) for d in picks)
        table.add("exponent %d * 2^%d: leading part %d, no low part" % (t, s, t), e,
                  [x for d in picks for x in (fillers(e, d, 1, 3, Q_LIMIT)[0], d)])
    # With a low part: multiples m p of exponents of the data whose prefix of
    # 6 bits (one-limb cap) or 7 bits (two-limb cap) is the wanted one; the
    # factors of M(p) divide 2^(m p) - 1.
    wanted = [(6, t) for t in (50, 51, 52, 63)] + [(7, t) for t in (64, 65)]
    by_size = defaultdict(list)  # p -> divisors
    for q, p in products:
        by_size[p].append(q)
    # A leading part past its cap goes wrong only for some exponents and q:
    # four exponents of each kind, each with the factors it has.
    for width, t in wanted:
        chosen = []
        for p in sorted(by_size):
            ds = by_size[p]
            small = [d for d in ds if d < 1 << 48]
            large = [d for d in ds if 1 << 48 <= d < 1 << 100]
            if not small or not large:
                continue
            for m in range(1, (1 << 32) // p):
                e = m * p
                if e >> (e.bit_length() - width) == t and e & ((1 << (e.bit_length() - width)) - 1):
                    chosen.append((e, p, small, large))
                    break
            if len(chosen) == 4:
                break
        assert len(chosen) == 4, (width, t)
        for e, p, small, large in chosen:
            batch = []
            for d in small[-4:]:
                batch += fillers(e, d, 1, 3, 1 << 48) + [d]
            for d in large[:2]:
                batch += fillers(e, d, 1, 1 << 48, Q_LIMIT) + [d]
            table.add("exponent %d = %d * %d: leading %d bits %d, a low part" % (e, e // p, p, width, t), e, batch)
    # Prime exponents of the data with those 6-bit prefixes, one-limb factors.
    for t in (50, 51, 52):
        found = 0
        for p in sorted(factors):
            if p >> (p.bit_length() - 6) == t:
                fs = [q for q in factors[p] if q < 1 << 48]
                if fs:
                    table.add("prime exponent %d: leading 6 bits %d" % (p, t), p,
                              kfillers(p, fs[-1], 2, 3, 1 << 48) + [fs[-1]])
                    found += 1
                    if found == 8:
                        break
        assert found == 8, t


def false_one_batches(table):
    # q = 2^n + 1: 2^n == -1, so 2^x == -2^j == 1 + (2^(n-j) - 1) 2^j when
    # x == n + j (mod 2n): the low j >= w bits are those of 1. The paths
    # compute 2^-e, which is that for e == n - j (mod 2n); 2^e itself is for
    # e == n + j. j is the first from w on for which both classes hold primes:
    # e is a prime in the range of real exponents.
    # The residue -2^53 of a final check seen to take it for 1.
    e, q = 2404400077, (1 << 66) + 1
    assert pow(2, -e, q) == q - (1 << 53)
    table.add("2^-%d mod 2^66 + 1 = -2^53, not a factor" % e, e, [q])
    for w, ns in ((30, (31, 47, 60, 70, 87)), (52, (54, 66, 75, 76, 90, 99)), (60, (62, 80, 95)),
                  (64, (66, 70, 88, 99)), (90, (92, 99))):
        for n in ns:
            q = (1 << n) + 1
            j = w
            while math.gcd(n - j, 2 * n) != 1 or math.gcd(n + j, 2 * n) != 1:
                j += 1
            assert j < n
            for target, sign in ((n - j, -1), (n + j, 1)):
                e = 2 * n * (300000000 // (2 * n)) + target
                while not is_probable_prime(e):
                    e += 2 * n
                assert not divides(e, q)
                r = pow(2, sign * e, q)
                assert r % (1 << w) == 1 and r != 1, (w, n, e)
                table.add("2^%s%d mod 2^%d + 1 = 1 + c 2^%d, not a factor" % ("-" if sign < 0 else "", e, n, j),
                          e, [q])


def build():
    factors = load_factors()
    products = divisors_by_product(factors)
    table = Table()
    in_place_batches(table, products)
    sorted_batches(table, factors)
    edge_batches(table, products)
    cap_batches(table, factors, products)
    false_one_batches(table)
    return table


def render(table):
    out = []
    out.append("// Generated by tools/make_native_check_table.py; do not edit by hand.")
    out.append("// Known answers for the start-up check of the host-native arithmetic: each")
    out.append("// batch is one find_divisors call, each row one q with its verdict.")
    out.append('#include "driver/native_arithmetic_check.h"')
    out.append("")
    out.append("namespace trifex {")
    out.append("")
    rows, batches = [], []
    for comment, e, qs in table.batches:
        first = len(rows)
        for q in qs:
            rows.append((q >> 64, q & ((1 << 64) - 1), 1 if divides(e, q) else 0))
        batches.append((comment, e, first, len(qs)))
    out.append("const native_check_q kNativeCheckQs[] = {")
    for hi, lo, d in rows:
        out.append("    {0x%xull, 0x%xull, %d}," % (hi, lo, d))
    out.append("};")
    out.append("")
    out.append("const native_check_batch kNativeCheckBatches[] = {")
    for comment, e, first, count in batches:
        out.append("    // %s" % comment)
        out.append("    {%du, %d, %d}," % (e, first, count))
    out.append("};")
    out.append("")
    out.append("const int kNativeCheckBatchCount = %d;" % len(batches))
    out.append("")
    out.append("}  // namespace trifex")
    return "\n".join(out) + "\n"


def main():
    text = render(build())
    if "--check" in sys.argv[1:]:
        with open(OUT) as f:
            if f.read() != text:
                print("%s is not what the generator makes" % OUT, file=sys.stderr)
                return 1
        print("%s is current" % OUT)
        return 0
    with open(OUT, "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
