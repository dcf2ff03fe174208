#!/usr/bin/env bash
# Trial-factors the exponents of one family file over one bit level with the
# program itself (host device) and prints every factor found as "p k q b",
# the format of tests/data/mersenne-factors/*.txt. The self-test table
# generator reads such lines from tools/selftest_table/found_factors.txt.
#   tools/search_selftest_factors.sh <trifex binary> <exponent file> <bit level> [workers]
set -euo pipefail
bin=$(readlink -f "$1"); exps=$(readlink -f "$2"); bit=$3; workers=${4:-2}
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'SieveOnGPU=0\nGridSize=3\nCheckpoints=0\nWorkFileAddDelay=0\nStopAfterFactor=0\nStages=1\n' > trifex.ini
while read -r p; do
  [ -n "$p" ] || continue
  TRIFEX_HOST_WORKERS=$workers "$bin" -v 0 -tf "$p" "$bit" "$((bit + 1))" |
    sed -n 's/^M\([0-9]*\) has a factor: \([0-9]*\)$/\1 \2/p' |
    python3 -c '
import sys
for line in sys.stdin:
    p, q = map(int, line.split())
    assert pow(2, p, q) == 1 and (q - 1) % (2 * p) == 0
    print(p, (q - 1) // (2 * p), q, q.bit_length() - 1, flush=True)'
done < "$exps"
