"""The ordered-sequence diff of two outputs with difflib, for comparison with ours.

Usage: difflib_sequence_diff.py MODE ACTUAL EXPECTED OUT [RUNS]
ACTUAL and EXPECTED are text files, one item per line. MODE is
  grouped  the grouped opcodes with one item of context (autojunk off: no item is treated as junk),
           written to OUT one opcode per line ("tag i1 i2 j1 j2", groups separated by "--");
  dump     the whole explanation of the diff predicate (both lists, then the hunks with their
           headers and lines), written to OUT.
The computation (not the reading, nor the writing of OUT) runs RUNS times (default 1) in this
process; the best time (seconds) is printed on the last line.
"""
import difflib
import sys
import time


def grouped(a, b):
    return list(difflib.SequenceMatcher(None, a, b, autojunk=False).get_grouped_opcodes(1))


def grouped_text(groups):
    return "--\n".join("".join("%s %d %d %d %d\n" % op for op in group) for group in groups)


def dump(actual, expected):
    a, b = list(actual), list(expected)
    pieces = ["IsSequenceEqualDiffPredicate (\n", "(test if actual %s \n== expected %s)" % (a, b)]
    if a == b:
        pieces.append(", \nAreEqual")
    else:
        pieces.append(", \nAreNotEqual : (\n")
        char = {"insert": "+", "equal": " ", "delete": "-"}
        for group in grouped(a, b):
            pieces.append("@@ -[%d:%d], +[%d:%d] @@\n" % group[0][1:])
            for tag, i1, i2, j1, j2 in group:
                if tag == "replace":
                    pieces.append("-%s\n+%s\n" % (a[i1:i2], b[j1:j2]))
                elif tag == "delete":
                    pieces.append("-%s\n" % (a[i1:i2],))
                else:
                    pieces.append("%s%s\n" % (char[tag], b[j1:j2]))
        pieces.append(")")
    pieces.append(")")
    return "".join(pieces)


def main():
    mode, actual_path, expected_path, out_path = sys.argv[1:5]
    runs = int(sys.argv[5]) if len(sys.argv) > 5 else 1
    with open(actual_path) as f:
        actual = f.read().splitlines()
    with open(expected_path) as f:
        expected = f.read().splitlines()
    work = (lambda: grouped(actual, expected)) if mode == "grouped" else (lambda: dump(actual, expected))
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        result = work()
        took = time.perf_counter() - start
        best = took if best is None else min(best, took)
    with open(out_path, "w") as f:
        f.write(grouped_text(result) if mode == "grouped" else result)
    print(best)


main()
