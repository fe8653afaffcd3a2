// The standalone module's classes, its preparation step and its loading (standalone.hpp).
#include "zavik/harness/standalone.hpp"

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/kadret/base.hpp"
#include "tolvar/kadret/testcase.hpp"
#include "zavik/conf/base/testbed.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/harness/standalone_internal.hpp"
#include "zavik/harness/utils.hpp"

namespace zavik::harness::standalone {

using dyn::Value;
using K = dyn::Param::Kind;

namespace {

Value list_or_default(const Value& given, const Value& wrapped, const char* name) {
  if (dyn::truthy(given)) return given;
  if (!wrapped.is_none() && dyn::hasattr(wrapped, name)) return dyn::getattr(wrapped, name);
  return Value(dyn::List::make());
}

// The device a standalone class or container runs against: its `uut`, else "uut".
Value device_name_of(const Value& cls) {
  try {
    return dyn::getattr(cls, "uut");
  } catch (const dyn::Exception&) {
    return Value("uut");
  }
}

// `function` with `script` put before its arguments. The script keeps the result as an attribute,
// so it is held weakly: the two would otherwise keep each other alive.
Value bound_to_script(const Value& function, const Value& script) {
  std::weak_ptr<dyn::Object> weak = script.ref<dyn::Object>();
  auto f = dyn::Function::raw(dyn::str(dyn::getattr(function, "__name__")),
                              [weak, function](dyn::Args& args, dyn::Kwargs& kwargs) {
                                dyn::ObjRef held = weak.lock();
                                if (!held) throw dyn::RuntimeError("the test script is gone");
                                dyn::Args all{Value(held)};
                                all.insert(all.end(), args.begin(), args.end());
                                return dyn::call(function, std::move(all), kwargs);
                              });
  return Value(f);
}

void load_datafiles(const Value& parent, const Value& testbed, const Value& trigger,
                    const Value& verification) {
  Value script_class = dyn::import_attribute("zavik.harness.script.TestScript");
  for (const char* op : {"_validate_datafiles", "_load"})
    dyn::setattr(parent, op, bound_to_script(dyn::getattr(script_class, op), parent));
  dyn::call(dyn::getattr(script_class, "load_zavik_datafiles"),
            {parent, testbed, Value(dyn::Dict::make()), trigger, verification, Value(),
             Value(dyn::Dict::make()), Value()});
}

// `ZavikStandalone.__new__(cls, _default=False, *args, **kwargs)`.
Value new_standalone(dyn::Args& a) {
  Value cls = a[0];
  auto* kwargs = a[3].as<dyn::Dict>();
  if (!kwargs || !kwargs->contains(Value("parent"))) throw dyn::KeyError(Value("parent"));
  Value parent = kwargs->getitem(Value("parent"));
  if (dyn::truthy(a[1])) return Value(cls.as<dyn::Class>()->allocate());
  new_check_datafile(cls, parent);
  Value testbed = dyn::getitem(dyn::getattr(parent, "parameters"), Value("testbed"));
  Value name = device_name_of(cls);
  dyn::setattr(cls, "uut", name);
  Value devices = dyn::getattr(testbed, "devices");
  if (!dyn::contains(devices, name)) throw dyn::Exception("Device '" + dyn::str(name) + "' does not exists");
  Value parameters(dyn::Dict::of({{Value("uut"), dyn::getitem(devices, name)}}));
  if (!dyn::hasattr(cls, "triggers") && !dyn::hasattr(cls, "verifications"))
    throw dyn::Exception("Need to provided 'triggers' or 'verifications'");
  dyn::Kwargs kw;
  for (auto [k, v] : std::initializer_list<std::pair<const char*, Value>>{
           {"cls", cls}, {"uid", Value(cls.as<dyn::Class>()->name())}, {"parameters", parameters}})
    kw.add(k, v, "ZavikStandalones");
  for (auto [k, v] : kwargs->items()) kw.add(dyn::str(k), v, "ZavikStandalones");
  return dyn::call(standalones_class()->self(), dyn::iterate(a[2]), std::move(kw));
}

void def_layering(dyn::Class* k) {
  k->def("_update_parameters", {{"self"}, {"data"}, {"dev"}},
         [](dyn::Args& a) { return update_parameters(a[1], a[2]); });
}

}  // namespace

void new_check_datafile(const Value& cls, const Value& parent) {
  auto [trigger, verification] = get_argument();
  Value params = dyn::getattr(parent, "parameters");
  if (!dyn::contains(params, Value("testbed"))) throw dyn::Exception("Zavik Verification requires a Testbed");
  Value testbed = dyn::getitem(params, Value("testbed"));
  if (!dyn::isinstance(testbed, conf::base::Testbed::class_object())) {
    testbed = conf::Zavik::init(testbed);
    dyn::setitem(params, Value("testbed"), testbed);
  }
  Value name = device_name_of(cls);
  Value devices = dyn::getattr(testbed, "devices");
  if (!dyn::contains(devices, name)) throw dyn::Exception("Device '" + dyn::str(name) + "' does not exists");
  Value device = dyn::getitem(devices, name);
  if (!dyn::hasattr(parent, "triggers")) load_datafiles(parent, testbed, trigger, verification);
  if (!dyn::truthy(dyn::call_method(device, "is_connected"))) dyn::call_method(device, "connect");
  if (!dyn::contains(params, Value("abstract")))
    dyn::setitem(params, Value("abstract"), utils::device_lookup(device));
}

dyn::Class* standalone_class() {
  static dyn::Class* c = [] {
    dyn::Class* k = dyn::Class::make("Standalone", {}, kModule);
    k->set_doc("Class containing useful funcs for Zavik Standalone mode");
    k->def("_new_check_datafile", {{"cls"}, {"parent"}}, [](dyn::Args& a) {
      new_check_datafile(a[0], a[1]);
      return Value();
    });
    def_layering(k);
    k->def("_add_parameters", {{"self"}, {"data"}, {"parameters"}},
           [](dyn::Args& a) { return mixin_add_parameters(a[0], a[1], a[2]); });
    return k;
  }();
  return c;
}

dyn::Class* standalones_class() {
  static dyn::Class* c = [] {
    dyn::Class* k = dyn::Class::make("ZavikStandalones",
                                     {tolvar::kadret::Testcase::class_object(), standalone_class()}, kModule);
    k->set_doc("New class with __iter__ modification so we can add the\nTriggers and Verifications");
    k->def("__init__",
           {{"self"},
            {"cls"},
            {"verifications", Value()},
            {"triggers", Value()},
            {"order", Value()},
            {"args", std::nullopt, K::VarPositional},
            {"kwargs", std::nullopt, K::VarKeyword}},
           [](dyn::Args& a) {
             dyn::Args positional{a[0]};
             for (const Value& v : dyn::iterate(a[5])) positional.push_back(v);
             dyn::call(tolvar::kadret::TestContainer::init_member(), std::move(positional),
                       dyn::Kwargs::from_dict(a[6]));
             a[0].obj()->setattr("_cls", a[1]);
             a[0].obj()->setattr("verifications", list_or_default(a[2], a[1], "verifications"));
             a[0].obj()->setattr("triggers", list_or_default(a[3], a[1], "triggers"));
             a[0].obj()->setattr("order", list_or_default(a[4], a[1], "order"));
             return Value();
           });
    k->def("_load_trigger", {{"self"}, {"name"}, {"params", Value()}},
           [](dyn::Args& a) { return load_trigger(a[0], a[1], a[2]); });
    k->def("_load_verification", {{"self"}, {"name"}, {"params", Value()}},
           [](dyn::Args& a) { return load_verification(a[0], a[1], a[2]); });
    k->def("_name_expander", {{"self"}, {"container"}, {"name", Value()}},
           [](dyn::Args& a) { return name_expander(a[1]); });
    k->def("sorter", {{"self"}, {"triggers"}, {"verifications"}, {"local"}, {"order"}},
           [](dyn::Args& a) { return sorter(a[0], a[1], a[2], a[3], a[4]); });
    def_layering(k);
    k->def("_add_parameters", {{"self"}, {"data"}, {"parameters"}, {"name", Value()}},
           [](dyn::Args& a) { return add_parameters(a[0], a[1], a[2], a[3]); });
    k->def("_local_sections", {{"self"}}, [](dyn::Args& a) { return local_sections(a[0]); });
    k->def("__iter__", {{"self"}}, [](dyn::Args& a) { return iterate_container(a[0]); });
    return k;
  }();
  return c;
}

dyn::Class* zavik_standalone_class() {
  static dyn::Class* c = [] {
    dyn::Class* k = dyn::Class::make("ZavikStandalone",
                                     {tolvar::kadret::Testcase::class_object(), standalone_class()}, kModule);
    k->set_doc(
        "We need to modify the __iter__ but also keep track of the orignal\nclass,  so this temporary class "
        "play this role");
    auto make = dyn::Function::make("__new__",
                                    {{"cls"},
                                     {"_default", Value(false)},
                                     {"args", std::nullopt, K::VarPositional},
                                     {"kwargs", std::nullopt, K::VarKeyword}},
                                    new_standalone);
    make->set_qualname("ZavikStandalone.__new__").set_module(kModule);
    k->set_member("__new__", Value(make));
    return k;
  }();
  return c;
}

void init_standalone_module(dyn::Module& m) {
  m.set("log", Value(dyn::logging::getLogger(kModule)));
  m.set("LEGACY_CLI", Value(legacy_cli_style()));
  for (dyn::Class* k : {standalone_class(), standalones_class(), zavik_standalone_class(), cmdargs_class()})
    m.set(k->name(), k->self());
  auto run = dyn::Function::make(
      "run_zavik_sdk", {{"section"}, {"steps"}, {"tests"}, {"uut", Value("uut")}, {"parameters", Value()}},
      [](dyn::Args& a) {
        run_zavik_sdk(a[0], a[1], a[2], a[3], a[4]);
        return Value();
      });
  run->set_module(kModule).set_doc(
      "Api to run any Triggers and Verification\n\nAllow to execute all Zavik Triggers and Verifications as "
      "steps "
      "of a\nTolvar Testcase");
  m.set("run_zavik_sdk", Value(run));
}

}  // namespace zavik::harness::standalone
