/*
 * Builds test scripts from modules, for C++ through `TestScript::make` and for the dynamic world
 * through `__init__`. Both resolve the module first and then hand over to `init_script`, which
 * sets the uid and layers the parameters. Only the dynamic route can then replace the uid and add
 * attributes from extra keyword arguments.
 */
#include "tolvar/kadret/script.hpp"

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/kadret/discovery.hpp"

namespace tolvar::kadret {

using dyn::Value;

namespace {

constexpr const char* kModule = "tolvar.kadret.script";

// `__init__(self, module=None, uid=None, parameters=None, **kwargs)`: the module by its dotted
// name or as a module object.
Value script_init(dyn::Args& a) {
  auto* self = dyn::self_as<TestScript>(a[0]);
  dyn::Ref<dyn::Module> module;
  if (a[1].is_str())
    module = dyn::import_module(a[1].as_str());
  else if (!a[1].is_none() && !(module = a[1].ref<dyn::Module>()))
    throw dyn::TypeError("module must be a module, its name or None, not '" + dyn::type_name(a[1]) + "'");
  // Must come before `set_uid`, since `init_script` sets a uid of its own that would overwrite the
  // given one.
  self->init_script(module, a[3]);
  if (!a[2].is_none()) self->set_uid(dyn::str(a[2]));
  // Keyword arguments not named in the signature become attributes of the script, set last, when
  // the script is already initialised.
  if (auto* extra = a[4].as<dyn::Dict>())
    for (auto [k, v] : extra->items()) self->setattr(k.as_str(), v);
  return Value();
}

}  // namespace

dyn::Class* TestScript::class_object() {
  static dyn::Class* c = [] {
    dyn::Class* k = dyn::Class::builtin("TestScript", kModule, {TestContainer::class_object()},
                                        [] { return std::make_shared<TestScript>(); });
    k->def("__init__",
           {{"self"},
            {"module", Value()},
            {"uid", Value()},
            {"parameters", Value()},
            {"kwargs", std::nullopt, dyn::Param::Kind::VarKeyword}},
           script_init);
    k->set_member("__iter__", iteration_member(&ScriptDiscovery::class_object));
    return k;
  }();
  return c;
}

dyn::Ref<TestScript> TestScript::make(const std::string& module_name, const Value& parameters) {
  auto script = std::make_shared<TestScript>();
  script->init_script(dyn::import_module(module_name), parameters);
  return script;
}

// The script is initialised without a parent, being the root. The given parameters are set after
// the module's, so they win: module {a: 1, b: 2} with given {b: 3} yields a = 1, b = 3. A
// `parameters` value that is not a dict is ignored without an error.
void TestScript::init_script(dyn::Ref<dyn::Module> module, const Value& parameters) {
  module_ = std::move(module);
  std::string uid = module_ ? module_->name() : TestContainer::default_uid(cls());
  init(nullptr, std::move(uid), module_ ? dyn::getattr(Value(module_), "parameters", Value()) : Value());
  if (auto* given = parameters.as<dyn::Dict>())
    for (const Value& key : given->keys()) this->parameters().set(key, given->getitem(key));
}

Value TestScript::getattribute(std::string_view name) {
  // Answered from the C++ field before the ordinary lookup, and None when there is no module.
  if (name == "module") return module_ ? Value(module_) : Value();
  return TestContainer::getattribute(name);
}

}  // namespace tolvar::kadret
