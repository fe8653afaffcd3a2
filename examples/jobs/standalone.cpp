/*
 * Builds a script that drives library triggers and verifications against one device, and a job
 * module that runs it. The first testcase is configured through attributes read by its container
 * class, the second calls run_zavik_sdk from inside an ordinary section, and the common cleanup
 * closes the device's connection. The names in the lists are plain strings, so a misspelt one is
 * not caught when this compiles.
 */
#include "jobs/standalone.hpp"

#include "dyn/containers.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/kadret/base.hpp"
#include "tolvar/kadret/builder.hpp"
#include "zavik/harness/standalone.hpp"

namespace examples {

using dyn::Value;
using tolvar::kadret::Call;
namespace standalone = zavik::harness::standalone;

namespace {

// Shared by the container's `uut`, the SDK call and the lookups in the testbed, so they all mean
// the same device.
constexpr const char* kDevice = "r1";

dyn::logging::Logger& log() {
  static dyn::Ref<dyn::logging::Logger> logger = dyn::logging::getLogger("examples.scripts.standalone");
  return *logger;
}

void init_standalone_script(dyn::Module& m) {
  tolvar::kadret::ScriptBuilder script(m);

  // The container runs the names of `order` in turn; its own section `report` runs where the order
  // names it (without `order`: each verification before each trigger and once more at the end).
  script.testcase("interface_flap", standalone::zavik_standalone_class())
      .attribute("uut", Value(kDevice))
      .attribute("triggers", dyn::list({"TriggerShutInterface", "TriggerNoShutInterface"}))
      .attribute("verifications", dyn::list({"VerifyOspfNeighbors", "VerifyRoutes"}))
      .attribute("order", dyn::list({"VerifyOspfNeighbors", "TriggerShutInterface", "VerifyRoutes",
                                     "TriggerNoShutInterface", "VerifyOspfNeighbors", "report"}))
      .test("report", {"testbed"}, [](Call& c) {
        // `report` is last in `order`, so this runs after the closing neighbor check. The lookup
        // needs a testbed that holds r1.
        Value device = dyn::getitem(dyn::getattr(c["testbed"], "devices"), Value(kDevice));
        log().info("%s flapped eth0 and came back", {dyn::getattr(device, "name")});
      });

  // The same checks as steps of one section, each named after the testcase it ran.
  script.testcase("checks_as_steps").test("run_checks", {"steps"}, [](Call& c) {
    // The testcase object and the section's steps are passed in, so the checks are recorded under
    // this section.
    standalone::run_zavik_sdk(c.self_value(), c["steps"], dyn::list({"VerifyOspfNeighbors", "VerifyRoutes"}),
                              Value(kDevice));
  });

  script.common_cleanup().subsection("disconnect", {"testbed"}, [](Call& c) {
    // Without a testbed there is no device to look up, and cleanup ends here.
    if (c["testbed"].is_none()) return;
    Value device = dyn::getitem(dyn::getattr(c["testbed"], "devices"), Value(kDevice));
    // Asks first, since the device may never have been connected.
    if (dyn::truthy(dyn::call_method(device, "is_connected"))) dyn::call_method(device, "disconnect");
  });
}

}  // namespace

// Adds just the two leaf modules; their parent packages `examples`, `examples.scripts` and
// `examples.jobs` are registered by register_modules.
void register_standalone_modules() {
  dyn::register_module({"examples.scripts.standalone", false, init_standalone_script});
  dyn::register_module({"examples.jobs.standalone", false, [](dyn::Module& m) {
                          m.set("main", Value(dyn::Function::make("main", {{"runtime"}}, [](dyn::Args& a) {
                                  return dyn::call(dyn::import_attribute("tolvar.lonsa.job.run"),
                                                   {Value("examples.scripts.standalone")},
                                                   {{"runtime", a[0]}});
                                })));
                        }});
}

}  // namespace examples
