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

The kernel shells reach the arithmetic through two more entry points, whose
IFMA path forms the limbs of q from a candidate line and its offsets: the
check also hands lines to find_divisors_on_line and sieve bits to
find_divisors_in_bits. A line is q = first + step offset, step = 2 C e for the
build's class count C (420, or 4620 with MORE_CLASSES: the table holds both),
laid over a selection of the batches' factors and of the non-factors whose
residue agrees with 1 in a low limb:

  - the q as the last lane of a partial or full group (8, 16, 37, 77 and 256
    offsets), ascending like a sieve's offsets where the line has room below
    the q, else with the others above it;
  - for two-limb q, at an offset whose low limb carries into the high one
    when the limbs are formed from first and step offset (the carry a line
    crosses only every 2^52 / step offsets);
  - in sieve bits: the first and the last bit of a word, the last bit of a
    range of a partial chunk, the last offset of a full chunk of 256 (inside
    a word) and the last bit after it.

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
LINE_Q_LIMIT = 1 << 96  # what the entry points take
CLASS_COUNTS = (420, 4620)  # NUM_CLASSES without and with MORE_CLASSES
LIMB = 52  # bits of an IFMA limb
BITS_CHUNK = 256  # offsets per test in find_divisors_in_bits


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


def limb_carry(first, step, offset):
    """Whether the low limb of first plus the low 52 bits of step offset carries into the high limb."""
    mask = (1 << LIMB) - 1
    return ((first & mask) + ((step * offset) & mask)) >> LIMB


