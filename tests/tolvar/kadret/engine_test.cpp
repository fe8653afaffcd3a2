// The test-script engine running real scripts: C++ test scripts registered in the module catalog
// for these tests, each run through the engine and shown by its whole results tree.
#include "tolvar/kadret/engine.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "dyn/children.hpp"
#include "dyn/containers.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/kadret/builder.hpp"
#include "tolvar/kadret/commons.hpp"
#include "tolvar/kadret/processors.hpp"
#include "tolvar/kadret/sections.hpp"
#include "tolvar/kadret/steps.hpp"
#include "tolvar/kadret/testcase.hpp"
#include "tolvar/modules.hpp"

namespace {

using dyn::Value;
using namespace tolvar::kadret;

// What the scripts' steps did, in order.
std::vector<std::string>& trace() {
  // A static inside the function gives the script bodies and the checks one shared list. It
  // outlives a single test, so it has to be emptied before each one.
  static std::vector<std::string> t;
  return t;
}

// Makes a body that records its text and returns without a verdict, which the engine counts as
// passed. The text is captured by value because the body runs after this helper has returned.
StepBody note(std::string what) {
  return [what](Call&) { trace().push_back(what); };
}

// Records the text before giving the verdict: a verdict ends the body at once, so a line after
// failed() would not run.
StepBody fail(std::string what, std::string reason) {
  return [what, reason](Call& c) {
    trace().push_back(what);
    c.self().failed(Value(reason));
  };
}

// Runs scripts for the tests below. The package names are registered once for the suite, while the
// script modules under them are registered by the single tests and forgotten after each one, so
// that no script is left for the next test.
class Engine : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    tolvar::register_modules();
    dyn::register_module({"tests", true, nullptr});
    dyn::register_module({"tests.kadret", true, nullptr});
  }
  void SetUp() override { trace().clear(); }
  // The prefix ends in a dot, so it names the scripts below the package and not the package, which
  // is registered only once for the suite.
  void TearDown() override { dyn::forget_modules("tests.kadret."); }

  // Registers the script `tests.kadret.{name}`, built by `build`, and runs it.
  ResultNode run_script(const std::string& name, std::function<void(ScriptBuilder&)> build,
                        const Value& parameters = dyn::None, const RunOptions& options = {}) {
    std::string module = "tests.kadret." + name;
    // The registered initializer keeps its own copy of build, so it does not depend on a parameter
    // of this function.
    dyn::register_module({module, false, [build](dyn::Module& m) {
                            ScriptBuilder script(m);
                            build(script);
                          }});
    auto script = TestScript::make(module, parameters);
    return run(*script, options);
  }
};

// A failed test does not stop its testcase: tc_one.third and the cleanup tidy still run after
// tc_one.second. A container takes the most severe verdict found below it, so tc_one is FAILED,
// tc_two is PASSX over a skipped section, and the script is FAILED.
TEST_F(Engine, RunsSectionsInOrderAndRollsUpTheirResults) {
  ResultNode tree = run_script("order", [](ScriptBuilder& s) {
    s.common_setup()
        .subsection("connect", {}, note("connect"))
        .subsection("configure", {}, note("configure"));
    s.testcase("tc_one")
        .setup("prepare", {}, note("tc_one.prepare"))
        .test("first", {}, note("tc_one.first"))
        .test("second", {}, fail("tc_one.second", "value was 3"))
        .test("third", {}, note("tc_one.third"))
        .cleanup("tidy", {}, note("tc_one.tidy"));
    s.testcase("tc_two")
        .test("expected", {},
              [](Call& c) {
                trace().push_back("tc_two.expected");
                c.self().passx(Value("known bug"));
              })
        .test("not_here", {}, [](Call& c) { c.self().skipped(Value("no device")); });
    // A testcase without sections is still listed. It ends as SKIPPED and not as PASSED, and since
    // skipped is the mildest verdict it does not change the script's result.
    s.testcase("tc_empty");
    s.common_cleanup().subsection("disconnect", {}, note("disconnect"));
  });
  EXPECT_EQ(trace(), (std::vector<std::string>{"connect", "configure", "tc_one.prepare", "tc_one.first",
                                               "tc_one.second", "tc_one.third", "tc_one.tidy",
                                               "tc_two.expected", "disconnect"}));
  // The verdict starts after 60 characters at each depth, the indentation being taken out of the
  // padding. A reason is shown where the verdict was given; a verdict rolled up from the sections,
  // such as that of tc_one, has none.
  EXPECT_EQ(format_tree(tree),
            "tests.kadret.order                                          FAILED\n"
            "|-- common_setup                                            PASSED\n"
            "|   |-- connect                                             PASSED\n"
            "|   `-- configure                                           PASSED\n"
            "|-- tc_one                                                  FAILED\n"
            "|   |-- prepare                                             PASSED\n"
            "|   |-- first                                               PASSED\n"
            "|   |-- second                                              FAILED: value was 3\n"
            "|   |-- third                                               PASSED\n"
            "|   `-- tidy                                                PASSED\n"
            "|-- tc_two                                                  PASSX\n"
            "|   |-- expected                                            PASSX: known bug\n"
            "|   `-- not_here                                            SKIPPED: no device\n"
            "|-- tc_empty                                                SKIPPED\n"
            "`-- common_cleanup                                          PASSED\n"
            "    `-- disconnect                                          PASSED\n");
  // The text of the tree does not show the kind of a node, so a few are checked apart. Child 1 is
  // tc_one and child 4 is common_cleanup, because tc_empty has a node too.
  EXPECT_EQ(tree.children[1].type, "Testcase");
  EXPECT_EQ(tree.children[1].children[0].type, "SetupSection");
  EXPECT_EQ(tree.children[4].children[0].type, "Subsection");
}

// Tries the 49 ordered pairs of the seven codes, so the result may not depend on which argument
// comes first. Passx with Skipped, for example, gives Passx either way.
TEST(Rollup, TheMostSevereVerdictWins) {
  // skipped < passed < passx < blocked < failed < aborted < errored
  using C = Result::Code;
  const std::vector<C> order = {C::Skipped, C::Passed,  C::Passx,  C::Blocked,
                                C::Failed,  C::Aborted, C::Errored};
  for (std::size_t i = 0; i < order.size(); ++i)
    for (std::size_t j = 0; j < order.size(); ++j) {
      EXPECT_EQ(rollup(order[i], order[j]), order[std::max(i, j)]) << i << " " << j;
    }
  // The three mildest codes count as success, and Blocked is the first one that does not.
  for (C code : order)
    EXPECT_EQ(is_success(code), code == C::Passed || code == C::Passx || code == C::Skipped);
}

