"""Runs one JMESPath expression over a learned routing structure and prints the seconds it took.

Usage: jmespath_routes.py STRUCTURE EXPRESSION EXPECTED_LENGTH [wall|cpu [RUNS]]
STRUCTURE is a JSON file holding the structure. The expression is compiled once, then searched RUNS
times (five by default); the best time (seconds) is printed on standard output: wall time (the
default), or processor time. Exits non-zero when the result's length is not the one expected.
"""
import json
import sys
import time

import jmespath


def main():
    path, expression, expected = sys.argv[1], sys.argv[2], int(sys.argv[3])
    clock = time.process_time if sys.argv[4:5] == ["cpu"] else time.perf_counter
    runs = int(sys.argv[5]) if len(sys.argv) > 5 else 5
    with open(path) as f:
        data = json.load(f)
    compiled = jmespath.compile(expression)
    best = None
    result = None
    for _ in range(runs):
        start = clock()
        result = compiled.search(data)
        took = clock() - start
        best = took if best is None else min(best, took)
    if result is None or len(result) != expected:
        sys.exit(f"{None if result is None else len(result)} results, expected {expected}")
    print(best)


main()
