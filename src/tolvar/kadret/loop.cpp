/*
 * Stores a loop mark as an attribute on an object and later expands it into one Iteration per
 * index. `mark` checks the lengths once and keeps the values in a Mark, one list per keyword;
 * `get_iterations` then reads across those lists, taking index i from each. `loopable` and
 * `get_iterations` both find the Mark through `find_mark`, so an object has to be marked before it
 * can be expanded. The last function offers the same operations to scripts.
 */
#include "tolvar/kadret/loop.hpp"

#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/kadret/base.hpp"

namespace tolvar::kadret::loop {

using dyn::Value;

namespace {

constexpr const char* kModule = "tolvar.kadret.loop";
constexpr std::string_view kAttr = "__loop__";

// What `mark` records: the values per keyword and the uids, if given.
class Mark : public dyn::Object {
  DYN_CLASS_DECL
 public:
  std::vector<std::pair<std::string, std::vector<Value>>> values;
  std::vector<std::string> uids;
  // Number of iterations. `mark` makes every list in `values`, and `uids` when it isn't empty,
  // exactly this long, so `get_iterations` indexes them without a bounds check.
  std::size_t count = 0;
  bool has_own_attrs() const override { return false; }
};

dyn::Class* Mark::class_object() {
  static dyn::Class* c = dyn::Class::builtin("LoopMark", kModule, {dyn::Object::class_object()});
  return c;
}

// Returns a copy, so a script that changes its list after marking doesn't change the iterations.
std::vector<Value> items_of(const Value& v, std::string_view name) {
  if (auto* l = v.as<dyn::List>()) return l->items;
  if (auto* t = v.as<dyn::Tuple>()) return t->items();
  throw dyn::TypeError("loop values of '" + std::string(name) + "' must be a list or tuple, not '" +
                       dyn::type_name(v) + "'");
}

// The class test comes first: a class goes by its name even when it carries a `uid` attribute. A
// `uid` that isn't a string is passed over in favour of `__name__`.
std::string base_uid(const Value& obj) {
  if (auto* c = obj.as<dyn::Class>()) return c->name();
  if (auto uid = find_mark(obj, "uid"); uid && uid->is_str()) return uid->as_str();
  return dyn::str(dyn::getattr(obj, "__name__"));
}

}  // namespace

dyn::Class* Iteration::class_object() {
  static dyn::Class* c = dyn::Class::builtin("Iteration", kModule, {dyn::Object::class_object()});
  return c;
}

Value Iteration::getattribute(std::string_view name) {
  if (name == "uid") return Value(uid);
  if (name == "parameters") return Value(parameters);
  return Object::getattribute(name);
}

void Iteration::repr_into(std::string& out) {
  out += "<Iteration ";
  dyn::repr_text_into(out, uid);
  out += ">";
}

Value mark(const Value& obj, const dyn::Kwargs& parameters, const Value& uids) {
  auto m = std::make_shared<Mark>();
  bool first = true;
  for (const auto& [name, given] : parameters) {
    std::vector<Value> values = items_of(given, name);
    // `first` is needed because a count of 0 is a real length: with a=[] and b=[1], the second
    // keyword must fail against 0 rather than set the count to 1.
    if (!first && values.size() != m->count)
      throw dyn::ValueError("loop values of '" + name + "' number " + std::to_string(values.size()) +
                            ", the others " + std::to_string(m->count));
    m->count = values.size();
    m->values.emplace_back(name, std::move(values));
    first = false;
  }
  if (!uids.is_none()) {
    for (const Value& u : items_of(uids, "uids")) m->uids.push_back(dyn::str(u));
    // Without keywords there is nothing to compare with and the uids alone set the count:
    // uids=['a', 'b'] gives two iterations with empty parameters.
    if (!first && m->uids.size() != m->count)
      throw dyn::ValueError("loop uids number " + std::to_string(m->uids.size()) + ", the values " +
                            std::to_string(m->count));
    m->count = m->uids.size();
  }
  // Attached only after all checks, so a call that throws leaves the object as it was. The new
  // Mark takes nothing over from an earlier one.
  dyn::setattr(obj, kAttr, Value(m));
  return obj;
}

bool loopable(const Value& obj) {
  // The type is tested as well as the presence: another kind of value under this attribute name
  // doesn't count as a mark.
  std::optional<Value> mark = find_mark(obj, kAttr);
  return mark && mark->as<Mark>();
}

std::vector<dyn::Ref<Iteration>> get_iterations(const Value& obj) {
  std::optional<Value> mark = find_mark(obj, kAttr);
  auto m = mark ? mark->ref<Mark>() : nullptr;
  if (!m) throw dyn::TypeError(dyn::repr(obj) + " is not marked to loop");
  std::vector<dyn::Ref<Iteration>> out;
  // Worked out only when uids must be built, so an object with explicit uids needs no name of its
  // own.
  std::string base = m->uids.empty() ? base_uid(obj) : std::string();
  for (std::size_t i = 0; i < m->count; ++i) {
    auto it = std::make_shared<Iteration>();
    std::string suffix;
    for (const auto& [name, values] : m->values) {
      it->parameters->set(Value(name), values[i]);
      // For a step function named "ping" without a `uid`, a=[1, 2] and b=['x', 'y'] give
      // "ping[a=1,b=x]" and "ping[a=2,b=y]".
      suffix += (suffix.empty() ? "" : ",") + name + "=" + dyn::str(values[i]);
    }
    it->uid = m->uids.empty() ? base + "[" + suffix + "]" : m->uids[i];
    out.push_back(std::move(it));
  }
  return out;
}

void init_loop_module(dyn::Module& m) {
  m.set("Iteration", Iteration::class_object()->self());
  // The script signature puts `uids` before the keywords and the C++ function after them, hence
  // a[2] before a[1]. Since `uids` is a named parameter, no loop parameter can have that name.
  auto mark_fn = dyn::Function::make(
      "mark", {{"obj"}, {"uids", Value()}, {"parameters", std::nullopt, dyn::Param::Kind::VarKeyword}},
      [](dyn::Args& a) { return mark(a[0], dyn::Kwargs::from_dict(a[2]), a[1]); });
  auto loopable_fn =
      dyn::Function::make("loopable", {{"obj"}}, [](dyn::Args& a) { return Value(loopable(a[0])); });
  auto iterations_fn = dyn::Function::make("get_iterations", {{"obj"}}, [](dyn::Args& a) {
    auto out = dyn::List::make();
    for (auto& it : get_iterations(a[0])) out->append(Value(it));
    return Value(out);
  });
  for (auto& f : {mark_fn, loopable_fn, iterations_fn}) {
    f->set_module(kModule);
    m.set(f->name(), Value(f));
  }
}

}  // namespace tolvar::kadret::loop
