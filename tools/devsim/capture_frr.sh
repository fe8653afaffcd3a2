#!/usr/bin/env bash
# Captures the canned outputs of the frr profile from real routing daemons, and the parser test
# fixtures (the same files, copied under tests/data/parsers/frr/).
#
# Starts three routers in their own network namespaces. r1 and r2 are joined by two veth pairs
# (eth0, eth1) and run OSPF over both (so r2's loopback is reached over two equal-cost paths) and
# eBGP over eth0, on documentation-range addresses. r1 also has a kernel route, static routes
# (two next hops, a blackhole, a reject) and a VRF `red`: zebra runs with namespaces as VRFs and
# sees, through a private mount of the namespace directory, one namespace named red holding a
# veth pair and static routes. r3 runs OSPF and BGP with no neighbours, for the empty outputs.
# Waits until the protocols are up, runs the profile's show commands and writes each output under
# profiles/outputs/: r1's for the frr profile, r2's (frr_r2_*) for the frr_r2 profile, the second
# router of the simulated lab. Needs root and the frr package; leaves nothing running (namespaces
# and daemons are removed on exit, even on failure).
#
#   capture_frr.sh            every capture, and the parser test fixtures
#   capture_frr.sh --r2-only  r2's captures alone (r1's and the fixtures stay as they are)
set -euo pipefail
r2_only=false
case "${1:-}" in
  --r2-only) r2_only=true ;;
  "") ;;
  *) echo "usage: capture_frr.sh [--r2-only]" >&2; exit 2 ;;
esac

here=$(cd "$(dirname "$0")" && pwd)
out=$here/profiles/outputs
fixtures=$here/../../tests/data/parsers/frr
work=$(mktemp -d /tmp/devsim-frr.XXXXXX)
ns_prefix=dsim$$
routers=(r1 r2 r3)
red_ns=${ns_prefix}red

