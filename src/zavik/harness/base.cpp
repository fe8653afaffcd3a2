/*
 * Builds the testcase classes for triggers and verifications, and the one section body, `verify`,
 * that both concrete verification classes run. A run first settles what to check and with which
 * keywords, then either calls a verification function or learns a feature and compares it. Learnt
 * values live in the script's `verf` dict, which runs of the same verification on the same device
 * share, so the first run sets what later ones are measured against. The class accessors build
 * their class on first use and return the same pointer afterwards; the template test relies on
 * that identity.
 */
#include "zavik/harness/base.hpp"

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/kadret/base.hpp"
#include "tolvar/kadret/builder.hpp"
#include "tolvar/kadret/sections.hpp"
#include "tolvar/kadret/testcase.hpp"
#include "zavik/harness/utils.hpp"

namespace zavik::harness::base {

using dyn::Value;
using tolvar::kadret::Call;

namespace {

constexpr const char* kModule = "zavik.harness.base";

dyn::Class* make_class(const char* name, dyn::Class* base, const char* doc) {
  dyn::Class* k = dyn::Class::make(name, {base}, kModule);
  k->set_doc(doc);
  return k;
}

// None gives no keywords, while anything else that is not a dict raises TypeError before the child
// is called.
dyn::Kwargs keywords(const Value& parser_kwargs) {
  if (parser_kwargs.is_none()) return {};
  if (!parser_kwargs.as<dyn::Dict>())
    throw dyn::TypeError("parser_kwargs must be a mapping, not '" + dyn::type_name(parser_kwargs) + "'");
  return dyn::Kwargs::from_dict(parser_kwargs);
}

// What a verification checks, and the keywords it is called with.
struct Check {
  Value child;
  dyn::Kwargs kwargs;
};

// The testcase's own `child` (a standalone verification has one), else its class's (read from the
// class, so a function stays unbound). `Template` stands for the `source` of the verification
// datafile entry that the testcase's `verification` names, for the device under test; the entry's
// `parameters` are then the keywords, under the testcase's `parser_kwargs`.
Check check_of(const Call& c) {
  tolvar::kadret::Testable& self = c.self();
  // An own `child` wins even when it is None: the class is asked only when the testcase has no
  // such attribute, so an own None ends in the TypeError below.
  std::optional<Value> child = self.own_get("child");
  if (!child) child = self.cls()->lookup("child");
  if (!child || child->is_none()) throw dyn::TypeError(self.cls()->name() + " has no 'child' to verify");
  if (!child->is(template_class()->self())) return {*child, keywords(c["parser_kwargs"])};
  Value entry = dyn::getitem(dyn::getattr(self.script()->self(), "verifications"),
                             dyn::getattr(self.self(), "verification"));
  // The parameters are merged into a fresh dict, so the datafile entry stays as it was loaded.
  // With parameters {a: 1, b: 2} and parser_kwargs {b: 3} the child gets a=1 and b=3.
  auto kwargs = dyn::Dict::make();
  if (Value given = entry.as<dyn::Dict>() ? entry.as<dyn::Dict>()->get(Value("parameters")) : Value();
      given.as<dyn::Dict>())
    kwargs->update(*given.as<dyn::Dict>());
  if (auto* given = c["parser_kwargs"].as<dyn::Dict>()) kwargs->update(*given);
  return {load_class(entry, c["uut"]), keywords(Value(kwargs))};
}

// Only AssertionError counts as a failed check; other exceptions pass through to the caller.
void verify_callable(Call& c, Check check) {
  check.kwargs.set("device", c["uut"]);
  try {
    dyn::call(check.child, {}, std::move(check.kwargs));
  } catch (const dyn::AssertionError& e) {
    c.self().failed(Value(e.text()));
  }
}

// "V.uut.2" and "pre_V.r1" are runs of the verification "V".
std::string verification_name(const std::string& uid) {
  // Without a dot, find gives npos and the whole uid is kept. At most one prefix is removed, so
  // "pre_post_V.r1" becomes "post_V".
  std::string name = uid.substr(0, uid.find('.'));
  for (const char* prefix : {"pre_", "post_"})
    if (name.starts_with(prefix)) return name.substr(std::string_view(prefix).size());
  return name;
}

void verify_feature(Call& c, Check check) {
  const Value& feature_class = check.child;
  Value device = c["uut"];
  check.kwargs.set("device", device);
  Value feature = dyn::call(feature_class, {}, std::move(check.kwargs));
  dyn::call_method(feature, "learn");
  Value learnt = dyn::call_method(feature, "to_dict");
  // Excluded keys go before the values are stored or compared, so both sides of the comparison
  // have been trimmed alike.
  drop_excluded(learnt, dyn::getattr(feature_class, "exclude", Value(dyn::List::make())));
  tolvar::kadret::Testable& self = c.self();
  Value script = self.script()->self();
  Value kept = dyn::getattr(script, "verf", Value());
  if (!kept.as<dyn::Dict>()) {
    kept = Value(dyn::Dict::make());
    dyn::setattr(script, "verf", kept);
  }
  std::string device_name = dyn::str(dyn::getattr(device, "name", device));
  Value key(verification_name(self.uid()) + "/" + device_name);
  // The stored learning is not replaced by later runs, so each is compared with the first and not
  // with the one before it: learnings A, B, A give stored, failed, passed.
  const Value* first = kept.as<dyn::Dict>()->find(key);
  if (!first) {
    kept.as<dyn::Dict>()->set(key, learnt);
    return;
  }
  if (!(*first == learnt))
    self.failed(Value(dyn::str(dyn::getattr(feature_class, "__name__")) + " on " + device_name +
                      " differs from its first learning"));
}

// A verification function is called; a feature class is learnt and compared.
void verify(Call& c) {
  Check check = check_of(c);
  if (check.child.as<dyn::Function>())
    verify_callable(c, std::move(check));
  else
    verify_feature(c, std::move(check));
}

// Both concrete classes get the same body; the kind of `child` picks the path at run time, not the
// class.
dyn::Class* verification_with(const char* name, dyn::Class* base, const char* doc,
                              tolvar::kadret::StepBody body) {
  dyn::Class* k = make_class(name, base, doc);
  Value verify = tolvar::kadret::step_function(
      "verify", {"uut", {"parser_kwargs", Value(dyn::Dict::make())}, {"zavik_parameters", Value()}},
      std::move(body));
  tolvar::kadret::mark_section(verify, tolvar::kadret::TestSection::class_object());
  k->set_member("verify", verify);
  return k;
}

}  // namespace

// Recursion enters dicts only, so a dict inside a list keeps its keys. A matching key goes with
// everything under it: with exclude ["uptime"], {"a": {"uptime": 5, "state": "up"}} becomes {"a":
// {"state": "up"}}.
void drop_excluded(const Value& v, const Value& exclude) {
  auto* d = v.as<dyn::Dict>();
  if (!d) return;
  for (const Value& key : d->keys()) {
    if (dyn::contains(exclude, key))
      d->erase(key);
    else
      drop_excluded(d->getitem(key), exclude);
  }
}

dyn::Class* trigger_class() {
  static dyn::Class* c = make_class("Trigger", tolvar::kadret::Testcase::class_object(),
                                    "A trigger: a testcase that disrupts a device and checks it recovers");
  return c;
}

dyn::Class* template_class() {
  static dyn::Class* c =
      make_class("Template", trigger_class(), "A trigger template to derive triggers from");
  return c;
}

dyn::Class* verification_class() {
  static dyn::Class* c = [] {
    dyn::Class* k = make_class("TestcaseVerification", tolvar::kadret::Testcase::class_object(),
                               "A verification: a testcase checking one device");
    // The None keeps the lookup defined for subclasses that set no child; check_of turns it into a
    // TypeError.
    k->set_member("child", Value());
    return k;
  }();
  return c;
}

dyn::Class* verification_callable_class() {
  static dyn::Class* c = verification_with("TestcaseVerificationCallable", verification_class(),
                                           "A verification running a verification function", verify);
  return c;
}

dyn::Class* verification_ops_class() {
  static dyn::Class* c = verification_with("TestcaseVerificationOps", verification_class(),
                                           "A verification comparing the learnings of a feature", verify);
  return c;
}

void init_base_module(dyn::Module& m) {
  for (dyn::Class* c : {trigger_class(), template_class(), verification_class(),
                        verification_callable_class(), verification_ops_class()})
    m.set(c->name(), c->self());
}

}  // namespace zavik::harness::base
