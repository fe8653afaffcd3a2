"""Parses a route table with a TextFSM template and prints the seconds the parse took.

Usage: textfsm_routes.py TEMPLATE OUTPUT EXPECTED_ROWS
Prints the parse time (seconds) on standard output and the peak resident size on standard error;
exits non-zero when the number of rows is not the one expected.
"""
import resource
import sys
import time

import textfsm


def main():
    template, output, expected = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(output) as f:
        text = f.read()
    start = time.perf_counter()
    with open(template) as t:
        fsm = textfsm.TextFSM(t)
    rows = fsm.ParseText(text)
    took = time.perf_counter() - start
    if len(rows) != expected:
        sys.exit(f"{len(rows)} rows, expected {expected}")
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"textfsm peak: {peak:.1f} MiB", file=sys.stderr)
    print(took)


main()
