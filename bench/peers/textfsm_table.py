"""Parses a kernel routing table (route -n) with a TextFSM template, for comparison with ours.

Usage: textfsm_table.py TEMPLATE OUTPUT OUT [RUNS]
Parses OUTPUT RUNS times (default 1) in this process, each time from making the state machine to
the rows in hand, and writes the rows of the last parse to OUT, one per line, the fields separated
by "|". Prints the best parse time (seconds) on the last line.
"""
import sys
import time

import textfsm


def main():
    template, output, out = sys.argv[1:4]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    with open(output) as f:
        text = f.read()
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        with open(template) as t:
            fsm = textfsm.TextFSM(t)
        rows = fsm.ParseText(text)
        took = time.perf_counter() - start
        best = took if best is None else min(best, took)
    with open(out, "w") as f:
        f.write("".join("|".join(row) + "\n" for row in rows))
    print(best)


main()
