/*
 * Builds the testcase class of the standalone container and publishes it in the module. Its
 * constructor first runs the base container's, then stores the wrapped class and the three run
 * lists on the new object. The loaders and the iteration work from that object later.
 */
#include "zavik/harness/standalone.hpp"

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "tolvar/kadret/base.hpp"
#include "tolvar/kadret/testcase.hpp"

namespace zavik::harness::standalone {

using dyn::Value;

namespace {

constexpr const char* kModule = "zavik.harness.standalone";

// An empty list counts as not given: triggers [] with a wrapped class naming ["T1"] gives ["T1"].
Value list_or_default(const Value& given, const Value& wrapped, const char* name) {
  if (dyn::truthy(given)) return given;
  if (!wrapped.is_none() && dyn::hasattr(wrapped, name)) return dyn::getattr(wrapped, name);
  return Value(dyn::List::make());
}

}  // namespace

dyn::Class* standalones_class() {
  // Created on the first call and reused, so every caller gets the same class object.
  static dyn::Class* c = [] {
    using K = dyn::Param::Kind;
    dyn::Class* k = dyn::Class::make("ZavikStandalones", {tolvar::kadret::Testcase::class_object()}, kModule);
    k->def("__init__",
           {{"self"},
            {"cls"},
            {"verifications", Value()},
            {"triggers", Value()},
            {"order", Value()},
            {"args", std::nullopt, K::VarPositional},
            {"kwargs", std::nullopt, K::VarKeyword}},
           [](dyn::Args& a) {
             // Only self and the extra arguments reach the base constructor; `cls` and the lists
             // are held back.
             dyn::Args positional{a[0]};
             for (const Value& v : dyn::iterate(a[5])) positional.push_back(v);
             dyn::call(tolvar::kadret::TestContainer::init_member(), std::move(positional),
                       dyn::Kwargs::from_dict(a[6]));
             // add_parameters() reads `_cls` to let the wrapped class's attributes override
             // datafile values.
             a[0].obj()->setattr("_cls", a[1]);
             a[0].obj()->setattr("verifications", list_or_default(a[2], a[1], "verifications"));
             a[0].obj()->setattr("triggers", list_or_default(a[3], a[1], "triggers"));
             a[0].obj()->setattr("order", list_or_default(a[4], a[1], "order"));
             return Value();
           });
    return k;
  }();
  return c;
}

void init_standalone_module(dyn::Module& m) {
  m.set("ZavikStandalones", standalones_class()->self());
}

}  // namespace zavik::harness::standalone
