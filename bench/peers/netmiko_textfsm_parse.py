"""Peer for parse_command_bench: connect over SSH, run show commands, parse each output with a
TextFSM template of its command, write each result as JSON to a file, disconnect.

usage: netmiko_textfsm_parse.py PORT USER KEY_FILE KNOWN_HOSTS OUTPUT_DIR COMMAND...

Each result goes to OUTPUT_DIR/r1_<command with spaces as dashes>_parsed.txt, as the command tool
names its files (a repeated command writes its file again). Prints the seconds the whole took,
timed inside the interpreter (its start-up and the imports excluded), on its last line. Fails when
a command has no template or an output parses to no rows, so a broken session cannot pass for a
fast one.

The peer runs at its fastest reliable settings: fast_cli, no prompt search before each command,
and each template compiled once (reset before each parse) rather than once per output.
"""
import json
import os
import sys
import time

import textfsm
from ssh_peer import connect

HERE = os.path.dirname(os.path.abspath(__file__))
TEMPLATES = {
    "show version": "frr_version.textfsm",
    "show interface brief": "frr_interface_brief.textfsm",
    "show ip route": "frr_routes.textfsm",
    "show ip ospf neighbor": "frr_ospf_neighbor.textfsm",
    "show ip bgp summary": "frr_bgp_summary.textfsm",
}


def compile_templates(commands):
    parsers = {}
    for command in set(commands):
        if command not in TEMPLATES:
            sys.exit("no template for %r" % command)
        with open(os.path.join(HERE, TEMPLATES[command])) as t:
            parsers[command] = textfsm.TextFSM(t)
    return parsers


def parse(fsm, command, output):
    fsm.Reset()
    rows = fsm.ParseTextToDicts(output)
    if not rows:
        sys.exit("%r parsed to nothing: %r" % (command, output[:200]))
    return rows


def main():
    port, user, key_file, known_hosts, out_dir = sys.argv[1:6]
    commands = sys.argv[6:]
    start = time.perf_counter()
    parsers = compile_templates(commands)
    conn = connect(port, user, key_file, known_hosts)
    for command in commands:
        output = conn.send_command(command, auto_find_prompt=False)
        rows = parse(parsers[command], command, output)
        path = os.path.join(out_dir, "r1_%s_parsed.txt" % command.replace(" ", "-"))
        with open(path, "w") as f:
            json.dump(rows, f, indent=4)
    conn.disconnect()
    print(time.perf_counter() - start)


if __name__ == "__main__":
    main()
