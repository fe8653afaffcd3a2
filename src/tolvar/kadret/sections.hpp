// Sections: the runnable parts of containers. A testcase runs setup, test and cleanup sections;
// the common setup and cleanup run subsections.
//
// Contract
// - A section kind is a class (`SetupSection`, `TestSection`, `CleanupSection`, `Subsection`,
//   or a subclass). Marking a step function with a kind records it as the function's
//   `__testcls__` attribute (`setup(f)`, `test(f)`, `cleanup(f)`, `subsection(f)`); discovery then
//   finds the marked functions of a container class and makes each a section object by calling its
//   `__testcls__` (discovery.hpp).
// - A section object is made as `Kind(function, uid=None, parameters=None, parent=None)`:
//   `function` is the callable it runs (a step function bound to its container, so the step's
//   `self` is the container); the uid defaults to the function's `uid` attribute, else its name;
//   the parameters are the function's `parameters` attribute (a mapping), then the given ones, both
//   copied into the section's own entries, chained to the parent's; the source is the function's
//   `source` attribute, else a record made from it.
// - Running a section (`run_section`, or calling the section object) calls its function with the
//   arguments its parameters name: `testscript`, `section` and `steps` from the engine
//   (`parameters.internal`), any other name from the section's chained parameters (section, then
//   container, then script; `testbed` is None when none of them has one), a `**kwargs` parameter with
//   everything; a parameter found nowhere takes its default, and one without a default makes the call fail
//   (the section is errored).
// - The verdict: what a result operation raised, else passed, rolled up with the steps'; an
//   ordinary error is "errored" with the error's "Kind: text" as reason and its traceback in the
//   log and the result node. Processors run around it (processors.hpp).
#pragma once

#include <functional>
#include <string>

#include "tolvar/kadret/base.hpp"
#include "tolvar/kadret/report.hpp"

namespace dyn {
class Module;
}

namespace tolvar::kadret {

class SetupSection : public TestItem {
  DYN_CLASS_DECL
};
class TestSection : public TestItem {
  DYN_CLASS_DECL
};
class CleanupSection : public TestItem {
  DYN_CLASS_DECL
};
class Subsection : public TestItem {
  DYN_CLASS_DECL
};

enum class SectionKind { Setup, Test, Cleanup, Subsection };
SectionKind kind_of(const TestItem& section);

// Records `kind` as the `__testcls__` of `function`; returns the function.
dyn::Value mark_section(const dyn::Value& function, dyn::Class* kind);

// How a testable ended: its verdict, the reason, the traceback of the error behind it, and where
// the run is to go on (a goto list, or None).
struct Outcome {
  ResultNode node;
  dyn::Value goto_;
};

// Runs a section object as the engine does and records its verdict on it.
Outcome run_section(TestItem& section);

// Calls `callable` with the arguments its parameters name, filled from `where`'s parameters as a
// section's are; the `leading` values go first, by position (a processor's testable and error).
dyn::Value call_by_name(const dyn::Value& callable, Testable& where, dyn::Args leading = {});

// Runs `body` as the work of testable `t` between its processors (the record of `t`, else of
// `fallback`, a section's function). Fills the outcome's verdict, reason, traceback and goto from
// how the body and the processors ended; errors other than result operations become "errored".
// The verdict is the testable's own; the caller rolls up its children.
void run_guarded(Testable& t, const dyn::Value& fallback, const std::function<void()>& body,
                 Outcome& outcome);

// Why the run stops early: "interrupted by SIGINT" (or SIGTERM) once the process has been asked to
// stop (dyn/children.hpp); empty while the run goes on. From then on the section that was running
// ends aborted with this reason, whatever it was doing, and every testable not started yet is
// blocked, cleanups included: nothing more runs. A KeyboardInterrupt raised by such a request ends
// the section, not the run; any other leaves the run as before.
std::string stop_reason();
// Ends `outcome` aborted, with the stop reason, when the process has been asked to stop.
void end_if_stopped(Outcome& outcome);

// Fills the module `tolvar.kadret.sections`.
void init_sections_module(dyn::Module& m);

}  // namespace tolvar::kadret
