"""Peer for parse_bench's command figure: what `zavik parse "show ip route" --output DIR` does, with
TextFSM. Spawns the simulated device on a pseudo-terminal, runs the command, parses its output
with the route template, turns the rows into the command tool's structure and writes it as the
command tool writes it (keys sorted, indented by two), so that both sides write the same bytes.

usage: textfsm_route_session.py TEMPLATE OUTPUT_FILE EXPECTED_ROWS DEVICE_PROGRAM [ARGS...]

Prints the seconds the whole took, timed inside the interpreter (its start-up and the imports
excluded), on its last line. Fails when the table does not parse to EXPECTED_ROWS rows, so a broken
session cannot pass for a fast one.

The peer runs at its best: the session is read in large blocks and only the end of what has
arrived is searched for the prompt; the template is compiled once; the rows are read as lists.
"""
import json
import os
import pty
import re
import subprocess
import sys
import time

import textfsm

# The prompt of the device family, as the command tool's connection layer looks for it.
PROMPT = re.compile(rb"(?m)^[\w.-]+(?:\([\w-]+\))?# ?\Z")
PROTOCOLS = {"K": "kernel", "C": "connected", "S": "static", "R": "rip", "O": "ospf", "I": "isis",
             "B": "bgp", "E": "eigrp", "N": "nhrp", "T": "table", "v": "vnc", "V": "vnc_direct",
             "A": "babel", "F": "pbr", "f": "openfabric", "D": "sharp", "L": "local", "P": "pim",
             "Z": "zebra", "t": "table_direct"}
# The keys the route parser leaves out of comparisons, which the command tool adds to its file.
EXCLUDE = ["age"]


class Session:
    def __init__(self, argv):
        master, slave = pty.openpty()
        self.process = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave,
                                        close_fds=True, start_new_session=True)
        os.close(slave)
        self.fd = master
        self.read_to_prompt()

    def read_to_prompt(self):
        chunks, tail = [], b""
        while True:
            data = os.read(self.fd, 1 << 16)
            if not data:
                sys.exit("the device ended the session")
            chunks.append(data)
            tail = (tail + data)[-256:]
            if PROMPT.search(tail):
                return b"".join(chunks)

    def execute(self, command):
        os.write(self.fd, command.encode() + b"\n")
        reply = self.read_to_prompt().decode().replace("\r\n", "\n")
        # The echoed command line above, the prompt below.
        return reply[reply.index("\n") + 1:reply.rindex("\n") + 1]

    def close(self):
        os.close(self.fd)
        self.process.wait()


def next_hop(fib, ip, interface, blackhole, weight, uptime):
    hop = {"fib": fib == "*"}
    if ip:
        hop["via"] = ip
    elif blackhole:
        hop["unreachable"] = blackhole
    else:
        hop["directly_connected"] = True
    if interface:
        hop["interface"] = interface
    if weight:
        hop["weight"] = int(weight)
    hop["age"] = uptime
    return hop


def structure(header, rows):
    """The command tool's structure of a route table: entries per prefix, next hops per entry."""
    at = {name: i for i, name in enumerate(header)}
    network, protocol, selected = at["NETWORK"], at["PROTOCOL"], at["SELECTED"]
    fib, distance, metric = at["FIB"], at["DISTANCE"], at["METRIC"]
    hop_fields = [at[name] for name in ("NEXTHOP_IP", "NEXTHOP_IF", "BLACKHOLE", "WEIGHT", "UPTIME")]
    routes = {}
    hops = None
    for row in rows:
        if row[protocol]:
            entry = {"protocol": PROTOCOLS.get(row[protocol], row[protocol]),
                     "selected": row[selected] == ">", "fib": row[fib] == "*", "queued": False,
                     "rejected": False, "trapped": False, "offload_failure": False}
            if row[distance]:
                entry["distance"] = int(row[distance])
                entry["metric"] = int(row[metric])
            hops = entry["next_hops"] = {}
            entries = routes.setdefault(row[network], {"entries": {}})["entries"]
            entries[len(entries) + 1] = entry
        hops[len(hops) + 1] = next_hop(row[fib], *(row[i] for i in hop_fields))
    return {"vrf": {"default": {"address_family": {"ipv4": {"routes": routes}}}}, "_exclude": EXCLUDE}


def main():
    template, output_file, expected = sys.argv[1], sys.argv[2], int(sys.argv[3])
    device = sys.argv[4:]
    start = time.perf_counter()
    with open(template) as t:
        fsm = textfsm.TextFSM(t)
    session = Session(device)
    session.execute("terminal length 0")
    text = session.execute("show ip route")
    session.close()
    rows = fsm.ParseText(text)
    if len(rows) != expected:
        sys.exit("%d rows, expected %d" % (len(rows), expected))
    parsed = structure(fsm.header, rows)
    del rows, text
    with open(output_file, "w") as f:
        json.dump(parsed, f, sort_keys=True, indent=2)
    print(time.perf_counter() - start)


if __name__ == "__main__":
    main()
