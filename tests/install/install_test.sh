#!/usr/bin/env bash
# Installs a build into a scratch prefix, runs the installed tool's main job (parse and learn) on
# the simulated lab, builds a project of a user's own against the installed package, and a parser
# and a trigger project made by `zavik create` that the installed tools load as plug-ins.
#
#   install_test.sh BUILD_DIR DEVSIM_DIR SOURCE_DIR CXX_COMPILER
set -euo pipefail
build=$1 devsim_dir=$2 top=$3 cxx=$4
scratch=$(mktemp -d /tmp/zavik-install-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

fail() {
  echo "install test: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/zavik bin/tolvar share/zavik/libs/parser/parsers.json share/zavik/libs/ops/__init__ \
  share/zavik/templates/parser/template.json share/zavik/libs/sdk/zavik_yamls/pts_datafile.yaml \
  include/dyn/value.hpp include/zavik/modules.hpp lib/cmake/zavik/zavikConfig.cmake; do
  [ -e "$prefix/$f" ] || fail "$f was not installed"
done
# The installed programs find their data beside themselves, not in the tree they were built in.
if grep -q -F "$build/share" "$prefix/bin/zavik"; then
  fail "the installed zavik names the build tree's data ($build/share)"
fi

# The create commands render the prefix's templates.
"$prefix/bin/zavik" create parser --help 2>&1 | tr -d '\n' | grep -q -F "$prefix/share/zavik/templates/parser" ||
  fail "zavik create parser does not name the installed templates"

# The main job on the simulated lab (its testbed names profiles relative to the source tree).
cd "$top"
export PATH=$devsim_dir:$PATH
testbed=examples/testbeds/sim.yaml
"$prefix/bin/zavik" parse all --testbed-file "$testbed" --output "$scratch/parse" >"$scratch/parse.log" 2>&1 ||
  fail "zavik parse failed: $(cat "$scratch/parse.log")"
grep -q '"routes"' "$scratch/parse/r1_show-ip-route_parsed.txt" || fail "no parsed routing table of r1"
"$prefix/bin/zavik" learn ospf interface --devices r1 r2 --testbed-file "$testbed" --output "$scratch/learn" >"$scratch/learn.log" 2>&1 ||
  fail "zavik learn failed: $(cat "$scratch/learn.log")"
[ -s "$scratch/learn/ospf_frr_r1_ops.txt" ] || fail "no learned OSPF feature of r1"

# A project of a user's own, built against the package.
cmake -S "$top/tests/install/consumer" -B "$scratch/consumer" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" >"$scratch/consumer.log" 2>&1 || fail "configuring: $(cat "$scratch/consumer.log")"
cmake --build "$scratch/consumer" >>"$scratch/consumer.log" 2>&1 || fail "building: $(cat "$scratch/consumer.log")"
"$scratch/consumer/consumer" | grep -q '"192.0.2.0/24"' || fail "the project's program did not parse its table"

# A parser project made by the installed create command, built against the package as a plug-in,
# parses through the installed zavik that loads it.
cd "$scratch"
"$prefix/bin/zavik" create parser --parser-name "show widget table" --os frr >"$scratch/create.log" 2>&1 ||
  fail "zavik create parser failed: $(cat "$scratch/create.log")"
cmake -S "$scratch/show widget table" -B "$scratch/widget" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" >"$scratch/widget.log" 2>&1 || fail "configuring the parser: $(cat "$scratch/widget.log")"
cmake --build "$scratch/widget" >>"$scratch/widget.log" 2>&1 || fail "building the parser: $(cat "$scratch/widget.log")"
cat >"$scratch/widget.yaml" <<'PROFILE'
hostname: w1
prompts: {enable: "{hostname}# "}
commands:
  any: {"terminal length [0-9]+": ""}
  enable:
    "show widget table": {output: "first line\n\n   second line\n"}
PROFILE
printf 'devices:\n  w1:\n    os: frr\n    connections:\n      cli: {command: [devsim, %s]}\n' "$scratch/widget.yaml" \
  >"$scratch/widget_testbed.yaml"
ZAVIK_PLUGINS="$scratch/widget/show_widget_table.so" "$prefix/bin/zavik" parse "show widget table" \
  --testbed-file "$scratch/widget_testbed.yaml" --output "$scratch/widget_parse" >"$scratch/widget_parse.log" 2>&1 ||
  fail "zavik parse with the plug-in failed: $(cat "$scratch/widget_parse.log")"
grep -q '"second line"' "$scratch/widget_parse/w1_show-widget-table_parsed.txt" ||
  fail "the plug-in's parser did not parse: $(cat "$scratch/widget_parse/w1_show-widget-table_parsed.txt")"
# A trigger project made by the installed create command, built against the package, runs as a
# harness trigger: a trigger datafile names its class, and the installed `tolvar run zavik` on the
# simulated lab, loading the plug-in through ZAVIK_PLUGINS, runs its sections.
"$prefix/bin/zavik" create trigger --trigger-name Flap --action Shut --undo-action NoShut >"$scratch/create.log" 2>&1 ||
  fail "zavik create trigger failed: $(cat "$scratch/create.log")"
cmake -S "$scratch/Flap" -B "$scratch/flap" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" >"$scratch/flap.log" 2>&1 || fail "configuring the trigger: $(cat "$scratch/flap.log")"
cmake --build "$scratch/flap" >>"$scratch/flap.log" 2>&1 || fail "building the trigger: $(cat "$scratch/flap.log")"
cat >"$scratch/flap_trigger.yaml" <<'DATAFILE'
Flap:
  source: {class: triggers.Flap.Flap}
  devices: [r1]
DATAFILE
echo 'devices: {r1: {}}' >"$scratch/flap_mapping.yaml"
cat >"$scratch/flap_subsection.yaml" <<'DATAFILE'
setup: {sections: {connect: {method: zavik.harness.commons.connect}}}
cleanup: {sections: {disconnect: {method: zavik.harness.commons.disconnect}}}
DATAFILE
cd "$top"
ZAVIK_PLUGINS="$scratch/flap/Flap.so" "$prefix/bin/tolvar" run zavik --testbed-file "$testbed" \
  --mapping-datafile "$scratch/flap_mapping.yaml" --subsection-datafile "$scratch/flap_subsection.yaml" \
  --trigger-datafile "$scratch/flap_trigger.yaml" --trigger-uids Flap --runinfo-dir "$scratch/runinfo" \
  >"$scratch/flap_run.log" 2>&1 || fail "the job with the trigger failed: $(cat "$scratch/flap_run.log")"
results=$(cat "$scratch"/runinfo/*/results.txt)
for line in "-- Flap.r1 +PASSED" "-- Shut +PASSED" "-- NoShut +PASSED" "-- common_cleanup +PASSED"; do
  grep -q -E -- "$line" <<<"$results" || fail "no '$line' in the results: $results"
done
for line in "Shut on r1" "NoShut on r1"; do
  grep -q -w "$line" "$scratch"/runinfo/*/TaskLog.txt || fail "the trigger did not log '$line'"
done
echo "install test: installed, ran the main job, built a project, a parser and a trigger plug-in against the package"
