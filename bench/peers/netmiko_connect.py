"""Peer for connect_bench: connect over SSH, run one show command N times, disconnect.

usage: netmiko_connect.py PORT USER KEY_FILE KNOWN_HOSTS COUNT COMMAND EXPECTED [REPEAT]

Runs the whole REPEAT times (default 1) and prints the best time in seconds, timed inside the
interpreter (its start-up and the import excluded), on its last line. Fails when an output lacks
EXPECTED, so a broken session cannot pass for a fast one.

The peer runs at its fastest settings that still give correct output: fast_cli, no prompt search
before each command (the prompt found at connect is kept), and a per-command delay factor of 0.005
(the default waits about 40 ms a command; every output is still checked whole). A global delay
factor below the default made the prompt search at connect fail now and then, so it is left alone.
"""
import sys
import time

from ssh_peer import connect


def main():
    port, user, key_file, known_hosts, count, command, expected = sys.argv[1:8]
    repeat = int(sys.argv[8]) if len(sys.argv) > 8 else 1
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        conn = connect(port, user, key_file, known_hosts)
        for _ in range(int(count)):
            out = conn.send_command(command, auto_find_prompt=False, delay_factor=0.005)
            if expected not in out:
                sys.exit("unexpected output: %r" % out[:200])
        conn.disconnect()
        took = time.perf_counter() - start
        best = took if best is None else min(best, took)
    print(best)


if __name__ == "__main__":
    main()