// A goto to common_cleanup blocks the tests that are left in tc_one and the whole of tc_two.
// Cleanups are exempt: tidy of the same testcase runs, and then the common cleanup.
TEST_F(Engine, GotoCommonCleanupBlocksTheRestButCleanups) {
  ResultNode tree = run_script("goto_cleanup", [](ScriptBuilder& s) {
    s.common_setup().subsection("connect", {}, note("connect"));
    s.testcase("tc_one")
        .test("breaks", {},
              [](Call& c) {
                trace().push_back("breaks");
                // The list in the third argument names where the run goes on. The verdict itself
                // is still FAILED with the reason given first.
                c.self().failed(Value("device lost"), dyn::None, dyn::list({"common_cleanup"}));
              })
        .test("after", {}, note("after"))
        .cleanup("tidy", {}, note("tidy"));
    s.testcase("tc_two").test("never", {}, note("never"));
    s.common_cleanup().subsection("disconnect", {}, note("disconnect"));
  });
  EXPECT_EQ(trace(), (std::vector<std::string>{"connect", "breaks", "tidy", "disconnect"}));
  // The reason for a block names the origin at the same level: the test after is blocked by the
  // section breaks, but tc_two by the testcase tc_one. A testcase blocked as a whole has no lines
  // for its sections.
  EXPECT_EQ(
      format_tree(tree),
      "tests.kadret.goto_cleanup                                   FAILED\n"
      "|-- common_setup                                            PASSED\n"
      "|   `-- connect                                             PASSED\n"
      "|-- tc_one                                                  FAILED\n"
      "|   |-- breaks                                              FAILED: device lost\n"
      "|   |-- after                                               BLOCKED: goto common_cleanup from breaks\n"
      "|   `-- tidy                                                PASSED\n"
      "|-- tc_two                                                  BLOCKED: goto common_cleanup from tc_one\n"
      "`-- common_cleanup                                          PASSED\n"
      "    `-- disconnect                                          PASSED\n");
}

// Three testcases lose the rest of their tests in different ways, by a goto next_tc, by a failed
// setup and by a skipped setup. None of this carries over to the testcase that follows, so tc_four
// runs normally.
TEST_F(Engine, GotoNextTestcaseAndFailedSetups) {
  ResultNode tree = run_script("goto_next", [](ScriptBuilder& s) {
    s.testcase("tc_one")
        .test("stops", {},
              [](Call& c) { c.self().errored(Value("no route"), dyn::None, dyn::list({"next_tc"})); })
        .test("after", {}, note("after"));
    s.testcase("tc_two")
        .setup("prepare", {}, fail("prepare", "no link"))
        .test("needs_link", {}, note("needs_link"))
        .cleanup("tidy", {}, note("tidy"));
    // A skipped setup blocks the tests just as a failed one does. The testcase then counts as
    // BLOCKED, because blocked outranks skipped in the rollup.
    s.testcase("tc_three").setup("prepare", {}, [](Call& c) { c.self().skipped(); }).test("t", {}, note("t"));
    s.testcase("tc_four").test("runs", {}, note("runs"));
  });
  // tidy is in the trace although the setup of its testcase failed, so a cleanup does not depend
  // on the setup. The bodies of stops and of the skipped setup record nothing, which is why they
  // are absent.
  EXPECT_EQ(trace(), (std::vector<std::string>{"prepare", "tidy", "runs"}));
  EXPECT_EQ(
      format_tree(tree),
      "tests.kadret.goto_next                                      ERRORED\n"
      "|-- tc_one                                                  ERRORED\n"
      "|   |-- stops                                               ERRORED: no route\n"
      "|   `-- after                                               BLOCKED: goto next_tc from stops\n"
      "|-- tc_two                                                  FAILED\n"
      "|   |-- prepare                                             FAILED: no link\n"
      "|   |-- needs_link                                          BLOCKED: setup section prepare failed\n"
      "|   `-- tidy                                                PASSED\n"
      "|-- tc_three                                                BLOCKED\n"
      "|   |-- prepare                                             SKIPPED\n"
      "|   `-- t                                                   BLOCKED: setup section prepare skipped\n"
      "`-- tc_four                                                 PASSED\n"
      "    `-- runs                                                PASSED\n");
}

// A failure in the common setup does not stop the setup itself: load still runs after connect has
// failed. It blocks the testcase as a whole, without lines for its sections, while the common
// cleanup runs as usual.
TEST_F(Engine, AFailedCommonSetupBlocksTheTestcases) {
  ResultNode tree = run_script("setup_fails", [](ScriptBuilder& s) {
    s.common_setup()
        .subsection("connect", {}, fail("connect", "unreachable"))
        .subsection("load", {}, note("load"));
    s.testcase("tc_one").test("t", {}, note("t"));
    s.common_cleanup().subsection("disconnect", {}, note("disconnect"));
  });
  EXPECT_EQ(trace(), (std::vector<std::string>{"connect", "load", "disconnect"}));
  EXPECT_EQ(format_tree(tree),
            "tests.kadret.setup_fails                                    FAILED\n"
            "|-- common_setup                                            FAILED\n"
            "|   |-- connect                                             FAILED: unreachable\n"
            "|   `-- load                                                PASSED\n"
            "|-- tc_one                                                  BLOCKED: common setup failed\n"
            "`-- common_cleanup                                          PASSED\n"
            "    `-- disconnect                                          PASSED\n");
}

