"""Compares two snapshots with DeepDiff and prints the seconds the comparison took.

Usage: deepdiff_snapshots.py SNAPSHOTS EXPECTED_CHANGES
SNAPSHOTS is a JSON file holding the list [older, newer]. Prints the comparison time (seconds) on
standard output; exits non-zero when the number of changed values is not the one expected.
"""
import json
import sys
import time

from deepdiff import DeepDiff


def main():
    path, expected = sys.argv[1], int(sys.argv[2])
    with open(path) as f:
        older, newer = json.load(f)
    start = time.perf_counter()
    diff = DeepDiff(older, newer)
    took = time.perf_counter() - start
    changed = len(diff.get("values_changed", {}))
    if changed != expected or len(diff) != 1:
        sys.exit(f"{changed} changed values ({sorted(diff)}), expected {expected}")
    print(took)


main()
