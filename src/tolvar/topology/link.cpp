/*
 * Makes the class object for links and sets up a new link, which joins its testbed as the last
 * step of init. The link refers to the testbed through a weak slot, with a flag beside it that
 * record_testbed keeps in step.
 */
#include "tolvar/topology/link.hpp"

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "tolvar/topology/settings.hpp"

namespace tolvar::topology {

using dyn::Value;
using Kind = dyn::Param::Kind;

dyn::Class* Link::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("Link", "tolvar.topology.link", {dyn::Object::class_object()},
                                  [] { return std::make_shared<Link>(); });
    k->def("__init__", {{"self"}, {"name", Value()}, {"kwargs", std::nullopt, Kind::VarKeyword}},
           [](dyn::Args& a) {
             dyn::self_as<Link>(a[0])->init(a[1], dyn::Kwargs::from_dict(a[2]));
             return Value();
           });
    k->set_member("_testbed",
                  Value(dyn::Property::make(
                      [](const Value& s) { return dyn::self_as<Link>(s)->recorded_testbed(); },
                      [](const Value& s, Value v) { dyn::self_as<Link>(s)->record_testbed(v); })));
    return k;
  }();
  return c;
}

void Link::record_testbed(const Value& tb) {
  // Taken from the argument and not from the slot: once the testbed is freed the slot gives None,
  // while the flag still says that one was recorded.
  recorded_ = !tb.is_none();
  testbed_.set(tb);
}

void Link::init(Value name, const dyn::Kwargs& further) {
  Value me = self();
  dyn::setattr(me, "name", name);
  // Every link has an alias: its name unless one is given.
  if (!further.contains("alias")) dyn::setattr(me, "alias", std::move(name));
  Value testbed = set_settings(me, further);
  if (testbed.is_none()) return;
  // Recorded before the call, so add_link receives a link that already has its name, alias,
  // settings and testbed.
  record_testbed(testbed);
  dyn::call_method(testbed, "add_link", {me});
}

}  // namespace tolvar::topology
