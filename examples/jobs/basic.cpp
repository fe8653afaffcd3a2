/*
 * Builds a test script and two job modules that run it, and puts them in the module catalog. The
 * script's sections are lambdas handed to a builder when its module is initialised; they run later
 * and get their arguments by name through Call. Sections of one testcase share data through
 * attributes on the testcase object, as `names` goes from setup to test to cleanup. A job's `main`
 * passes the runtime and its own parameters to the job runner, which is given the script by module
 * name.
 */
#include "jobs/basic.hpp"

#include "dyn/containers.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/kadret/base.hpp"
#include "tolvar/kadret/builder.hpp"
#include "tolvar/kadret/steps.hpp"
#include "tolvar/lonsa/job.hpp"

namespace examples {

using dyn::Value;
using tolvar::kadret::Call;
using tolvar::kadret::Step;

namespace {

dyn::logging::Logger& log() {
  static dyn::Ref<dyn::logging::Logger> logger = dyn::logging::getLogger("examples.scripts.basic");
  return *logger;
}

void init_basic_script(dyn::Module& m) {
  tolvar::kadret::ScriptBuilder script(m);
  script.parameters({{"fail_check", Value(false)}, {"mtu", Value(1500)}});

  script.common_setup().subsection("check_testbed", {"testbed"}, [](Call& c) {
    // Comes before the loop because None has no `devices` to read.
    if (c["testbed"].is_none()) c.self().skipped(Value("no testbed given"));
    for (const Value& name : dyn::iterate(dyn::getattr(c["testbed"], "devices")))
      log().info("device %s", {name});
  });

  script.testcase("interfaces")
      .setup("collect", {},
             [](Call& c) {
               c.self().setattr("names", dyn::list({"eth0", "eth1", "lo"}));
             })
      .test("mtu", {"steps", "mtu", "fail_check"},
            [](Call& c) {
              for (const Value& name : dyn::iterate(dyn::getattr(c.self_value(), "names"))) {
                // Both conditions must hold, so with `fail_check` set eth1 fails while eth0 and lo
                // do not.
                bool fail = dyn::truthy(c["fail_check"]) && dyn::str(name) == "eth1";
                c.steps().start(
                    "mtu of " + dyn::str(name),
                    [&](Step& step) {
                      // With the default parameter the text reads "mtu 9000, expected 1500".
                      if (fail) step.failed(Value("mtu 9000, expected " + dyn::str(c["mtu"])));
                    },
                    /*continue_=*/true);
              }
            })
      .cleanup("forget", {}, [](Call& c) { c.self().setattr("names", dyn::list({})); });

  // The loop supplies `vlan` as 10, 20 and 30; `known_issue` calls passx for 30 alone.
  script.testcase("vlans")
      .test("reachable", {"vlan"}, [](Call&) {})
      .test("known_issue", {"vlan"},
            [](Call& c) {
              if (c["vlan"] == Value(30)) c.self().passx(Value("vlan 30 flaps, tracked"));
            })
      .loop({{"vlan", dyn::list({10, 20, 30})}});

  script.common_cleanup().subsection("summary", {"testscript"}, [](Call& c) {
    log().info("cleaning up after %s", {dyn::getattr(c["testscript"], "uid")});
  });
}

// A job module whose `main(runtime)` runs the example script with `parameters` as its own.
std::function<void(dyn::Module&)> job_module(std::vector<std::pair<std::string, Value>> parameters) {
  // Both lambdas hold `parameters` by value, because they run after job_module has returned.
  return [parameters](dyn::Module& m) {
    m.set("main", Value(dyn::Function::make("main", {{"runtime"}}, [parameters](dyn::Args& a) {
            dyn::Kwargs kwargs{{"runtime", a[0]}};
            for (const auto& [k, v] : parameters) kwargs.add(k, v);
            // The runner is looked up when `main` is called, so initialising the job module does
            // not need it.
            return dyn::call(dyn::import_attribute("tolvar.lonsa.job.run"), {Value("examples.scripts.basic")},
                             kwargs);
          })));
  };
}

}  // namespace

// The entries with a null initialiser are the parent packages of the dotted names below them. The
// two jobs differ in one parameter: the failing one adds `fail_check`.
void register_modules() {
  dyn::register_module({"examples", true, nullptr});
  dyn::register_module({"examples.scripts", true, nullptr});
  dyn::register_module({"examples.scripts.basic", false, init_basic_script});
  dyn::register_module({"examples.jobs", true, nullptr});
  dyn::register_module({"examples.jobs.basic", false, job_module({})});
  dyn::register_module({"examples.jobs.failing", false, job_module({{"fail_check", Value(true)}})});
}

}  // namespace examples
