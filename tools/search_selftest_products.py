#!/usr/bin/env python3
"""Finds a prime exponent p >= START whose prime factors 2*k*p + 1 with
k <= K_MAX have a product q with 2^LEVEL <= q < 2^(LEVEL+1) (and
(q - 1) / (2p) < 2^64), scanning the primes upward from START. Prints the
factors of the first such exponent as "p k q b" lines for
tools/selftest_table/found_factors.txt.

    python3 tools/search_selftest_products.py START LEVEL K_MAX

For the small families, whose own exponents have no known divisor at their top
bit level: several small factors of one exponent multiply up to it.
"""

import math
import os
import sys
from itertools import combinations

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_selftest_table import bit_level, factors_with_small_k, primes_between  # noqa: E402


def main():
    start, level, k_max = map(int, sys.argv[1:4])
    lo = start
    while True:
        for p in primes_between(lo, lo + 999):
            qs = factors_with_small_k(p, k_max)
            for r in range(2, len(qs) + 1):
                for subset in combinations(qs, r):
                    q = math.prod(subset)
                    if bit_level(q) == level and (q - 1) // (2 * p) < 2**64:
                        for f in qs:
                            print(p, (f - 1) // (2 * p), f, bit_level(f))
                        return
        lo += 1000


if __name__ == "__main__":
    main()
