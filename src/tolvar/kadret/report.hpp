// The results of a run as a tree of (uid, result, reason) nodes, and its text form.
//
// Contract
// - One node per testable that the engine met: the script, its containers, their sections and the
//   steps inside them, in run order. A testable that did not run (blocked by a goto or a failed
//   setup) has a node with its verdict and the reason, and no children.
// - `format_tree` gives the results tree as printed at the end of a run and written to the run
//   directory: one line per node, the tree drawn with "|-- ", "`-- " and "|   ", then the verdict in
//   capitals in a column of its own, then ": " and the first line of the reason when there is one.
//   Steps show as "Step {n}: {name}". Times and tracebacks are not part of the tree text (the JSON
//   report carries them).
// - Times are read from one process-wide clock (seconds since the epoch), replaceable for tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dyn/value.hpp"
#include "tolvar/kadret/result.hpp"

namespace dyn::logging {
class Logger;
}

namespace tolvar::kadret {

struct ResultNode {
  std::string uid;
  std::string type;   // the testable's class name ("Testcase", "SetupSection", "Step", ...)
  std::string label;  // as the tree shows it: the uid, or "Step 1.2: name"
  Result::Code result = Result::Code::Passed;
  std::string reason;
  std::string traceback;  // of the error behind an errored verdict, or empty
  double start = 0, end = 0;
  std::vector<ResultNode> children;
};

std::string format_tree(const ResultNode& root);

// The number of nodes per verdict among the given nodes (not their children).
std::vector<std::pair<Result::Code, int>> count_results(const std::vector<ResultNode>& nodes);

// The node as a dict for the JSON report: uid, type, result, reason, start, end, children, and
// traceback when there is one.
dyn::Value to_value(const ResultNode& node);

// The engine's logger, "tolvar.kadret".
dyn::logging::Logger& engine_log();

// Why `node` ended as it did: its own reason; without one, for a verdict other than passed, passx
// or skipped, the first of its steps (at any depth) that has one, as "Step 1.2: name: reason".
// Empty when nothing says.
std::string reason_of(const ResultNode& node);

// Logs a verdict at info level on the engine's logger: `message`, a %-template filled from `args`,
// then "Reason: " and `reason` on lines of their own when there is a reason.
void log_verdict(std::string_view message, dyn::Args args, const std::string& reason);

// Seconds since the epoch, from the clock in force.
double now();
// Replaces the clock (null puts the system clock back); returns the one in force before.
using Clock = std::function<double()>;
Clock set_clock(Clock clock);

}  // namespace tolvar::kadret
