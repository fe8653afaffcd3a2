// A trigger plug-in that registers its module deep in packages it does not register itself
// (mine.jobs.flap): the loader registers the parents. Its two sections pass and fail as the
// trigger datafile's `outcome` says.
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/kadret/base.hpp"
#include "tolvar/kadret/builder.hpp"
#include "zavik/harness/base.hpp"

namespace {

void fill_module(dyn::Module& m) {
  tolvar::kadret::ScriptBuilder script(m);
  script.testcase("Flap", zavik::harness::base::trigger_class())
      .test("shut", {"uut"}, [](tolvar::kadret::Call&) {})
      .test("unshut", {"uut", "outcome"}, [](tolvar::kadret::Call& c) {
        if (dyn::str(c["outcome"]) == "fail") c.self().failed(dyn::Value("the interface stayed down"));
      });
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void zavik_register_plugin() {
  dyn::register_module({"mine.jobs.flap", false, fill_module});
}