// An error that leaves a body makes only that section ERRORED, with the error's type and text as
// the reason, and the next section runs. The traceback is kept on the node and also written to the
// log.
TEST_F(Engine, UncaughtErrorsAreErroredWithTheirTraceback) {
  // Stands before the run so that the records written during the run are captured.
  dyn::logging::CaptureLogs logs("tolvar.kadret");
  ResultNode tree = run_script("errors", [](ScriptBuilder& s) {
    s.testcase("tc_one")
        .test("raises", {},
              [](Call&) {
                dyn::ValueError error("bad vlan 4096");
                // The temporary KeyError is gone at the end of this statement, so the cause must
                // be a copy of its own.
                error.cause = dyn::KeyError(Value("vlan")).clone();
                throw error;
              })
        .test("next", {}, note("next"))
        .test("missing_argument", {"nowhere"}, note("missing_argument"));
  });
  // missing_argument is not in the trace. No value is found for nowhere, so the error arises while
  // the arguments are filled and the body is not entered.
  EXPECT_EQ(trace(), (std::vector<std::string>{"next"}));
  EXPECT_EQ(format_tree(tree),
            "tests.kadret.errors                                         ERRORED\n"
            "`-- tc_one                                                  ERRORED\n"
            "    |-- raises                                              ERRORED: ValueError: bad vlan 4096\n"
            "    |-- next                                                PASSED\n"
            "    `-- missing_argument                                    ERRORED: TypeError: "
            "tc_one.missing_argument() missing 1 required positional argument: 'nowhere'\n");
  const ResultNode& raised = tree.children[0].children[0];
  // The cause is printed first and the error that was thrown comes last, with the sentence for a
  // direct cause between them.
  EXPECT_EQ(
      raised.traceback,
      "Traceback (most recent call last):\nKeyError: 'vlan'\n\nThe above exception was the direct cause of "
      "the following exception:\n\nTraceback (most recent call last):\nValueError: bad vlan 4096\n");
  std::string log;
  // The level is put in front of the message, because the caught error is expected at ERROR and
  // the section's result at INFO.
  for (const auto& r : logs.records()) log += r.levelname + " " + r.message + "\n";
  EXPECT_NE(log.find("ERROR Caught an exception while executing raises:\nTraceback (most recent call last):"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("INFO The result of section raises is => ERRORED"), std::string::npos) << log;
}

// The log repeats the verdict of a section or step with its reason on the next line, and a reason
// of several lines is kept whole. A section ended by a failed step takes over that step's number,
// name and reason, as in "Step 2: mtu of eth1: mtu 9000, expected 1500".
TEST_F(Engine, VerdictsAreLoggedWithTheirReasons) {
  dyn::logging::CaptureLogs logs("tolvar.kadret");
  run_script("reasons", [](ScriptBuilder& s) {
    s.testcase("tc_one")
        .test("plain", {}, fail("plain", "value was 3\nexpected 4"))
        .test("by_step", {"steps"},
              [](Call& c) {
                c.steps().start("reach", [](Step&) {});
                c.steps().start("mtu of eth1",
                                [](Step& step) { step.failed(Value("mtu 9000, expected 1500")); });
              })
        .test("fine", {}, note("fine"));
  });
  std::string log;
  for (const auto& r : logs.records()) log += r.message + "\n";
  // The messages are joined with newlines, so a fragment that spans two of them also shows that
  // nothing was logged in between. "STEP 1: reach has PASSED" must be followed directly by the
  // start of step 2, and the passed section fine by the result of its testcase, without a line for
  // a reason.
  for (const char* expected :
       {"The result of section plain is => FAILED\nReason: value was 3\nexpected 4\n",
        "STEP 2: mtu of eth1 has FAILED\nReason: mtu 9000, expected 1500\n",
        "The result of section by_step is => FAILED\nReason: Step 2: mtu of eth1: mtu "
        "9000, expected 1500\n",
        "STEP 1: reach has PASSED\nStarting STEP 2",
        "The result of section fine is => PASSED\nThe result of testcase tc_one is => FAILED\n"})
    EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
}

// A stop request ends the run for good. What ran before keeps its result, the interrupted section
// is ABORTED, and the rest is BLOCKED, cleanups included; after a goto, by contrast, the cleanups
// still run.
TEST_F(Engine, ARequestToStopEndsTheRunWithWhatRan) {
  // A section that asks the process to stop as a SIGINT would, then goes on as it pleases.
  auto interrupting = [](std::function<void(Call&)> then) {
    return [then](Call& c) {
      ::raise(SIGINT);
      // raise returns only after the signal handler has run, so the request is already in place
      // when the rest of the body starts.
      then(c);
    };
  };
  struct Case {
    const char* name;
    StepBody body;
    std::vector<std::string> trace;
    const char* section_lines;
  };
  // In the first case the body runs to its end and its section is ABORTED all the same. In the
  // second the sleep gives way to the pending request, which ends the step and then the section,
  // so the text "not reached" is missing from the trace.
  for (const Case& c : std::vector<Case>{
           {"finishes",
            interrupting([](Call&) { trace().push_back("finished"); }),
            {"connect", "prepare", "finished"},
            "|   |-- interrupted                                         ABORTED: interrupted by SIGINT\n"},
           {"waits",
            interrupting([](Call& call) {
              call.steps().start("wait", [](Step&) { dyn::children::sleep(300); });
              trace().push_back("not reached");
            }),
            {"connect", "prepare"},
            "|   |-- interrupted                                         ABORTED: interrupted by SIGINT\n"
            "|   |   `-- Step 1: wait                                    ABORTED: interrupted by SIGINT\n"},
       }) {
    // The fixture clears the trace once for the whole test, so the second case has to do it
    // itself.
    trace().clear();
    ResultNode tree;
    {
      // The guard has to be alive while the script raises SIGINT, since it turns the signal into a
      // request; without it the signal's default action would end the test process. Its block
      // closes after the run, so the later check of stop_requested finds nothing pending.
      dyn::children::StopRequests requests;
      tree = run_script(c.name, [&](ScriptBuilder& s) {
        s.common_setup().subsection("connect", {}, note("connect"));
        s.testcase("tc_one")
            .setup("prepare", {}, note("prepare"))
            .test("interrupted", {"steps"}, c.body)
            .test("after", {}, note("after"))
            .cleanup("tidy", {}, note("tidy"));
        s.testcase("tc_two").test("t", {}, note("tc_two"));
        s.common_cleanup().subsection("disconnect", {}, note("disconnect"));
      });
    }
    EXPECT_EQ(trace(), c.trace) << c.name;
    std::string name = c.name;
    // The padding brings the first column to 60 characters: 13 for "tests.kadret." and 47 for the
    // name with its blanks. "finishes" has 8 letters and is followed by 39 blanks.
    EXPECT_EQ(
        format_tree(tree),
        "tests.kadret." + name + std::string(47 - name.size(), ' ') +
            "ABORTED: interrupted by SIGINT\n"
            "|-- common_setup                                            PASSED\n"
            "|   `-- connect                                             PASSED\n"
            "|-- tc_one                                                  ABORTED: interrupted by SIGINT\n"
            "|   |-- prepare                                             PASSED\n" +
            c.section_lines +
            "|   |-- after                                               BLOCKED: not run: interrupted by "
            "SIGINT\n"
            "|   `-- tidy                                                BLOCKED: not run: interrupted by "
            "SIGINT\n"
            "|-- tc_two                                                  BLOCKED: not run: interrupted by "
            "SIGINT\n"
            "`-- common_cleanup                                          BLOCKED: not run: interrupted by "
            "SIGINT\n");
  }
  // The request is gone with its guard; a KeyboardInterrupt of another origin leaves the run.
  EXPECT_EQ(dyn::children::stop_requested(), 0);
  EXPECT_THROW(run_script("plain_interrupt",
                          [](ScriptBuilder& s) {
                            s.testcase("tc").test("t", {}, [](Call&) { throw dyn::KeyboardInterrupt(); });
                          }),
               dyn::KeyboardInterrupt);
}

// A failed or errored step ends the body that started it, unless the last argument of start is
// true. A step that ends as passx or skipped lets the body go on without that argument.
TEST_F(Engine, NestedStepsStopTheSectionUnlessContinued) {
  ResultNode tree = run_script("steps", [](ScriptBuilder& s) {
    s.testcase("tc_one")
        .test("checks", {"steps"},
              [](Call& c) {
                Steps& steps = c.steps();
                steps.start("reach", [](Step&) { trace().push_back("reach"); });
                // The step interfaces is started to continue as well. The failure of eth1
                // therefore stops neither eth2 beside it nor the section, which goes on to routes,
                // though the verdict still counts in the rollup.
                steps.start(
                    "interfaces",
                    [](Step& step) {
                      step.start(
                          "eth0", [](Step&) { trace().push_back("eth0"); }, true);
                      step.start(
                          "eth1", [](Step& inner) { inner.failed(Value("down")); }, true);
                      step.start(
                          "eth2", [](Step&) { trace().push_back("eth2"); }, true);
                    },
                    true);
                // Neither routes nor the step inside it may continue. The KeyError ends the step
                // default, then routes, then the section, so neither of the two lines marked as
                // not reached is recorded.
                steps.start("routes", [](Step& step) {
                  step.start("default", [](Step&) { throw dyn::KeyError(Value("0.0.0.0/0")); });
                  trace().push_back("not reached: rest of routes");
                });
                trace().push_back("not reached: rest of section");
              })
        .test("known", {"steps"},
              [](Call& c) {
                // Neither of these steps is started to continue, yet the section reaches its last
                // line. Its own verdict is then rolled up from passx and skipped, which gives
                // PASSX.
                c.steps().start("flaky", [](Step& inner) { inner.passx(Value("known")); });
                c.steps().start("skip", [](Step& inner) { inner.skipped(); });
                trace().push_back("known done");
              })
        .test("step_goto", {"steps"},
              [](Call& c) {
                // A goto is stronger than the wish to continue. Although jump is started with
                // true, next_tc ends the section at once and blocks after_goto.
                c.steps().start(
                    "jump",
                    [](Step& inner) { inner.failed(Value("stop here"), dyn::None, dyn::list({"next_tc"})); },
                    true);
                trace().push_back("not reached: after goto");
              })
        .test("after_goto", {}, note("after_goto"));
  });
  EXPECT_EQ(trace(), (std::vector<std::string>{"reach", "eth0", "eth2", "known done"}));
  // A nested step extends the number of the step around it, so the third step inside Step 2 is
  // Step 2.3. Only the step that got the verdict shows a reason. The error in Step 3.1 outranks
  // the failure in Step 2, so checks, the testcase and the script end as ERRORED.
  EXPECT_EQ(
      format_tree(tree),
      "tests.kadret.steps                                          ERRORED\n"
      "`-- tc_one                                                  ERRORED\n"
      "    |-- checks                                              ERRORED\n"
      "    |   |-- Step 1: reach                                   PASSED\n"
      "    |   |-- Step 2: interfaces                              FAILED\n"
      "    |   |   |-- Step 2.1: eth0                              PASSED\n"
      "    |   |   |-- Step 2.2: eth1                              FAILED: down\n"
      "    |   |   `-- Step 2.3: eth2                              PASSED\n"
      "    |   `-- Step 3: routes                                  ERRORED\n"
      "    |       `-- Step 3.1: default                           ERRORED: KeyError: '0.0.0.0/0'\n"
      "    |-- known                                               PASSX\n"
      "    |   |-- Step 1: flaky                                   PASSX: known\n"
      "    |   `-- Step 2: skip                                    SKIPPED\n"
      "    |-- step_goto                                           FAILED\n"
      "    |   `-- Step 1: jump                                    FAILED: stop here\n"
      "    `-- after_goto                                          BLOCKED: goto next_tc from step_goto\n");
}

// A verdict of the section, or of an enclosing step, given inside a step ends what it was given
// on, not only the step, even when the step was started to continue.
TEST_F(Engine, AnOuterVerdictInsideAStepEndsWhatItWasGivenOn) {
  ResultNode tree = run_script("outer_verdicts", [](ScriptBuilder& s) {
    s.testcase("tc")
        .test("section_skip", {"steps"},
              [](Call& c) {
                // The skip is given on the section through c.self() and not on the step. It ends
                // both with the same verdict and reason, and the permission to continue, which
                // belongs to the step, does not keep the section running.
                c.steps().start(
                    "peers", [&c](Step&) { c.self().skipped(Value("no peers")); }, true);
                trace().push_back("not reached: after the section's skip");
              })
        .test("outer_step", {"steps"}, [](Call& c) {
          // The failure is given on outer from within inner, so both end with it and the rest of
          // outer is left out. outer itself may continue, which is why the section goes on and
          // records "outer_step done", yet still rolls up to FAILED.
          c.steps().start(
              "outer",
              [](Step& outer) {
                outer.start(
                    "inner", [&outer](Step&) { outer.failed(Value("outer gave up")); }, true);
                trace().push_back("not reached: after the outer step's failure");
              },
              true);
          trace().push_back("outer_step done");
        });
  });
  EXPECT_EQ(trace(), (std::vector<std::string>{"outer_step done"}));
  EXPECT_EQ(format_tree(tree),
            "tests.kadret.outer_verdicts                                 FAILED\n"
            "`-- tc                                                      FAILED\n"
            "    |-- section_skip                                        SKIPPED: no peers\n"
            "    |   `-- Step 1: peers                                   SKIPPED: no peers\n"
            "    `-- outer_step                                          FAILED\n"
            "        `-- Step 1: outer                                   FAILED: outer gave up\n"
            "            `-- Step 1.1: inner                             FAILED: outer gave up\n");
}

// Processors of the tests: each notes its run; some end their testable or handle its error.
Value processor(const std::string& name, std::function<void(Testable&)> act = nullptr) {
  // label has a default, so the processor also works in scripts without such a parameter. Where
  // the script has one, it is filled in by name like an argument of a section and added to the
  // trace, as in "tc_pre(tc_one, from the script)".
  return Value(dyn::Function::make(name, {{"section"}, {"label", Value("")}}, [name, act](dyn::Args& a) {
    auto* t = a[0].as<Testable>();
    trace().push_back(name + "(" + t->uid() + (a[1].as_str().empty() ? "" : ", " + a[1].as_str()) + ")");
    // act is null when the processor shall only leave its trace.
    if (act) act(*t);
    return Value();
  }));
}

// A processor may run before a section, after it, or when its body throws. The first kind can end
// the section before its body starts, the second can replace a verdict already reached, and the
// third can settle the error.
TEST_F(Engine, ProcessorsRunAroundTestablesAndMayEndThem) {
  // A processor for errors takes the section and the error. Returning True marks the error as
  // dealt with, so the section handled ends as PASSED although its body threw.
  Value handler = Value(dyn::Function::make("handler", {{"section"}, {"error"}}, [](dyn::Args& a) {
    trace().push_back("handler(" + dyn::str(a[1]) + ")");
    return Value(true);
  }));
  ResultNode tree = run_script(
      "processors",
      [&](ScriptBuilder& s) {
        // Each section_processors call applies to the test added just before it. Its arguments are
        // the processors to run before, after and on an error, with None for a kind that is left
        // out.
        s.testcase("tc_one")
            .processors(dyn::list({processor("tc_pre")}), dyn::list({processor("tc_post")}))
            .test("skipped_by_pre", {}, note("never"))
            .section_processors(processor("pre", [](Testable& t) { t.skipped(Value("not today")); }))
            .test("changed_by_post", {}, note("changed_by_post"))
            .section_processors(dyn::None,
                                processor("post", [](Testable& t) { t.failed(Value("post says no")); }))
            .test("handled", {}, [](Call&) { throw dyn::RuntimeError("flaky"); })
            .section_processors(dyn::None, dyn::None, handler)
            .test("pre_errors", {}, note("never"))
            .section_processors(processor("pre", [](Testable&) { throw dyn::OSError("no disk"); }))
            .test("pre_parameter", {}, note("pre_parameter"))
            .section_processors(processor("labelled"));
      },
      dyn::dict({{"label", "from the script"}}));
  // The testcase's own processors enclose its sections: tc_pre comes first and tc_post last. The
  // text "never" does not appear, since the bodies of skipped_by_pre and pre_errors are passed
  // over once their first processor has given a verdict or thrown. labelled gives no verdict, so
  // the body of pre_parameter runs after it.
  EXPECT_EQ(trace(), (std::vector<std::string>{
                         "tc_pre(tc_one, from the script)", "pre(skipped_by_pre, from the script)",
                         "changed_by_post", "post(changed_by_post, from the script)", "handler(flaky)",
                         "pre(pre_errors, from the script)", "labelled(pre_parameter, from the script)",
                         "pre_parameter", "tc_post(tc_one, from the script)"}));
  // changed_by_post had run to its end without a verdict, and its later processor still turned it
  // into FAILED. An error thrown by a processor is reported like one of the body, here as
  // "OSError: no disk".
  EXPECT_EQ(format_tree(tree),
            "tests.kadret.processors                                     ERRORED\n"
            "`-- tc_one                                                  ERRORED\n"
            "    |-- skipped_by_pre                                      SKIPPED: not today\n"
            "    |-- changed_by_post                                     FAILED: post says no\n"
            "    |-- handled                                             PASSED\n"
            "    |-- pre_errors                                          ERRORED: OSError: no disk\n"
            "    `-- pre_parameter                                       PASSED\n");
}

// add does not alter the record attached to a function; it puts a new one in its place that
// combines the old kinds with the ones given. Whoever took the record before keeps what was valid
// then.
TEST_F(Engine, ProcessorsAddRecordsANewRecordEachTime) {
  Value f = step_function("connect", {}, note("connect"));
  Value pre = processor("one");
  processors::add(f, dyn::list({pre}));
  auto first = processors::of(f);
  // Read before the second add, so that the later comparison with first shows two things: the
  // attribute gives the record itself, and the value taken here does not follow the change.
  Value copy_attrs = dyn::getattr(f, "__processors__");
  processors::add(f, dyn::None, dyn::list({processor("two")}));
  auto second = processors::of(f);
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->post.size(), 0u);  // a record taken earlier does not change
  EXPECT_EQ(second->pre.size(), 1u);  // kinds not given carry over
  EXPECT_EQ(second->post.size(), 1u);
  EXPECT_TRUE(copy_attrs.is(Value(first)));
  EXPECT_THROW(processors::add(f, Value(3)), dyn::TypeError);
}

