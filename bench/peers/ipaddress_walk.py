"""Walks addresses with python3's ipaddress module and prints the seconds the walk took.

Usage: ipaddress_walk.py hosts|networks
hosts: every host of 10.0.0.0/12, each as an interface with the network's prefix length.
networks: every /64 of 2001:db8::/48 but the first and the last.
Prints the count, then the seconds on the last line.
"""
import ipaddress
import sys
import time


def hosts():
    net = ipaddress.ip_network("10.0.0.0/12")
    return sum(1 for h in net.hosts() if ipaddress.IPv4Interface((h, net.prefixlen)))


def networks():
    subnets = ipaddress.ip_network("2001:db8::/48").subnets(new_prefix=64)
    next(subnets)  # the root itself is not handed out
    return sum(1 for n in subnets if n.network_address.packed[6:8] != b"\xff\xff")


def main():
    walk = {"hosts": hosts, "networks": networks}[sys.argv[1]]
    start = time.perf_counter()
    count = walk()
    took = time.perf_counter() - start
    print(count)
    print(took)


main()
