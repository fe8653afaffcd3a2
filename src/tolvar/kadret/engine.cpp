/*
 * Runs a script and its containers and builds the tree of result nodes. `run` pulls containers
 * from discovery and gives each to a ContainerRun, which pulls that container's sections in the
 * same way and hands back a node and a possible goto. Both loops keep a reason for blocking: once
 * it is set, what follows gets a blocked node instead of a run, except cleanup. A stop request is
 * tested first and holds back cleanup too. Verdicts travel upwards, rolled up from the children in
 * `finish`.
 */
#include "tolvar/kadret/engine.hpp"
#include "tolvar/kadret/report.hpp"

#include <map>

#include "dyn/containers.hpp"
#include "dyn/logging.hpp"
#include "dyn/text.hpp"
#include "tolvar/kadret/commons.hpp"
#include "tolvar/kadret/sections.hpp"
#include "tolvar/kadret/testcase.hpp"

namespace tolvar::kadret {

using dyn::Value;

namespace {

std::string verdict_name(Result::Code code) {
  return std::string(result_of(code).as<Result>()->name());
}

// What the log calls a testable: "testcase", "common setup", "section", ...
std::string log_word(const Testable& t) {
  dyn::Class* c = t.cls();
  if (c->is_subclass_of(TestScript::class_object())) return "test script";
  if (c->is_subclass_of(CommonSetup::class_object())) return "common setup";
  if (c->is_subclass_of(CommonCleanup::class_object())) return "common cleanup";
  return "testcase";
}

// A container's verdict: its own (from processors or an error) rolled up with its children's. An
// own "passed" only means nothing went wrong around the children, so it does not count; a
// container without children is skipped.
Result::Code container_verdict(Result::Code own, const std::vector<ResultNode>& children) {
  if (children.empty()) return own == Result::Code::Passed ? Result::Code::Skipped : own;
  // Seeded with a child's own result, not with Passed, so that children which were all skipped are
  // rolled up among themselves.
  Result::Code out = children.front().result;
  for (const ResultNode& c : children) out = rollup(out, c.result);
  return own == Result::Code::Passed ? out : rollup(own, out);
}

// Records the verdict on the object as well as in the node, so both tell the same story. Nothing
// was run, hence one timestamp serves as start and end.
ResultNode blocked_node(Testable& t, const std::string& reason) {
  t.result = Result::Code::Blocked;
  t.reason = Value(reason);
  engine_log().info("%s is blocked: %s", {Value(t.uid()), Value(reason)});
  double at = now();
  return ResultNode{t.uid(), kind_name(t), t.uid(), Result::Code::Blocked, reason, {}, at, at, {}};
}

ResultNode start_node(Testable& t) {
  ResultNode n;
  n.uid = n.label = t.uid();
  n.type = kind_name(t);
  n.start = now();
  return n;
}

// Closes a script or container once its children are in. The stop check comes first because it is
// given the outcome from which the verdict is then computed. An empty reason becomes None on the
// object.
void finish(Testable& t, Outcome& o) {
  end_if_stopped(o);
  o.node.result = container_verdict(o.node.result, o.node.children);
  t.result = o.node.result;
  t.reason = o.node.reason.empty() ? Value() : Value(o.node.reason);
  o.node.end = now();
  log_verdict("The result of %s %s is => %s",
              {Value(log_word(t)), Value(t.uid()), Value(verdict_text(t.result))}, o.node.reason);
  dyn::logging::flush();  // a testcase's verdict is shown and kept as soon as it is known
}

std::vector<std::string> goto_targets(const Value& goto_) {
  std::vector<std::string> out;
  // A lone string is one target, taken whole before the loop below, which expects a collection of
  // targets.
  if (goto_.is_str()) {
    out.push_back(goto_.as_str());
    return out;
  }
  for (const Value& v : dyn::iterate(goto_)) out.push_back(dyn::str(v));
  return out;
}

// A single run of one container. `run` moves the outcome out, so an instance serves for one call;
// it holds references, so the container and the options must outlive it.
class ContainerRun {
 public:
  ContainerRun(TestContainer& c, const RunOptions& options) : c_(c), options_(options) {}

  Outcome run() {
    o_.node = start_node(c_);
    engine_log().info("Starting %s %s", {Value(log_word(c_)), Value(c_.uid())});
    run_guarded(
        c_, Value(), [this] { run_sections(); }, o_);
    finish(c_, o_);
    return std::move(o_);
  }

 private:
  Value discoverer() const {
    dyn::Class* k = c_.cls();
    if (k->is_subclass_of(CommonSetup::class_object())) return options_.discoverers.common_setup;
    if (k->is_subclass_of(CommonCleanup::class_object())) return options_.discoverers.common_cleanup;
    return options_.discoverers.testcase;
  }

  // Whether the container's class defines its own iteration, in place of its kind's: it then
  // hands out sections of other testcases (a container of loaded testcases), not found on itself.
  bool iterates_itself() const {
    // A subclass that merely inherits `__iter__` finds the same object as Testcase does, so a
    // different object means an override. A container that is not a Testcase goes through its
    // discoverer even if it defines `__iter__`.
    dyn::Class* kind = Testcase::class_object();
    if (!c_.cls()->is_subclass_of(kind)) return false;
    return c_.cls()->lookup("__iter__").value_or(Value()).obj() !=
           kind->lookup("__iter__").value_or(Value()).obj();
  }