// loop repeats a whole testcase and loop_section a single section inside it. Two vlans and two
// speeds give four runs of the body, with the speed changing faster than the vlan.
TEST_F(Engine, LoopsRunOncePerIteration) {
  ResultNode tree = run_script("loops", [](ScriptBuilder& s) {
    s.testcase("vlan")
        .test(
            "check", {"vlan", "speed"},
            [](Call& c) { trace().push_back("vlan " + dyn::str(c["vlan"]) + " at " + dyn::str(c["speed"])); })
        .loop({{"vlan", dyn::list({10, 20})}})
        .loop_section({{"speed", dyn::list({"1G", "10G"})}}, dyn::list({"slow", "fast"}));
    s.testcase("named")
        .test("t", {"n"}, [](Call& c) { trace().push_back("n=" + dyn::str(c["n"])); })
        .loop({{"n", dyn::list({1})}}, dyn::list({"only_one"}));
    // An empty list means no iterations, so this testcase has no line in the tree at all. That
    // differs from a testcase without sections, which is listed as SKIPPED.
    s.testcase("never").test("t", {}, note("never")).loop({{"n", dyn::list({})}});
  });
  EXPECT_EQ(trace(), (std::vector<std::string>{"vlan 10 at 1G", "vlan 10 at 10G", "vlan 20 at 1G",
                                               "vlan 20 at 10G", "n=1"}));
  // Without names an iteration is labelled with its values, as in vlan[vlan=10]. Names that are
  // given replace the label entirely, so the section check appears as slow and fast.
  EXPECT_EQ(format_tree(tree),
            "tests.kadret.loops                                          PASSED\n"
            "|-- vlan[vlan=10]                                           PASSED\n"
            "|   |-- slow                                                PASSED\n"
            "|   `-- fast                                                PASSED\n"
            "|-- vlan[vlan=20]                                           PASSED\n"
            "|   |-- slow                                                PASSED\n"
            "|   `-- fast                                                PASSED\n"
            "`-- only_one                                                PASSED\n"
            "    `-- t                                                   PASSED\n");
}