cleanup() {
  local status=$?
  for r in "${routers[@]}"; do
    local run=/var/run/frr/$ns_prefix$r
    if [[ -d $run ]]; then
      for pid in "$run"/*.pid; do [[ -f $pid ]] && kill "$(cat "$pid")" 2>/dev/null || true; done
    fi
    ip netns del "$ns_prefix$r" 2>/dev/null || true
  done
  ip netns del "$red_ns" 2>/dev/null || true
  sleep 1
  for r in "${routers[@]}"; do rm -rf "/var/run/frr/$ns_prefix$r" "/etc/frr/$ns_prefix$r"; done
  rm -f /var/run/frr/ospfd-gr.json
  rm -rf "$work"
  return $status
}
trap cleanup EXIT

# r1 and r2: loopback 198.51.100.<idx>, eth0 192.0.2.<idx>/24, eth1 203.0.113.<128+idx>/30,
# AS 6500<idx>, each announcing its own /26 of 203.0.113.0/25.
write_peer_config() {
  local name=$1 idx=$2
  cat >"$work/$name.conf" <<CONF
frr defaults traditional
hostname $name
no ipv6 forwarding
!
interface eth0
 ip address 192.0.2.$idx/24
 ip ospf network point-to-point
 ip ospf hello-interval 1
 ip ospf dead-interval 4
exit
!
interface eth1
 ip address 203.0.113.$((128 + idx))/30
 ip ospf network point-to-point
 ip ospf hello-interval 1
 ip ospf dead-interval 4
exit
!
interface lo
 ip address 198.51.100.$idx/32
exit
!
router ospf
 ospf router-id 198.51.100.$idx
 network 192.0.2.0/24 area 0
 network 203.0.113.128/30 area 0
 network 198.51.100.$idx/32 area 0
exit
!
router bgp 6500$idx
 bgp router-id 198.51.100.$idx
 no bgp ebgp-requires-policy
 neighbor 192.0.2.$((3 - idx)) remote-as 6500$((3 - idx))
 neighbor 192.0.2.$((3 - idx)) timers 1 3
 !
 address-family ipv4 unicast
  network 203.0.113.$(((idx - 1) * 64))/26
 exit-address-family
exit
!
ip route 203.0.113.$(((idx - 1) * 64))/26 Null0
!
line vty
!
CONF
}

write_r1_extras() {
  cat >>"$work/r1.conf" <<CONF
ip route 198.51.100.100/32 192.0.2.2
ip route 198.51.100.100/32 203.0.113.130
ip route 198.51.100.101/32 reject
!
vrf red
 ip route 198.51.100.64/26 203.0.113.194
 ip route 198.51.100.128/26 blackhole
 ip route 198.51.100.192/27 reject
exit-vrf
!
CONF
}

write_r3_config() {
  cat >"$work/r3.conf" <<CONF
frr defaults traditional
hostname r3
no ipv6 forwarding
!
interface lo
 ip address 198.51.100.3/32
exit
!
router ospf
 ospf router-id 198.51.100.3
 network 198.51.100.3/32 area 0
exit
!
router bgp 65003
 bgp router-id 198.51.100.3
exit
!
CONF
}

# Runs a program in the router's network namespace with the router's own host name.
in_router() {
  local name=$1
  shift
  ip netns exec "$ns_prefix$name" unshare --uts sh -c 'hostname "$0" && exec "$@"' "$name" "$@"
}

# Like in_router, in a mount namespace of its own whose namespace directory shows the namespace
# of the VRF red under the name red, and nothing else, for zebra's namespace-as-VRF backend.
in_router_with_red() {
  local name=$1
  shift
  : >"$work/red.ns"
  ip netns exec "$ns_prefix$name" unshare --uts --mount sh -c '
    hostname "$0" &&
    mount --bind "/run/netns/$1" "$2" &&
    mount -t tmpfs tmpfs /run/netns &&
    : >/run/netns/red &&
    mount --bind "$2" /run/netns/red &&
    shift 2 && exec "$@"' "$name" "$red_ns" "$work/red.ns" "$@"
}

start_router() {
  local name=$1 ns=$ns_prefix$1
  mkdir -p "/var/run/frr/$ns" "/etc/frr/$ns"
  chown frr:frr "/var/run/frr/$ns" "/etc/frr/$ns" "$work"
  chmod 755 "$work"
  touch "/etc/frr/$ns/vtysh.conf"
  ip netns exec "$ns" ip link set lo up
  # the daemons start empty and take the configuration through the shell, as an operator's would
  : >"$work/empty.conf"
  local d
  for d in zebra staticd ospfd bgpd; do
    local run=(in_router "$name") extra=()
    if [[ $name == r1 && $d == zebra ]]; then run=(in_router_with_red "$name") extra=(-n); fi
    "${run[@]}" /usr/lib/frr/$d -d -N "$ns" -f "$work/empty.conf" \
      -i "/var/run/frr/$ns/$d.pid" -A 127.0.0.1 "${extra[@]}"
  done
  for _ in $(seq 20); do
    [[ -S /var/run/frr/$ns/bgpd.vty && -S /var/run/frr/$ns/zebra.vty ]] && break
    sleep 0.5
  done
  in_router "$name" vtysh -N "$ns" -f "$work/$name.conf" >/dev/null
}

vty() { in_router "$1" vtysh -N "$ns_prefix$1" -c "$2"; }

for r in "${routers[@]}"; do ip netns add "$ns_prefix$r"; done
ip netns add "$red_ns"
for link in eth0 eth1; do
  ip link add "$link" netns "${ns_prefix}r1" type veth peer name "$link" netns "${ns_prefix}r2"
  for r in r1 r2; do ip netns exec "$ns_prefix$r" ip link set "$link" up; done
done
ip netns exec "$red_ns" ip link set lo up
ip netns exec "$red_ns" ip link add red0 type veth peer name red1
ip netns exec "$red_ns" ip addr add 203.0.113.193/28 dev red0
for link in red0 red1; do ip netns exec "$red_ns" ip link set "$link" up; done

write_peer_config r1 1
write_r1_extras
write_peer_config r2 2
write_r3_config
start_router r1
start_router r2
start_router r3
# a route that another program put in the kernel's table
ip netns exec "${ns_prefix}r1" ip route add 198.51.100.250/32 via 192.0.2.2 dev eth0

for _ in $(seq 60); do
  if [[ $(vty r1 "show ip ospf neighbor" | grep -c Full) == 2 ]] &&
    vty r1 "show ip bgp summary" | grep -qE '^192\.0\.2\.2 .* 1 +[0-9]+ N/A'; then
    break
  fi
  sleep 1
done

# settle: counters and timers in the outputs show a lab that has run for a while
sleep 10

capture() { vty "${3:-r1}" "$1" >"$out/$2"; }

# r2's outputs of the profile's commands, named as r1's with "frr_r2_" in place of "frr_"
# ("show ip route" -> frr_r2_show_ip_route.txt); an error reply is kept as the output.
for cmd in "show version" "show interface brief" "show interface" "show ip route" "show ip route vrf red" \
  "show ip route vrf nosuch" "show interface nosuch" "show ip ospf neighbor" "show ip bgp summary" \
  "show running-config"; do
  name=${cmd// /_}
  capture "$cmd" "frr_r2_${name//-/_}.txt" r2 || true
done
if $r2_only; then
  echo "captured r2 into $out"
  exit 0
fi

# an interactive session as a terminal shows it, for the profile's greeting, prompts and error texts
printf 'terminal length 0\nfoo bar\nshow i\nsh ver\nconfigure terminal\nrouter ospf\nexit\nend\nexit\n' |
  in_router r1 script -qc "vtysh -N ${ns_prefix}r1" /dev/null | head -c 4000 >"$out/frr_vtysh_session.txt"
capture "show version" frr_show_version.txt
capture "show interface brief" frr_show_interface_brief.txt
capture "show interface" frr_show_interface.txt
capture "show ip route" frr_show_ip_route.txt
capture "show ip route vrf red" frr_show_ip_route_vrf_red.txt
capture "show ip ospf neighbor" frr_show_ip_ospf_neighbor.txt
capture "show ip bgp summary" frr_show_ip_bgp_summary.txt
capture "show running-config" frr_show_running_config.txt
# what the router answers when there is nothing to show or no such thing; vtysh gives the error
# texts with a failing status, which the capture keeps as the output
capture "show ip route vrf nosuch" frr_show_ip_route_vrf_nosuch.txt || true
capture "show interface nosuch" frr_show_interface_nosuch.txt || true
capture "show ip ospf neighbor" frr_show_ip_ospf_neighbor_empty.txt r3
capture "show ip bgp summary" frr_show_ip_bgp_summary_empty.txt r3
# a second snapshot of a changing output: the routing table after the peer's network goes away
vty r2 $'configure terminal\nrouter bgp 65002\naddress-family ipv4 unicast\nno network 203.0.113.64/26' >/dev/null
for _ in $(seq 20); do
  vty r1 "show ip route" | grep -q '203.0.113.64' || break
  sleep 1
done
capture "show ip route" frr_show_ip_route_after.txt
mkdir -p "$fixtures"
for f in "$out"/frr_show_*.txt; do cp "$f" "$fixtures/"; done
echo "captured into $out and $fixtures"
