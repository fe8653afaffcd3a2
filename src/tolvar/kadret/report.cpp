/*
 * Turns a tree of ResultNode into printed text, counts and a dict for the JSON report, and holds
 * the logger and clock used for reporting. The text takes two passes: the tree is first flattened
 * into lines, since the verdict column depends on the widest of them, and then written out. The
 * clock is process-wide state that `set_clock` swaps and `now` reads.
 */
#include "tolvar/kadret/report.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "dyn/containers.hpp"
#include "dyn/logging.hpp"

namespace tolvar::kadret {

using dyn::Value;

namespace {

// The verdict column starts here at least, and always two blanks after the longest line.
constexpr std::size_t kMinColumn = 60;

struct Line {
  std::string tree;
  // Borrowed from the tree being formatted, which must stay unchanged while the lines are in use.
  const ResultNode* node;
};

void collect(const ResultNode& node, const std::string& lead, const std::string& branch,
             std::vector<Line>& out) {
  out.push_back({lead + branch + node.label, &node});
  // The root has no branch, so its children start at the left margin. Below a last child the lead
  // grows by blanks, below any other by "|   ", which carries the line down to the next sibling.
  std::string child_lead = lead + (branch.empty() ? "" : branch == "`-- " ? "    " : "|   ");
  for (std::size_t i = 0; i < node.children.size(); ++i)
    collect(node.children[i], child_lead, i + 1 == node.children.size() ? "`-- " : "|-- ", out);
}

// Characters (not bytes) of a UTF-8 text: what a uid takes on screen, near enough.
std::size_t columns(std::string_view text) {
  // Skips UTF-8 continuation bytes (binary 10xxxxxx): "é" is the bytes C3 A9 and counts as one.
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

Clock& clock_in_force() {
  static Clock clock;
  return clock;
}

}  // namespace

std::string format_tree(const ResultNode& root) {
  std::vector<Line> lines;
  collect(root, "", "", lines);
  std::size_t column = kMinColumn;
  // A longest line of 70 characters puts the column at 72; up to 58 it stays at 60. As the column
  // is at least two past every line, the unsigned subtraction below can't wrap around.
  for (const Line& l : lines) column = std::max(column, columns(l.tree) + 2);
  std::string out;
  for (const Line& l : lines) {
    out += l.tree;
    out.append(column - columns(l.tree), ' ');
    out += verdict_text(l.node->result);
    if (!l.node->reason.empty()) out += ": " + first_line(l.node->reason);
    out += '\n';
  }
  return out;
}

std::vector<std::pair<Result::Code, int>> count_results(const std::vector<ResultNode>& nodes) {
  std::vector<std::pair<Result::Code, int>> out;
  // Goes through all the codes, so a verdict that no node has is still listed, with 0, and the
  // order doesn't depend on the nodes.
  for (Result::Code code : Result::kAll) {
    int n = static_cast<int>(
        std::count_if(nodes.begin(), nodes.end(), [&](const ResultNode& r) { return r.result == code; }));
    out.emplace_back(code, n);
  }
  return out;
}

Value to_value(const ResultNode& node) {
  // The keys are made once: a report holds one dict per node of the run.
  static const Value uid("uid"), type("type"), name("name"), result("result"), reason("reason"),
      start("start"), end("end"), traceback("traceback"), children("children");
  // Nine keys when `name` and `traceback` are both present. Those two are left out when they have
  // nothing to add, whereas an empty reason is written as None so that its key is there for every
  // node.
  auto d = dyn::Dict::make(9);
  d->set(uid, Value(node.uid));
  d->set(type, Value(node.type));
  if (node.label != node.uid) d->set(name, Value(node.label));
  d->set(result, Value(std::string(result_of(node.result).as<Result>()->name())));
  d->set(reason, node.reason.empty() ? Value() : Value(node.reason));
  d->set(start, Value(node.start));
  d->set(end, Value(node.end));
  if (!node.traceback.empty()) d->set(traceback, Value(node.traceback));
  auto list = dyn::List::make();
  list->items.reserve(node.children.size());
  for (const ResultNode& c : node.children) list->append(to_value(c));
  d->set(children, Value(list));
  return Value(d);
}

dyn::logging::Logger& engine_log() {
  static dyn::Ref<dyn::logging::Logger> logger = dyn::logging::getLogger("tolvar.kadret");
  return *logger;
}

namespace {

// Depth first, a step before its own substeps: if step 1 failed without a reason and its substep
// 1.1 has one, 1.1 is found before step 2 is looked at. Successful nodes are skipped with
// everything below them. Sections are searched but never returned.
const ResultNode* first_step_with_reason(const ResultNode& node) {
  for (const ResultNode& child : node.children) {
    if (is_success(child.result)) continue;
    if (child.type == "Step" && !child.reason.empty()) return &child;
    if (const ResultNode* found = first_step_with_reason(child)) return found;
  }
  return nullptr;
}

}  // namespace

std::string reason_of(const ResultNode& node) {
  if (!node.reason.empty() || is_success(node.result)) return node.reason;
  const ResultNode* step = first_step_with_reason(node);
  return step ? step->label + ": " + step->reason : std::string();
}

void log_verdict(std::string_view message, dyn::Args args, const std::string& reason) {
  if (reason.empty()) return engine_log().info(message, std::move(args));
  // Passed as an argument instead of being joined to the template, so a percent sign in a reason
  // such as "50% lost" isn't read as a placeholder. It must come last to match the %s appended at
  // the end.
  args.push_back(Value(reason));
  engine_log().info(std::string(message) + "\nReason: %s", std::move(args));
}

double now() {
  // An empty function tests false, which is how a null clock selects the system clock.
  if (const Clock& c = clock_in_force()) return c();
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

Clock set_clock(Clock clock) {
  // Passing the returned clock back in restores the earlier state, also when that was the system
  // clock.
  return std::exchange(clock_in_force(), std::move(clock));
}

}  // namespace tolvar::kadret