// Arguments are looked up by name in layers, and the nearer layer wins: the values of the
// section's loop, the parameters given to the run, the script's own parameters, and last the
// default in the signature. The names testscript, section and steps are supplied by the engine.
TEST_F(Engine, ArgumentsAreFilledByName) {
  // The bodies hold this vector by reference, which is valid because the run is over before
  // run_script returns.
  std::vector<std::string> seen;
  ResultNode tree = run_script(
      "arguments",
      [&](ScriptBuilder& s) {
        // These are the script's own values. site is "lab" here and "dc" in the parameters given
        // to the run, and the section sees "dc"; vlan is given only here and stays 10 unless a
        // loop replaces it.
        s.parameters({{"vlan", 10}, {"site", "lab"}});
        s.testcase("tc_one")
            .test("engine_values", {"testbed", "testscript", "section", "steps"},
                  [&](Call& c) {
                    seen.push_back(dyn::str(c["testbed"]));
                    seen.push_back(c["testscript"].as<TestScript>()->uid());
                    seen.push_back(c.section().uid());
                    seen.push_back(dyn::repr(dyn::getattr(c.self_value(), "uid")));
                    seen.push_back(dyn::type_name(c["steps"]));
                  })
            .test("layers", {"vlan", "site", {"speed", Value("auto")}},
                  [&](Call& c) {
                    seen.push_back(dyn::str(c["vlan"]) + " " + dyn::str(c["site"]) + " " +
                                   dyn::str(c["speed"]));
                  })
            .loop_section({{"vlan", dyn::list({20})}}, dyn::list({"section_layer"}));
        // This section has no loop, so vlan is the script's 10 again. The 20 of the section before
        // belonged to that section alone.
        s.testcase("tc_two").test("script_layer", {"vlan"},
                                  [&](Call& c) { seen.push_back(dyn::str(c["vlan"])); });
      },
      dyn::dict({{"testbed", "a testbed"}, {"site", "dc"}}));
  // "20 dc auto" shows three layers in one line: 20 from the loop of the section, dc from the run,
  // and auto from the signature, because speed is found nowhere else.
  EXPECT_EQ(seen, (std::vector<std::string>{"a testbed", "tests.kadret.arguments", "engine_values",
                                            "'tc_one'", "Steps", "20 dc auto", "10"}));
  EXPECT_EQ(tree.result, Result::Code::Passed);
}