  void run_sections() {
    DiscoveredObjects sections =
        iterates_itself() ? DiscoveredObjects::of(c_.self()) : DiscoveredObjects(discoverer(), c_.self());
    while (std::optional<Value> obj = sections.next()) {
      auto* s = obj->as<TestItem>();
      if (!s) throw dyn::TypeError("expected a section object from discovery, got: " + dyn::repr(*obj));
      bool cleanup = kind_of(*s) == SectionKind::Cleanup;
      // A reference, so that a reason set after this section's run is seen by its later siblings.
      // Entries of a std::map stay in place when others are added, which keeps it valid.
      std::string& blocked = blocked_for(*s);
      // Asked again before each section, so a stop that arrives during one section takes effect at
      // the next.
      if (std::string stop = stop_reason(); !stop.empty()) {
        o_.node.children.push_back(blocked_node(*s, "not run: " + stop));
        continue;
      }
      if (!blocked.empty() && !cleanup) {
        o_.node.children.push_back(blocked_node(*s, blocked));
        continue;
      }
      Outcome so = run_section(*s);
      // Only the node is moved out; `so.goto_` is still read below.
      o_.node.children.push_back(std::move(so.node));
      const ResultNode& done = o_.node.children.back();
      // A skipped setup blocks as well, since only these two verdicts count as passed.
      bool setup_passed = done.result == Result::Code::Passed || done.result == Result::Code::Passx;
      if (kind_of(*s) == SectionKind::Setup && !setup_passed && blocked.empty())
        blocked = "setup section " + s->uid() + " " + verdict_name(done.result);
      // Comes after the setup test: when a failed setup of this container also asks for a goto,
      // the failure remains the reason shown on later sections.
      if (!so.goto_.is_none()) follow_goto(*s, so.goto_);
    }
  }

  // Why the sections of the testcase that `s` belongs to are blocked: a failed setup blocks the
  // rest of its own testcase, which for a container of loaded testcases is not the container.
  std::string& blocked_for(const TestItem& s) {
    // A reason set for the whole container wins over a parent's own. Otherwise each foreign parent
    // has its entry, created empty at first use: if loaded testcase A fails its setup, A's entry
    // is filled while B's is still empty, so B runs.
    if (!blocked_.empty() || !s.parent() || s.parent().get() == &c_) return blocked_;
    return blocked_by_parent_[s.parent().get()];
  }

  // Either target blocks the rest of this container; `common_cleanup` is also passed up in the
  // outcome, which makes `run` block the containers that follow. Targets take effect in order, so
  // those ahead of an unknown name have been applied when it throws.
  void follow_goto(const TestItem& s, const Value& goto_) {
    for (const std::string& target : goto_targets(goto_)) {
      if (target == "common_cleanup")
        o_.goto_ = dyn::list({Value(target)});
      else if (target != "next_tc")
        throw dyn::ValueError("goto target '" + target + "' of section " + s.uid() +
                              " is not one of 'common_cleanup', 'next_tc'");
      if (blocked_.empty()) blocked_ = "goto " + target + " from " + s.uid();
    }
  }

  TestContainer& c_;
  const RunOptions& options_;
  Outcome o_;
  std::string blocked_;  // why the sections not yet run are blocked; empty while they run
  std::map<const Testable*, std::string> blocked_by_parent_;
};

}  // namespace

std::string kind_name(const Testable& t) {
  dyn::Class* c = t.cls();
  // The first match wins, so a script's own subclass is reported under its built-in kind and not
  // under its class name.
  for (dyn::Class* kind :
       {TestScript::class_object(), CommonSetup::class_object(), CommonCleanup::class_object(),
        Testcase::class_object(), SetupSection::class_object(), TestSection::class_object(),
        CleanupSection::class_object(), Subsection::class_object()})
    if (c->is_subclass_of(kind)) return kind->name();
  return c->name();
}

ResultNode run(TestScript& script, const RunOptions& options) {
  Outcome o;
  o.node = start_node(script);
  // Needs a name: a temporary would be destroyed at the end of this statement, before any
  // container runs.
  ScopedInternal running(script.parameters(), Value("testscript"), script.self());
  engine_log().info("Starting test script %s", {Value(script.uid())});
  std::string blocked;
  run_guarded(
      script, Value(),
      [&] {
        // Made inside the guarded body, so an error in creating the discoverer is met by the same
        // guard as one raised while pulling.
        DiscoveredObjects objects(options.discoverers.script, script.self());
        while (std::optional<Value> obj = objects.next()) {
          auto* c = obj->as<TestContainer>();
          if (!c)
            throw dyn::TypeError("expected a testcase or common section from discovery, got: " +
                                 dyn::repr(*obj));
          bool cleanup = c->cls()->is_subclass_of(CommonCleanup::class_object());
          if (std::string stop = stop_reason(); !stop.empty()) {
            o.node.children.push_back(blocked_node(*c, "not run: " + stop));
            continue;
          }
          if (!blocked.empty() && !cleanup) {
            o.node.children.push_back(blocked_node(*c, blocked));
            continue;
          }
          Outcome co = ContainerRun(*c, options).run();
          o.node.children.push_back(std::move(co.node));
          Result::Code verdict = o.node.children.back().result;
          if (blocked.empty() && c->cls()->is_subclass_of(CommonSetup::class_object()) &&
              !is_success(verdict))
            blocked = "common setup " + verdict_name(verdict);
          // No test of the target is needed, since follow_goto passes up `common_cleanup` alone. A
          // failed common setup has already set its reason and keeps it.
          if (blocked.empty() && !co.goto_.is_none()) blocked = "goto common_cleanup from " + c->uid();
        }
      },
      o);
  finish(script, o);
  // A member of a local is not moved implicitly; without the move the whole result tree would be
  // copied.
  return std::move(o.node);
}

}  // namespace tolvar::kadret
