#include "zavik/ops/base/base.hpp"

#include <array>

#include "dyn/containers.hpp"
#include "dyn/copy.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "zavik/conf/base/base.hpp"
#include "zavik/ops/base/maker.hpp"

namespace zavik::ops::base {

using dyn::Value;
using Kind = dyn::Param::Kind;

namespace {

constexpr std::array<std::string_view, 6> kMachinery = {"maker",       "diff_ignore",     "callables",
                                                        "connections", "context_manager", "schema"};

// __init__(self, device, connections=None, attributes=None, commands=None, **kwargs)
Value initialise(dyn::Args& a) {
  Value self = a[0];
  dyn::setattr(self, "device", a[1]);
  dyn::setattr(self, "connections", a[2]);
  dyn::setattr(self, "maker", Value(Maker::create(self, a[3], a[4])));
  dyn::setattr(self, "diff_ignore", Value(dyn::List::make()));
  dyn::setattr(self, "callables", Value(dyn::Dict::make()));
  dyn::setattr(self, "context_manager", Value(dyn::Dict::make()));
  return Value();
}

// The device as the dictionary form shows it: its name, so that the form stays plain data.
Value device_entry(const Value& device) {
  if (!device.is_object()) return device;
  return dyn::getattr(device, "name", Value(dyn::str(device)));
}

// to_dict(self): the learned attributes (copies) and the device's name, in attribute order.
Value to_dict(dyn::Args& a) {
  auto out = dyn::Dict::make();
  dyn::Dict* own = a[0].obj()->own_attrs();
  if (!own) return Value(out);
  for (auto [name, value] : own->items()) {
    const std::string& key = name.as_str();
    if (is_machinery_attribute(key)) continue;
    out->set(name, key == "device" ? device_entry(value) : dyn::deepcopy(value));
  }
  return Value(out);
}

}  // namespace

bool is_machinery_attribute(std::string_view name) {
  for (auto m : kMachinery)
    if (m == name) return true;
  return false;
}

dyn::Class* feature_base_class() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::make("Base", {conf::base::Base::class_object()}, "zavik.ops.base.base");
    k->def("__init__",
           {{"self"},
            {"device"},
            {"connections", Value()},
            {"attributes", Value()},
            {"commands", Value()},
            {"kwargs", std::nullopt, Kind::VarKeyword}},
           initialise);
    k->def("learn", {{"self"}, {"kwargs", std::nullopt, Kind::VarKeyword}}, [](dyn::Args& a) -> Value {
      throw dyn::NotImplementedError("'" + dyn::type_of(a[0])->name() + "' does not learn anything");
    });
    k->def("to_dict", {{"self"}}, to_dict);
    k->set_member("exclude", Value(dyn::List::make()));
    return k;
  }();
  return c;
}

void init_base_module(dyn::Module& m) {
  m.set("Base", feature_base_class()->self());
}

}  // namespace zavik::ops::base