// A parameter that collects keywords receives what the engine would otherwise match by name, its
// own values and the script's parameters together. The module is built by hand here, because the
// function needs a parameter of that kind in its signature.
TEST_F(Engine, KeywordParametersTakeEverything) {
  dyn::register_module({"tests.kadret.kwargs", false, [](dyn::Module& m) {
                          dyn::Class* tc = dyn::Class::make("tc", {Testcase::class_object()}, m.name());
                          auto f = dyn::Function::make(
                              "everything",
                              {{"self"}, {"kwargs", std::nullopt, dyn::Param::Kind::VarKeyword}},
                              [](dyn::Args& a) {
                                std::vector<std::string> names;
                                for (const Value& k : a[1].as<dyn::Dict>()->keys())
                                  names.push_back(k.as_str());
                                // Sorted so that the check does not depend on the order in which
                                // the arguments are filled.
                                std::sort(names.begin(), names.end());
                                std::string joined;
                                for (auto& n : names) joined += n + " ";
                                trace().push_back(joined);
                                return Value();
                              });
                          // Ties the function to the TestSection kind before the class takes it as
                          // a member. The builder is not used here, so the test has to mark the
                          // function itself.
                          mark_section(Value(f), TestSection::class_object());
                          tc->set_member("everything", Value(f));
                          m.set("tc", tc->self());
                        }});
  auto script = TestScript::make("tests.kadret.kwargs", dyn::dict({{"testbed", 1}, {"extra", 2}}));
  ResultNode tree = run(*script);
  EXPECT_EQ(tree.result, Result::Code::Passed);
  // extra and testbed come from the parameters given to the script, the other three names from the
  // engine. self is missing because it has a parameter of its own.
  EXPECT_EQ(trace(), (std::vector<std::string>{"extra section steps testbed testscript "}));
}

