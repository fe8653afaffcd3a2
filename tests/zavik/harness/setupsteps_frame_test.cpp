// The step module's frame: the parallel call it binds, from the host's module `tolvar.async`, else
// from `tolvar.async_` when the first cannot be imported, and no fallback for any other failure.
#include <gtest/gtest.h>

#include "dyn/module.hpp"
#include "error_text.hpp"
#include "tolvar/pcall.hpp"
#include "zavik/harness/setupsteps.hpp"
#include "zavik/harness/setupsteps_internal.hpp"
#include "zavik/modules.hpp"

namespace {

using dyn::Value;

// Puts the host's modules back as the process registers them.
class ParallelCallBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    zavik::register_modules();
    dyn::forget_modules("tolvar.async");
  }
  void TearDown() override {
    dyn::forget_modules("tolvar.async");
    offer("tolvar.async", tolvar::pcall_function());
  }
  static void offer(const std::string& name, Value pcall) {
    dyn::register_module({name, false, [pcall](dyn::Module& m) {
                            if (!pcall.is_none()) m.set("pcall", pcall);
                          }});
  }
  static Value marker(const char* name) {
    return Value(dyn::Function::make(name, {}, [](dyn::Args&) { return Value(); }));
  }
};

TEST_F(ParallelCallBinding, TheHostsModuleElseTheFallbackModule) {
  Value first = marker("first"), second = marker("second");
  offer("tolvar.async", first);
  offer("tolvar.async_", second);
  EXPECT_TRUE(zavik::harness::setupsteps::bound_pcall().is(first));

  dyn::forget_modules("tolvar.async");
  offer("tolvar.async_", second);
  EXPECT_TRUE(zavik::harness::setupsteps::bound_pcall().is(second));

  // Neither: the import failure of the second attempt.
  dyn::forget_modules("tolvar.async");
  EXPECT_EQ(error_text([] { zavik::harness::setupsteps::bound_pcall(); }),
            "ModuleNotFoundError: No module named 'tolvar.async_'");

  // A first module without `pcall` is no import failure: no fallback.
  offer("tolvar.async", Value());
  offer("tolvar.async_", second);
  EXPECT_EQ(error_text([] { zavik::harness::setupsteps::bound_pcall(); }),
            "AttributeError: module 'tolvar.async' has no attribute 'pcall'");
}

TEST_F(ParallelCallBinding, TheModuleBindsItWhenLoaded) {
  Value fallback = marker("fallback");
  offer("tolvar.async_", fallback);
  auto module = std::make_shared<dyn::Module>("setupsteps_copy", "setupsteps_copy", std::nullopt);
  zavik::harness::init_setupsteps_module(*module);
  EXPECT_TRUE(module->get("pcall").is(fallback));
}

}  // namespace
