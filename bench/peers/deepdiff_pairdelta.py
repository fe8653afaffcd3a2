"""Compares two nested dictionaries with DeepDiff and prints the best seconds of several runs.

Usage: deepdiff_pairdelta.py PAIR CHANGED ADDED REMOVED RUNS
PAIR is a JSON file holding the list [older, newer]. Each run compares the two in this process;
the file is read once. Exits non-zero when the result does not hold the expected numbers of
changed values, added keys and removed keys.
"""
import json
import sys
import time

from deepdiff import DeepDiff


def main():
    path = sys.argv[1]
    changed, added, removed, runs = (int(a) for a in sys.argv[2:6])
    with open(path) as f:
        older, newer = json.load(f)
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        diff = DeepDiff(older, newer)
        took = time.perf_counter() - start
        best = took if best is None else min(best, took)
    found = (len(diff.get("values_changed", {})), len(diff.get("dictionary_item_added", [])),
             len(diff.get("dictionary_item_removed", [])))
    if found != (changed, added, removed) or len(diff) != 3:
        sys.exit(f"found {found} ({sorted(diff)}), expected {(changed, added, removed)}")
    print(best)


main()
