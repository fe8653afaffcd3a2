// Running a test script: the engine proper.
//
// Contract
// - `run(script)` runs the script's containers in the order its discoverer hands them out
//   (discovery.hpp), each container's sections in the order the container's discoverer hands them
//   out (a testcase class that defines its own `__iter__` hands out what that yields instead),
//   and returns the results tree (report.hpp). Every testable gets its verdict, rolled up by
//   the rule of result.hpp, and keeps it as `result`/`reason`.
// - Flow:
//   - a setup section that does not pass (passed or passx; a skipped setup counts as not passing)
//     blocks the rest of its testcase's sections but the cleanup sections, which always run (in a
//     container that hands out sections of other testcases, the rest of that section's testcase);
//   - a common setup that ends failed, errored, aborted or blocked blocks every testcase; the common
//     cleanup still runs (a common setup without subsections is skipped and blocks nothing);
//   - `goto=['next_tc']` from a section blocks the rest of its container but the cleanup sections;
//     the run goes on with the next testcase;
//   - `goto=['common_cleanup']` does the same, then blocks every testcase after it, so the run goes
//     on with the common cleanup; another goto target is an error of the container;
//   - a blocked testable does not run: its node shows "blocked" and why.
// - Errors: an ordinary error in a section makes it errored (reason "Kind: text", traceback in the
//   log and the node); one in discovery or in a container's processors makes the container errored,
//   keeping what ran before it. Nothing but an interrupt or SystemExit leaves `run`.
// - A request to stop the process (SIGINT or SIGTERM under dyn::children::StopRequests) ends the
//   run early without leaving it: the testables running at that moment end aborted, those not
//   started are blocked ("not run: interrupted by SIGINT"), cleanups included, and `run` returns
//   the tree of what ran (sections.hpp, `stop_reason`).
// - The script's `parameters.internal` holds `testscript`; the runner's parameters (`testbed`, ...)
//   are the script's own parameters, given when it was made.
// - Log lines go to the logger "tolvar.kadret": the start and the verdict of every testable and step,
//   the verdict followed by its reason on lines of its own when there is one.
#pragma once

#include "tolvar/kadret/discovery.hpp"
#include "tolvar/kadret/report.hpp"
#include "tolvar/kadret/script.hpp"

namespace tolvar::kadret {

struct RunOptions {
  Discoverers discoverers;
};

ResultNode run(TestScript& script, const RunOptions& options = {});

// The class name the reports use for a testable: its engine kind ("Testcase", "SetupSection",
// ...), not the run-time class a script made from it.
std::string kind_name(const Testable& t);

}  // namespace tolvar::kadret