// The parameters of a testcase hold its own entries and fall back to those of its parent. Reads go
// through the chain, while writes change only the testcase.
TEST_F(Engine, ParametersChainThroughTheTree) {
  // This script is never run; it serves as the parent whose parameters the testcase falls back to.
  auto script = std::make_shared<TestScript>();
  script->init_script(nullptr, dyn::dict({{"testbed", "tb"}, {"vlan", 1}}));
  Value tc =
      dyn::call(Testcase::class_object()->self(), {},
                {{"parent", Value(script)}, {"uid", "tc.uut.1"}, {"parameters", dyn::dict({{"vlan", 2}})}});
  auto* testcase = tc.as<Testcase>();
  dyn::setitem(dyn::getattr(tc, "parameters"), Value("uut"), Value("r1"));
  EXPECT_EQ(testcase->uid(), "tc.uut.1");
  // The chained view shows the testcase's own vlan and uut first and then testbed from the script.
  // The script's vlan of 1 is hidden behind the 2. The attribute __parameters__ holds the
  // testcase's own entries alone.
  EXPECT_EQ(dyn::repr(dyn::getattr(tc, "parameters")),
            "ParameterDict({'vlan': 2, 'uut': 'r1', 'testbed': 'tb'})");
  EXPECT_EQ(dyn::repr(dyn::getattr(tc, "__parameters__")), "{'vlan': 2, 'uut': 'r1'}");
  EXPECT_EQ(dyn::getitem(dyn::getattr(tc, "parameters"), Value("testbed")), Value("tb"));
  EXPECT_THROW(dyn::getitem(dyn::getattr(tc, "parameters"), Value("nothing")), dyn::KeyError);
  // A later write to the script shows through; the testcase's own entry stays in front.
  script->parameters().set(Value("late"), Value(true));
  // Changes vlan in the parent from 1 to 3, and the testcase must go on reading its own 2.
  script->parameters().set(Value("vlan"), Value(3));
  EXPECT_TRUE(dyn::contains(dyn::getattr(tc, "parameters"), Value("late")));
  EXPECT_EQ(dyn::getitem(dyn::getattr(tc, "parameters"), Value("vlan")), Value(2));
  EXPECT_EQ(dyn::getattr(tc, "parent").as<TestScript>(), script.get());
  // `internal` is a dict of its own, chained the same way.
  dyn::setitem(dyn::getattr(Value(script->parameters_ref()), "internal"), Value("testscript"), Value(script));
  // The internal lookup started at the testcase finds the entry made on the script. The ordinary
  // view must not show it, so values kept there do not appear among the parameters.
  EXPECT_NE(testcase->parameters().lookup_internal(Value("testscript")), nullptr);
  EXPECT_FALSE(dyn::contains(dyn::getattr(tc, "parameters"), Value("testscript")));
  // The script's internal entries hold the script itself. Clearing them breaks that cycle of
  // references, which would otherwise keep the script alive after the test.
  script->parameters().internal().clear();
  // One mapping serves many testcases: each copies it.
  Value shared = dyn::dict({{"a", 1}});
  Value other =
      dyn::call(Testcase::class_object()->self(), {}, {{"parent", Value(script)}, {"parameters", shared}});
  // The write lands in the testcase's copy, so shared still reads {'a': 1}.
  dyn::setitem(dyn::getattr(other, "parameters"), Value("a"), Value(5));
  EXPECT_EQ(dyn::repr(shared), "{'a': 1}");
  // No uid was given, so the testcase takes the name of its class.
  EXPECT_EQ(other.as<Testcase>()->uid(), "Testcase");
}

// A discoverer's target and a section's function are the typed members, read and written by name.
TEST_F(Engine, TargetAndFunctionAreWritableByName) {
  Value first = Value(dyn::Function::make("first", {}, [](dyn::Args&) { return Value(); }));
  Value second = Value(dyn::Function::make("second", {}, [](dyn::Args&) { return Value(); }));
  Value section = dyn::call(TestSection::class_object()->self(), {first}, {{"uid", "s"}});
  dyn::setattr(section, "function", second);
  // The value was written by name and is read from the C++ member here and by name below. Both
  // must reach the same storage, since a second copy would leave one reader with the old function.
  EXPECT_TRUE(section.as<TestItem>()->function.is(second));
  EXPECT_TRUE(dyn::getattr(section, "function").is(second));

  Value discovery = dyn::call(ScriptDiscovery::class_object()->self(), {first});
  EXPECT_TRUE(dyn::getattr(discovery, "target").is(first));
  dyn::setattr(discovery, "target", second);
  EXPECT_TRUE(discovery.as<Discovery>()->target.is(second));
  EXPECT_TRUE(dyn::getattr(discovery, "target").is(second));
}

// A discoverer of the test: runs the script's testcases in reverse, and says so.
TEST_F(Engine, DiscoverersArePluggable) {
  dyn::Class* reverse = dyn::Class::make("Reverse", {ScriptDiscovery::class_object()}, "tests.kadret");
  reverse->def("discover", {{"self"}}, [](dyn::Args& a) {
    // Calls discover through the base class with this object as self. A lookup on the object would
    // find the override again and not end.
    Value found = dyn::call(dyn::getattr(ScriptDiscovery::class_object()->self(), "discover"), {a[0]});
    auto items = found.as<dyn::List>()->items;
    // Reverses a copy of the found items, and a new list is returned, so the base class's list
    // stays as it was.
    std::reverse(items.begin(), items.end());
    trace().push_back("reverse");
    return Value(dyn::List::make(items));
  });
  // A testcase discoverer that hands out a list, with a section of its own making.
  dyn::Class* listing = dyn::Class::make("Listing", {TestcaseDiscovery::class_object()}, "tests.kadret");
  listing->def("__iter__", {{"self"}}, [](dyn::Args& a) {
    Value target = dyn::getattr(a[0], "target");
    Value f = Value(dyn::Function::make("made", {}, [](dyn::Args&) {
      trace().push_back("made");
      return Value();
    }));
    // The parent is the testcase under discovery, taken from target, so each testcase gets a
    // section that belongs to it.
    Value section =
        dyn::call(TestSection::class_object()->self(), {f}, {{"parent", target}, {"uid", "made_here"}});
    return Value(dyn::List::make({section}));
  });
  // The options take the classes and not instances of them, because the testcase discoverer is
  // needed once for each testcase in the script.
  RunOptions options;
  options.discoverers.script = reverse->self();
  options.discoverers.testcase = listing->self();
  ResultNode tree = run_script(
      "pluggable",
      [](ScriptBuilder& s) {
        s.testcase("first").test("t", {}, note("first"));
        s.testcase("second").test("t", {}, note("second"));
      },
      dyn::None, options);
  // made appears twice, once for each testcase. The tests named t do not run, since a discoverer
  // alone decides which sections exist, and Listing offers only its own.
  EXPECT_EQ(trace(), (std::vector<std::string>{"reverse", "made", "made"}));
  EXPECT_EQ(format_tree(tree),
            "tests.kadret.pluggable                                      PASSED\n"
            "|-- second                                                  PASSED\n"
            "|   `-- made_here                                           PASSED\n"
            "`-- first                                                   PASSED\n"
            "    `-- made_here                                           PASSED\n");
}

