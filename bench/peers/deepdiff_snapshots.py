"""Compares two snapshots with DeepDiff and prints the seconds the comparison took.

Usage: deepdiff_snapshots.py SNAPSHOTS EXPECTED_CHANGES [REPEAT]
SNAPSHOTS is a JSON file holding the list [older, newer]. Compares REPEAT times (default 1), each up
to the result in hand (every changed value with its path, old and new value), and prints the best
time (seconds) on standard output; exits non-zero when the number of changed values is not the one
expected.
"""
import json
import sys
import time

from deepdiff import DeepDiff


def main():
    path, expected = sys.argv[1], int(sys.argv[2])
    repeat = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    with open(path) as f:
        older, newer = json.load(f)
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        diff = DeepDiff(older, newer)
        took = time.perf_counter() - start
        best = took if best is None else min(best, took)
        changed = len(diff.get("values_changed", {}))
        if changed != expected or len(diff) != 1:
            sys.exit(f"{changed} changed values ({sorted(diff)}), expected {expected}")
    print(best)


main()
