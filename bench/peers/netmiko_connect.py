"""Peer for connect_bench: connect over SSH, run one show command N times, disconnect.

usage: netmiko_connect.py PORT USER KEY_FILE KNOWN_HOSTS COUNT COMMAND EXPECTED

Prints the seconds the whole took, timed inside the interpreter (its start-up and the import
excluded), on its last line. Fails when an output lacks EXPECTED, so a broken session cannot
pass for a fast one.

The peer runs at its fastest reliable settings: fast_cli, and no prompt search before each
command (the prompt found at connect is kept). A delay factor below the default made the prompt
search at connect fail now and then, so it is left alone.
"""
import sys
import time

from ssh_peer import connect


def main():
    port, user, key_file, known_hosts, count, command, expected = sys.argv[1:8]
    start = time.perf_counter()
    conn = connect(port, user, key_file, known_hosts)
    for _ in range(int(count)):
        out = conn.send_command(command, auto_find_prompt=False)
        if expected not in out:
            sys.exit("unexpected output: %r" % out[:200])
    conn.disconnect()
    print(time.perf_counter() - start)


if __name__ == "__main__":
    main()