// A wrong item from discovery makes the script ERRORED with the error as its reason. The testcase
// found earlier has already run and keeps its node and its PASSED result.
TEST_F(Engine, DiscoveryErrorsErrTheirContainerAndKeepWhatRan) {
  dyn::Class* broken = dyn::Class::make("Broken", {ScriptDiscovery::class_object()}, "tests.kadret");
  broken->def("discover", {{"self"}}, [](dyn::Args& a) {
    Value found = dyn::call(dyn::getattr(ScriptDiscovery::class_object()->self(), "discover"), {a[0]});
    // The bad item follows the real testcase, so the run has something to keep when it meets the
    // error.
    found.as<dyn::List>()->append(Value("not a testcase"));
    return found;
  });
  RunOptions options;
  options.discoverers.script = broken->self();
  ResultNode tree = run_script(
      "broken", [](ScriptBuilder& s) { s.testcase("ran").test("t", {}, note("ran")); }, dyn::None, options);
  EXPECT_EQ(format_tree(tree),
            "tests.kadret.broken                                         ERRORED: TypeError: expected a "
            "testcase or "
            "common section, or its class, from discovery, got: 'not a testcase'\n"
            "`-- ran                                                     PASSED\n"
            "    `-- t                                                   PASSED\n");
}

// The dynamic surface the harness builds on: run-time testcase classes made with keywords,
// section objects made from bound functions, sections told apart by kind, sources and
// `is_testable_class`.
TEST_F(Engine, HarnessShapedTestcases) {
  dyn::Class* verification = dyn::Class::make("Verify_one", {Testcase::class_object()}, "tests.kadret");
  Value verify =
      step_function("verify", {"uut"}, [](Call& c) { trace().push_back("verify on " + dyn::str(c["uut"])); });
  // The mark is set on the function and not on an instance. A bound method taken from a testcase
  // still shows it as __testcls__, which is checked below.
  mark_section(verify, TestSection::class_object());
  verification->set_member("verify", verify);
  EXPECT_TRUE(is_testable_class(verification->self()));
  EXPECT_FALSE(is_testable_class(Value(3)));

  auto script = std::make_shared<TestScript>();
  script->init_script(nullptr, dyn::None);
  Value tc =
      dyn::call(verification->self(), {},
                {{"parent", Value(script)}, {"uid", "Verify_one.uut.1"}, {"groups", dyn::list({"bgp"})}});
  // uut is set after the testcase was made. The section still receives r1, because its arguments
  // are filled when it is called.
  dyn::setitem(dyn::getattr(tc, "parameters"), Value("uut"), Value("r1"));
  EXPECT_EQ(dyn::repr(dyn::getattr(tc, "groups")), "['bgp']");
  Value bound = dyn::getattr(tc, "verify");
  EXPECT_TRUE(dyn::getattr(bound, "__testcls__").is(TestSection::class_object()->self()));
  // A Source made from a bound method looks through to the function, so its name is verify and its
  // location lies in this file, where the step function was made.
  EXPECT_EQ(dyn::str(dyn::getattr(Value(Source::make(bound)), "name")), "verify");
  EXPECT_NE(dyn::str(dyn::getattr(Value(Source::make(bound)), "location")).find("engine_test.cpp:"),
            std::string::npos);
  Value section =
      dyn::call(TestSection::class_object()->self(), {bound}, {{"parent", tc}, {"uid", "post_verify"}});
  // Calling a section object runs it and returns its result, without a run of the script around
  // it. Its uid is post_verify while its function is still named verify, so the two are
  // independent.
  EXPECT_EQ(dyn::call(section), Passed());
  EXPECT_EQ(trace(), (std::vector<std::string>{"verify on r1"}));
  EXPECT_EQ(dyn::repr(section), "<TestSection 'post_verify'>");
  // Accepts an equal bound method as well as the same object.
  EXPECT_TRUE(dyn::getattr(section, "function").is(bound) || dyn::getattr(section, "function") == bound);

  // Iterating a testcase gives its section objects, in run order, with writable uids.
  std::vector<Value> sections = dyn::iterate(tc);
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(dyn::repr(sections[0]), "<TestSection 'verify'>");
  // Written by name and then read through the C++ object, so both must use the same uid.
  dyn::setattr(sections[0], "uid", Value("verify.1"));
  EXPECT_EQ(sections[0].as<TestItem>()->uid(), "verify.1");
  // `Source(obj, objcls=...)` from the dynamic world.
  Value source = dyn::call(dyn::import_module("tolvar.kadret.base")->get("Source"), {verify},
                           {{"objcls", verification->self()}});
  EXPECT_EQ(dyn::getattr(source, "name"), Value("verify"));
  EXPECT_TRUE(dyn::getattr(source, "objcls").is(verification->self()));
}

TEST_F(Engine, ProcessorsOfBoundSectionsStayWithTheirTestcase) {
  // Two testcases of one class, each given processors for its `verify`: each runs its own.
  dyn::Class* cls = dyn::Class::make("Shared", {Testcase::class_object()}, "tests.kadret");
  // A single function object stands in the class, so both testcases share it. Processors stored on
  // this object would be seen by both.
  Value verify = step_function("verify", {}, note("verify"));
  mark_section(verify, TestSection::class_object());
  cls->set_member("verify", verify);
  auto script = std::make_shared<TestScript>();
  script->init_script(nullptr, dyn::None);
  std::vector<std::string> uids;
  for (const char* device : {"r1", "r2"}) {
    Value tc =
        dyn::call(cls->self(), {}, {{"parent", Value(script)}, {"uid", std::string("Shared.") + device}});
    // The processor is added through the bound method of this testcase, which is what tells the
    // engine whose section it belongs to.
    processors::add(dyn::getattr(tc, "verify"), processor(std::string("pre_") + device));
    // Runs the sections one at a time without a run of the script, in the order in which iteration
    // gives them.
    for (const Value& section : dyn::iterate(tc)) run_section(*section.as<TestItem>());
  }
  EXPECT_EQ(trace(), (std::vector<std::string>{"pre_r1(verify)", "verify", "pre_r2(verify)", "verify"}));
  // The shared function has no record of its own. If add had stored one there, the section of r2
  // would have run pre_r1 as well.
  EXPECT_EQ(processors::of(verify), nullptr);
}

}  // namespace