def carry_offset(q, step, least):
    """The least offset j >= least at which q = first + step j forms its limbs with a carry, or None."""
    # The low 52 bits of step j wrap every 2^52 / step offsets: two of those
    # periods hold a carry if any offset does.
    room = min((q - 1) // step, least + 2 * ((1 << LIMB) // step + 1))
    j = least
    while j <= room:
        if limb_carry(q - step * j, step, j):
            return j
        j += 1
    return None


class Lines:
    """The lines and sieve bits of one class count."""

    def __init__(self, classes):
        self.classes = classes
        self.lines = []  # (comment, exponent, first, [offset])
        self.bits = []  # (comment, exponent, first, first_offset, [word])

    def step(self, e):
        return 2 * self.classes * e

    def add_line(self, comment, e, first, offsets):
        step = self.step(e)
        assert first >= 1 and first % 2 == 1 and offsets and len(set(offsets)) == len(offsets)
        assert all(0 <= j < 1 << 32 and first + step * j < LINE_Q_LIMIT for j in offsets), comment
        self.lines.append((comment, e, first, list(offsets)))

    def add_bits(self, comment, e, first, first_offset, words):
        step = self.step(e)
        assert first >= 1 and first % 2 == 1 and words and 0 <= first_offset
        assert first_offset + 32 * len(words) <= 1 << 32
        assert first + step * (first_offset + 32 * len(words)) < LINE_Q_LIMIT, comment
        self.bits.append((comment, e, first, first_offset, list(words)))

    def lane_line(self, comment, e, q, lanes, carry):
        """q as the last of `lanes` offsets; with carry at an offset whose limbs carry. False when no line fits."""
        step = self.step(e)
        room = (q - 1) // step
        if carry:
            j = carry_offset(q, step, lanes - 1)
            if j is None:
                return False
        else:
            j = min(room, lanes - 1)
        if j >= lanes - 1:
            offsets = list(range(j - lanes + 1, j + 1))
        else:
            offsets = list(range(j + 1, j + lanes)) + [j]
        if q + step * lanes >= LINE_Q_LIMIT:
            return False
        self.add_line("%s: %d offsets, the q last%s" % (comment, lanes, ", its limbs carry" if carry else ""), e,
                      q - step * j, offsets)
        return True


def pattern_words(count, seed):
    """count pseudo-random words with a little under half of their bits set."""
    words, x = [], seed
    for _ in range(count):
        w = 0
        for _ in range(2):
            x = (x * 6364136223846793005 + 1442695040888963407) % (1 << 64)
            w |= (x >> 32) & (x >> 16) & 0xFFFFFFFF
        words.append(w & 0xFFFFFFFF)
    return words


def bit_shapes(seed):
    """(name, words, bit index of the q): first and last bit of a word, last of a range, chunk ends."""
    shapes = [("first bit of a full word", [0xFFFFFFFF], 0), ("last bit of a word", [0x8000A5C3], 31)]
    words = pattern_words(9, seed)
    words[-1] |= 1 << 31
    shapes.append(("last bit of a range of %d words" % len(words), words, 32 * len(words) - 1))
    words = pattern_words(28, seed + 1)
    total = sum(bin(w).count("1") for w in words)
    assert total > BITS_CHUNK + 32
    seen = 0
    for i, w in enumerate(words):
        for b in range(32):
            if w >> b & 1:
                seen += 1
                if seen == BITS_CHUNK:
                    at = 32 * i + b
        if seen >= BITS_CHUNK:
            break
    # The chunk's end inside a word: bits above it in the same word.
    assert at % 32 != 31
    words[at // 32] |= 1 << 31
    shapes.append(("the last offset of a full chunk", words, at))
    words = list(words)
    words[-1] |= 1 << 31
    shapes.append(("the last bit after a full chunk", words, 32 * len(words) - 1))
    return shapes


def bits_rows(lines, comment, e, q, two_limbs, shapes):
    step = lines.step(e)
    room = (q - 1) // step
    for name, words, at in shapes:
        # j, the q's offset, is at least its bit index: first_offset = j - at.
        if two_limbs:
            j = carry_offset(q, step, at)
            if j is None:
                continue
        else:
            if room < at:
                continue
            j = at + (room - at) // 2
        if q + step * (32 * len(words) - at) >= LINE_Q_LIMIT:
            continue
        lines.add_bits("%s at %s%s" % (comment, name, ", its limbs carry" if two_limbs else ""), e, q - step * j,
                       j - at, words)


def line_selection(table):
    """(comment, e, q, two limbs, every shape) of the batches' factors and false ones the lines carry."""
    def constructed(q):
        return (q - 1) & (q - 2) == 0 or (q + 1) & q == 0

    # The constructed edges 2^b -+ 1 come below, as themselves.
    factors = sorted({(q, e) for _, e, qs in table.batches for q in qs
                      if q < LINE_Q_LIMIT and divides(e, q) and not constructed(q)})
    widest = 2 * max(CLASS_COUNTS)

    def room(q, e):
        return q // (widest * e)

    chosen = []
    # One factor of each form with room for the bit ranges below it, the
    # largest exponent of those.
    for name, lo, hi in (("one limb", 1 << 40, 1 << 48), ("narrow", 1 << 52, 1 << 76),
                         ("wide", 1 << 76, LINE_Q_LIMIT)):
        fits = [(e, q) for q, e in factors if lo <= q < hi and room(q, e) >= 1 << 16]
        assert fits, name
        e, q = max(fits)
        chosen.append(("%s factor" % name, e, q, lo >= 1 << 48, True))
    # The factors nearest each edge.
    for b in (48, 64, 76, 88, 96):
        below = [(q, e) for q, e in factors if q < 1 << b and room(q, e) >= 64]
        above = [(q, e) for q, e in factors if q > 1 << b and room(q, e) >= 64]
        for side, pool in (("below", below[-1:]), ("above", above[:1])):
            for q, e in pool:
                if q < LINE_Q_LIMIT:
                    chosen.append(("factor nearest 2^%d %s" % (b, side), e, q, q >= 1 << 52, False))
    # Constructed edges 2^b -+ 1 with one exponent, and the non-factors whose
    # residue is 1 in a low limb.
    for comment, e, qs in table.batches:
        if len(qs) == 1 and qs[0] < LINE_Q_LIMIT:
            chosen.append((comment.replace(" alone", ""), e, qs[0], qs[0] >= 1 << 52, False))
    return chosen


def build_lines(table, classes):
    lines = Lines(classes)
    shapes = bit_shapes(1)
    for comment, e, q, two_limbs, every_shape in line_selection(table):
        label = "%s, exponent %d" % (comment, e)
        for lanes in ((8, 16, 37, 77, 256) if every_shape else (16, 37)):
            lines.lane_line(label, e, q, lanes, False)
        if two_limbs:
            # Some q have no such offset (2^64 - 1: its low limb is all ones);
            # each form's chosen factor has.
            for lanes in ((8, 77) if every_shape else (16,)):
                assert lines.lane_line(label, e, q, lanes, True) or not every_shape, label
        if every_shape:
            bits_rows(lines, label, e, q, two_limbs, shapes)
        elif two_limbs or comment.startswith("factor"):
            # One word each: the one-limb constructed q have no room below
            # them on the line for longer ranges.
            bits_rows(lines, label, e, q, two_limbs, shapes[:2])
    return lines


def c_array(declaration, items, per_line):
    """The lines of a C array definition, per_line items to a line."""
    return ([declaration + " = {"] + ["    " + " ".join(items[i:i + per_line]) for i in range(0, len(items), per_line)] +
            ["};"])


def render_lines(lines):
    out = ["// Lines and sieve bits for NUM_CLASSES = %d: step = %d exponent." % (lines.classes, 2 * lines.classes),
           "const int kNativeCheckLineClasses = %d;" % lines.classes, ""]
    offsets, rows = [], []
    for comment, e, first, js in lines.lines:
        rows.append((comment, e, first, len(offsets), len(js)))
        offsets += [(j, 1 if divides(e, first + lines.step(e) * j) else 0) for j in js]
    out += c_array("const native_check_offset kNativeCheckOffsets[]", ["{%du, %d}," % x for x in offsets], 6)
    out.append("")
    out.append("const native_check_line kNativeCheckLines[] = {")
    for comment, e, first, at, count in rows:
        out.append("    // %s" % comment)
        out.append("    {%du, 0x%xull, 0x%xull, %d, %d}," % (e, first >> 64, first & ((1 << 64) - 1), at, count))
    out.append("};")
    out.append("")
    out.append("const int kNativeCheckLineCount = %d;" % len(rows))
    out.append("")
    words, divisors, rows = [], [], []
    for comment, e, first, first_offset, ws in lines.bits:
        found = [first_offset + 32 * w + b for w, x in enumerate(ws) for b in range(32)
                 if x >> b & 1 and divides(e, first + lines.step(e) * (first_offset + 32 * w + b))]
        rows.append((comment, e, first, first_offset, len(words), len(ws), len(divisors), len(found)))
        words += ws
        divisors += found
    out += c_array("const uint32_t kNativeCheckWords[]", ["0x%08xu," % x for x in words], 6)
    out.append("")
    out += c_array("const uint32_t kNativeCheckDivisorOffsets[]", ["%du," % x for x in divisors], 8)
    out.append("")
    out.append("const native_check_bits kNativeCheckBits[] = {")
    for comment, e, first, first_offset, w, wc, d, dc in rows:
        out.append("    // %s" % comment)
        out.append("    {%du, 0x%xull, 0x%xull, %du, %d, %d, %d, %d}," % (e, first >> 64, first & ((1 << 64) - 1),
                                                                       first_offset, w, wc, d, dc))
    out.append("};")
    out.append("")
    out.append("const int kNativeCheckBitsCount = %d;" % len(rows))
    return out


def render(table):
    out = []
    out.append("// Generated by tools/make_native_check_table.py; do not edit by hand.")
    out.append("// Known answers for the start-up check of the host-native arithmetic: each")
    out.append("// batch is one find_divisors call, each row one q with its verdict; each line")
    out.append("// one find_divisors_on_line call, each range of bits one find_divisors_in_bits")
    out.append("// call with the offsets of its divisors.")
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
    for i, classes in enumerate(CLASS_COUNTS):
        out.append("#if !defined(MORE_CLASSES)" if i == 0 else "#else")
        out += render_lines(build_lines(table, classes))
    out.append("#endif")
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
