"""Parses a route table with a TextFSM template and prints the seconds the parse took.

Usage: textfsm_routes.py TEMPLATE OUTPUT EXPECTED_ROWS [REPEAT]
Parses REPEAT times (default 1), each from making the state machine to the rows in hand, and prints
the best time (seconds) on standard output and the peak resident size on standard error; exits
non-zero when the number of rows is not the one expected.
"""
import resource
import sys
import time

import textfsm


def main():
    template, output, expected = sys.argv[1], sys.argv[2], int(sys.argv[3])
    repeat = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    with open(output) as f:
        text = f.read()
    took = None
    for _ in range(repeat):
        start = time.perf_counter()
        with open(template) as t:
            fsm = textfsm.TextFSM(t)
        rows = fsm.ParseText(text)
        once = time.perf_counter() - start
        took = once if took is None else min(took, once)
        if len(rows) != expected:
            sys.exit(f"{len(rows)} rows, expected {expected}")
        del rows, fsm
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"textfsm peak: {peak:.1f} MiB", file=sys.stderr)
    print(took)


main()
