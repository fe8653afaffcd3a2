#!/usr/bin/env bash
# Smoke test of the FRR lab: brings up a lab with scripts/lab, checks that the routers see each
# other and that the testbed file describes them, then takes it down again (also on failure).
#
#   tests/lab/lab_smoke.sh [--routers 2|3]
#
# Needs root and the packages of scripts/setup; exits 77 (skipped) without them.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
lab=$root/scripts/lab
routers=2
if (($#)); then
  [[ $1 == --routers && $# == 2 ]] || {
    echo "usage: $0 [--routers 2|3]" >&2
    exit 2
  }
  routers=$2
fi

skip() {
  echo "lab_smoke: skipped: $*"
  exit 77
}
(($(id -u) == 0)) || skip "needs root"
command -v vtysh >/dev/null || skip "the frr package is not installed (run scripts/setup)"

dir=$(mktemp -d /tmp/zavik-lab-smoke.XXXXXX)
failures=0
fail() {
  echo "lab_smoke: FAIL: $*" >&2
  failures=$((failures + 1))
}
# shellcheck disable=SC2317 # run by the EXIT trap
finish() {
  "$lab" down --dir "$dir" || fail "scripts/lab down"
  if [[ -n ${stray:-} ]] && kill -0 "$stray" 2>/dev/null; then
    fail "a program in r1's namespace survived down"
    kill "$stray"
  fi
  ip netns list | grep -qE '^r[123]( |$)' && fail "namespaces left after down"
  [[ -e $dir ]] && fail "$dir left after down" && rm -rf "$dir"
  if ((failures)); then
    echo "lab_smoke: $failures failure(s)"
    exit 1
  fi
  echo "lab_smoke: ok"
}
trap finish EXIT

start=$SECONDS
testbed=$("$lab" up --routers "$routers" --dir "$dir") || {
  fail "scripts/lab up"
  exit 1
}
echo "lab_smoke: up in $((SECONDS - start)) s"
[[ $testbed == "$dir/testbed.yaml" && -f $testbed ]] || fail "up printed '$testbed', not the testbed file"

"$lab" status --dir "$dir" >/dev/null || fail "scripts/lab status says the lab is not up"

neighbors=$(ip netns exec r1 nsenter --uts="$dir/r1/uts" vtysh -N r1 -c "show ip ospf neighbor")
grep -q 'Full/' <<<"$neighbors" || fail "r1 has no Full OSPF neighbour: $neighbors"
[[ $(grep -c 'Full/' <<<"$neighbors") == $((routers - 1)) ]] || fail "r1 should have $((routers - 1)) Full neighbours"

# The prompt shows the router's own name, through the testbed's own connection command.
session=$(printf 'terminal length 0\nexit\n' |
  script -qc "ip netns exec r2 nsenter --uts=$dir/r2/uts vtysh -N r2" /dev/null)
grep -q '^r2# ' <<<"${session//$'\r'/}" || fail "vtysh on r2 does not show the prompt 'r2# ': $session"

for ((i = 1; i <= routers; i++)); do
  grep -q "^  r$i:" "$testbed" || fail "the testbed has no device r$i"
  grep -q "^  r$i-host:" "$testbed" || fail "the testbed has no device r$i-host"
done
grep -q 'link: r1-r2, ipv4: 192.0.2.1/26' "$testbed" || fail "the testbed has no link r1-r2"

# A program left running in a router's namespace is stopped by down.
ip netns exec r1 sleep 600 &
stray=$!

"$lab" up --dir "$dir" >/dev/null 2>&1 && fail "a second up in the same directory was accepted"
"$lab" status --dir "$dir" >/dev/null || fail "a refused second up disturbed the running lab"
exit 0
