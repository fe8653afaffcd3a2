// The standalone runner (module `zavik.harness.standalone`): an ordinary test script runs the
// library's triggers and verifications without a harness job, as testcases of its own or as steps
// of a running section.
//
//   // A testcase class of the script: the container runs V, T1, V, T2, V (or `order`).
//   script.testcase("flap", standalone::zavik_standalone_class())
//       .attribute("triggers", dyn::list({"T1", "T2"}))
//       .attribute("verifications", dyn::list({"V"}))
//       .attribute("uut", Value("r1"));
//   // Inside a running section: each test name's testcases run as steps of the section.
//   standalone::run_zavik_sdk(c.self_value(), c["steps"], dyn::list({"V", "T1"}), Value("r1"));
//
// Contract
// - Datafile options. The trigger and verification datafiles come from the script's own command
//   line (the process's argument list, cmdline/argv.hpp): "-trigger_datafile FILE" and
//   "-verification_datafile FILE" in the legacy style, "--trigger-datafile FILE" and
//   "--verification-datafile FILE" otherwise. The style is the module attribute `LEGACY_CLI`, set
//   when the module is loaded: true when TOLVAR_CLI_STYLE is unset or exactly "legacy". A value
//   is the next word (unless it starts with '-') or follows '=' ("--trigger-datafile=t.yaml");
//   option names are never abbreviated. `CmdArgs.get_argument()` takes the options off the
//   argument list, keeping every other word in its order, and returns the pair of values: a path,
//   None for an option without a value, or an empty dict for an absent option. A value found once
//   is kept for the process: a later parse only replaces an option that it finds again.
//   "-h"/"--help" prints the options and ends the process (SystemExit(0)).
// - Preparation (`Standalone._new_check_datafile(cls, parent)`): takes the options, checks that the
//   script has a testbed ("Zavik Verification requires a Testbed"), converts it to the object
//   model, checks that the device `cls.uut` (default "uut") is in it ("Device '{u}' does not
//   exists"), loads the datafiles onto the script when it has none (`TestScript.load_zavik_datafiles`),
//   connects the device when it is not connected, and adds the abstraction lookup of the device as
//   the script's parameter `abstract` when there is none.
// - Loading. `_load_trigger(name, params=None)` and `_load_verification(name, params=None)` of the
//   container turn one datafile entry into testcases: one per device of its `devices` list and
//   repeat of its `count`, uids "{name}.{device}" and "{name}.{device}.{n}" when the count is above
//   1 ("'{n}' is not a valid trigger" / "... verification" for a name that the datafile lacks).
//   Each device's testcases take their parameters from the entry with that device's
//   `devices_attributes` laid over it (looked up by device name), then the wrapped class's
//   same-named attributes, its `custom_arguments[name]`, then `params`; `uut` is that device. Each
//   testcase has parameters of its own. A trigger's class comes from the entry's `source` for the
//   device; a verification runs as a `TestcaseVerificationOps` whose `child` is `Template`, which
//   resolves the entry's `source` when it runs (harness/base.hpp).
// - The container (`ZavikStandalones`, a testcase): iterating it loads every trigger and
//   verification anew and hands out their sections (uids "{testcase}_{section}.{position}"), in the
//   default order V, T1, V, T2, ..., V (verifications around each trigger) or in `order`, whose
//   items are trigger, verification or local section names ("No idea what is '{i}" for another).
//   Before each section it is handed out, the container's parameters go to its testcase, and the
//   first section of each testcase with a `timeout` parameter gets a fresh Timeout of the same
//   length and interval. A script's testcase class derived from `ZavikStandalone` becomes such a
//   container when the engine creates it (after the preparation; "Need to provided 'triggers' or
//   'verifications'" when the class names neither); the class's own sections run only where
//   `order` names them.
// - `run_zavik_sdk(section, steps, tests, uut="uut", parameters=None)`: prepares as above, then
//   runs each test name (a trigger first, else a verification; "Cannot find '{t}'" for neither) as
//   one step per loaded testcase, opened with `continue_`: the testcase's sections run inside the
//   step, their steps nest under it, and a section that raises or ends failed, errored, aborted or
//   blocked is logged and fails the step with the list of those failures; the next section, the
//   next testcase and the next name run all the same.
#pragma once

#include <utility>

#include "dyn/value.hpp"

namespace dyn {
class Class;
class Module;
}  // namespace dyn

namespace zavik::harness::standalone {

// Whether the environment selects the legacy option style, as the module reads it when loaded.
bool legacy_cli_style();

// `CmdArgs.get_argument()`: (trigger datafile value, verification datafile value).
std::pair<dyn::Value, dyn::Value> get_argument();

dyn::Class* standalone_class();
dyn::Class* standalones_class();
dyn::Class* zavik_standalone_class();
dyn::Class* cmdargs_class();

// `Standalone._new_check_datafile(cls, parent)`.
void new_check_datafile(const dyn::Value& cls, const dyn::Value& parent);

// `standalone.run_zavik_sdk(section, steps, tests, uut='uut', parameters=None)`.
void run_zavik_sdk(const dyn::Value& section, const dyn::Value& steps, const dyn::Value& tests,
                   const dyn::Value& uut = dyn::Value("uut"), const dyn::Value& parameters = dyn::None);

// Fills the module `zavik.harness.standalone`.
void init_standalone_module(dyn::Module& m);

}  // namespace zavik::harness::standalone
