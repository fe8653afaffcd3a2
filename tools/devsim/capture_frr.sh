#!/usr/bin/env bash
# Captures the canned outputs of the frr profile from real routing daemons.
#
# Starts two routers in their own network namespaces, joined by a veth pair, running OSPF and
# eBGP between them on documentation-range addresses, waits until both protocols are up, runs the
# profile's show commands on the first router and writes each output under profiles/outputs/.
# Needs root and the frr package; leaves nothing running (namespaces and daemons are removed on
# exit, even on failure).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=$here/profiles/outputs
work=$(mktemp -d /tmp/devsim-frr.XXXXXX)
ns_prefix=dsim$$
routers=(r1 r2)

cleanup() {
  local status=$?
  for r in "${routers[@]}"; do
    local run=/var/run/frr/$ns_prefix$r
    if [[ -d $run ]]; then
      for pid in "$run"/*.pid; do [[ -f $pid ]] && kill "$(cat "$pid")" 2>/dev/null || true; done
    fi
    ip netns del "$ns_prefix$r" 2>/dev/null || true
  done
  sleep 1
  for r in "${routers[@]}"; do rm -rf "/var/run/frr/$ns_prefix$r" "/etc/frr/$ns_prefix$r"; done
  rm -f /var/run/frr/ospfd-gr.json
  rm -rf "$work"
}
trap cleanup EXIT

# router index -> loopback, link address, AS number
write_config() {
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
interface lo
 ip address 198.51.100.$idx/32
exit
!
router ospf
 ospf router-id 198.51.100.$idx
 network 192.0.2.0/24 area 0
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

start_router() {
  local name=$1 idx=$2 ns=$ns_prefix$1
  mkdir -p "/var/run/frr/$ns" "/etc/frr/$ns"
  chown frr:frr "/var/run/frr/$ns" "/etc/frr/$ns" "$work"
  chmod 755 "$work"
  write_config "$name" "$idx"
  touch "/etc/frr/$ns/vtysh.conf"
  ip netns exec "$ns" ip link set lo up
  # the daemons start empty and take the configuration through the shell, as an operator's would
  : >"$work/empty.conf"
  for d in zebra staticd ospfd bgpd; do
    in_router "$name" /usr/lib/frr/$d -d -N "$ns" -f "$work/empty.conf" \
      -i "/var/run/frr/$ns/$d.pid" -A 127.0.0.1
  done
  for _ in $(seq 20); do
    [[ -S /var/run/frr/$ns/bgpd.vty && -S /var/run/frr/$ns/zebra.vty ]] && break
    sleep 0.5
  done
  in_router "$name" vtysh -N "$ns" -f "$work/$name.conf" >/dev/null
}

# Runs a program in the router's network namespace with the router's own host name.
in_router() {
  local name=$1
  shift
  ip netns exec "$ns_prefix$name" unshare --uts sh -c 'hostname "$0" && exec "$@"' "$name" "$@"
}

vty() { in_router "$1" vtysh -N "$ns_prefix$1" -c "$2"; }

for r in "${routers[@]}"; do ip netns add "$ns_prefix$r"; done
ip link add eth0 netns "${ns_prefix}r1" type veth peer name eth0 netns "${ns_prefix}r2"
for r in "${routers[@]}"; do ip netns exec "$ns_prefix$r" ip link set eth0 up; done
start_router r1 1
start_router r2 2

for _ in $(seq 60); do
  if vty r1 "show ip ospf neighbor" | grep -q Full &&
    vty r1 "show ip bgp summary" | grep -qE '^192\.0\.2\.2 .* 1 +[0-9]+ N/A'; then
    break
  fi
  sleep 1
done

# settle: counters and timers in the outputs show a lab that has run for a while
sleep 10

capture() { vty r1 "$1" >"$out/$2"; }
# an interactive session as a terminal shows it, for the profile's greeting, prompts and error texts
printf 'terminal length 0\nfoo bar\nshow i\nsh ver\nconfigure terminal\nrouter ospf\nexit\nend\nexit\n' |
  in_router r1 script -qc "vtysh -N ${ns_prefix}r1" /dev/null | head -c 4000 >"$out/frr_vtysh_session.txt"
capture "show version" frr_show_version.txt
capture "show interface brief" frr_show_interface_brief.txt
capture "show ip route" frr_show_ip_route.txt
capture "show ip ospf neighbor" frr_show_ip_ospf_neighbor.txt
capture "show ip bgp summary" frr_show_ip_bgp_summary.txt
capture "show running-config" frr_show_running_config.txt
# a second snapshot of a changing output: the routing table after the peer's network goes away
vty r2 $'configure terminal\nrouter bgp 65002\naddress-family ipv4 unicast\nno network 203.0.113.64/26' >/dev/null
for _ in $(seq 20); do
  vty r1 "show ip route" | grep -q '203.0.113.64' || break
  sleep 1
done
capture "show ip route" frr_show_ip_route_after.txt
echo "captured into $out"
