// Processors of datafile entries and copies of step functions (discovery.hpp).
#include <algorithm>

#include "dyn/containers.hpp"
#include "dyn/copy.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"
#include "zavik/harness/discovery.hpp"
#include "zavik/harness/utils.hpp"

namespace zavik::harness::discovery {

using dyn::Value;

namespace {

// Gives the elements of a list or tuple; None, a text, a mapping or other kinds count as empty, so
// a missing `order` needs no check by the callers.
std::vector<Value> list_or_empty(const Value& v) {
  if (auto* l = v.as<dyn::List>()) return l->items;
  if (auto* t = v.as<dyn::Tuple>()) return t->items();
  return {};
}

// Compares by value and keeps the first occurrence's place.
void append_once(std::vector<Value>& out, const Value& v) {
  if (std::find_if(out.begin(), out.end(), [&](const Value& x) { return x == v; }) == out.end())
    out.push_back(v);
}

}  // namespace

// Lays `local` over `global`, changing `global` in place and returning it, so a caller that must
// keep its original passes a copy. Nested mappings are merged key by key when both sides hold one;
// otherwise the local value replaces the global one.
Value deep_dict_update(const Value& global, const Value& local) {
  auto* g = global.as<dyn::Dict>();
  auto* l = local.as<dyn::Dict>();
  if (!g || !l) throw dyn::TypeError("deep_dict_update() needs two mappings");
  for (auto [key, value] : l->items()) {
    if (key.is_str() && key.as_str() == "order") {
      // `order` lists are joined, local names first. With [a, b] in `global` and [b, c] in `local`
      // the result is [b, c, a]. The list is built before `set`, while the global one can still be
      // read.
      std::vector<Value> joined;
      for (const Value& v : list_or_empty(value)) append_once(joined, v);
      for (const Value& v : list_or_empty(g->get(key))) append_once(joined, v);
      g->set(key, Value(dyn::List::make(std::move(joined))));
    } else if (g->contains(key) && g->getitem(key).as<dyn::Dict>() && value.as<dyn::Dict>()) {
      // The recursion changes the nested mapping inside `global` itself, so its result needs no
      // storing.
      deep_dict_update(g->getitem(key), value);
    } else {
      g->set(key, value);
    }
  }
  return global;
}

Value partial(const Value& f, const Value& keywords) {
  auto* target = f.as<dyn::Function>();
  auto* bound_kw = keywords.as<dyn::Dict>();
  if (!bound_kw) throw dyn::TypeError("partial() keywords must be a mapping");
  // The keywords are copied, so a later change to the given mapping does not alter the ones bound
  // here; the values stay shared.
  auto frozen = bound_kw->copy();
  // The signature drops the bound names, so the engine fills the others by name as for `f`.
  std::vector<dyn::Param> params;
  if (target)
    for (const auto& p : target->params())
      if (!frozen->contains(Value(p.name))) params.push_back(p);
  std::string name = target ? target->name() : "partial";
  if (!target) {
    // A callable that is no `Function` has no parameters to inspect here, so it takes arguments as
    // given. Keywords passed at the call replace the bound ones.
    return Value(dyn::Function::raw(name, [f, frozen](dyn::Args& args, dyn::Kwargs& kwargs) {
      dyn::Kwargs all = dyn::Kwargs::from_dict(Value(frozen));
      for (auto& [k, v] : kwargs) all.set(k, v);
      return dyn::call(f, args, std::move(all));
    }));
  }
  auto call = dyn::Function::make(name, params, [f, frozen, params](dyn::Args& bound) {
    dyn::Args positional;
    // Starts from the bound keywords and adds what the engine filled in. For f(a, b, c) with b=2
    // bound, the new signature is (a, c); a call with 1 and 3 reaches `f` as b=2, a=1, c=3.
    dyn::Kwargs kwargs = dyn::Kwargs::from_dict(Value(frozen));
    for (std::size_t i = 0; i < params.size(); ++i) {
      using K = dyn::Param::Kind;
      // `bound` has one slot per entry of `params`, in the same order. Collected extras are spread
      // again, since `f` would otherwise receive the list or mapping as a single argument.
      switch (params[i].kind) {
        case K::VarPositional:
          for (const Value& v : list_or_empty(bound[i])) positional.push_back(v);
          break;
        case K::VarKeyword:
          for (auto& [k, v] : dyn::Kwargs::from_dict(bound[i])) kwargs.set(k, v);
          break;
        case K::PositionalOnly:
          positional.push_back(bound[i]);
          break;
        default:
          kwargs.set(params[i].name, bound[i]);
      }
    }
    return dyn::call(f, std::move(positional), std::move(kwargs));
  });
  // Name, module and doc come from the target, so the wrapper presents itself as the function it
  // stands for.
  call->set_qualname(target->qualname()).set_module(target->module()).set_doc(target->doc());
  return Value(call);
}

// Turns one kind's mapping into a list of callables. Names in `order` come first, the others
// follow sorted by text: with order [c] and entries b, a and c, the result runs c, a, b.
Value load_processor(const Value& processors_data, const Value& device, const Value&) {
  auto* data = processors_data.as<dyn::Dict>();
  if (!data)
    throw dyn::ValueError("Invalid dictionary; cannot translate '" + dyn::str(processors_data) +
                          "' into a processor object");
  std::vector<Value> names = list_or_empty(dyn::dict_get(processors_data, Value("order")));
  // Checked before anything is loaded, so a name without an entry fails the whole list.
  for (const Value& n : names)
    if (!data->contains(n)) throw dyn::Exception("processor found in order not found in datafile");
  std::vector<Value> rest;
  for (const Value& key : data->keys())
    if (!(key.is_str() && key.as_str() == "order") &&
        std::find_if(names.begin(), names.end(), [&](const Value& n) { return n == key; }) == names.end())
      rest.push_back(key);
  std::stable_sort(rest.begin(), rest.end(),
                   [](const Value& a, const Value& b) { return dyn::str(a) < dyn::str(b); });
  names.insert(names.end(), rest.begin(), rest.end());
  auto out = dyn::List::make();
  for (const Value& name : names) {
    // The key `order` is configuration and not a processor, even if the list names it.
    if (name.is_str() && name.as_str() == "order") continue;
    Value entry = data->getitem(name);
    if (!entry.as<dyn::Dict>())
      throw dyn::TypeError("processor '" + dyn::str(name) + "' must be a mapping, not '" +
                           dyn::type_name(entry) + "'");
    Value function =
        utils::load_method(dyn::dict_get(entry, Value("pkg")), dyn::dict_get(entry, Value("method")), device);
    Value parameters = dyn::dict_get(entry, Value("parameters"));
    // Missing or empty parameters leave the loaded function unwrapped.
    out->append(dyn::truthy(parameters) ? partial(function, parameters) : function);
  }
  return Value(out);
}

// Merges the testcase's `processors` with the datafile's `global_processors` and loads the three
// kinds separately. A kind that is not declared gives an empty list.
ProcessorLists load_processors(const Value& testcase, const Value& device, const Value& data_values,
                               const Value& target) {
  Value declared = dyn::mapping_get(testcase, Value("processors"), Value(dyn::Dict::make()));
  if (!declared.as<dyn::Dict>())
    throw dyn::TypeError("processors must be a mapping, not '" + dyn::type_name(declared) + "'");
  if (auto* d = data_values.as<dyn::Dict>(); d && d->contains(Value("global_processors")))
    declared = deep_dict_update(dyn::deepcopy(d->getitem(Value("global_processors"))), declared);
  auto kind = [&](const char* name) {
    return load_processor(dyn::dict_get(declared, Value(name), Value(dyn::Dict::make())), device, target);
  };
  ProcessorLists out;
  out.pre = kind("pre");
  out.post = kind("post");
  out.exception = kind("exception");
  return out;
}

// Gives a function whose attributes can be set without touching the source's. A bound method is
// reduced to its function, so the copy has no instance attached.
Value copy_func(const Value& f) {
  Value function = f;
  if (auto* bound = f.as<dyn::BoundMethod>()) function = bound->function();
  auto* source = function.as<dyn::Function>();
  if (!source) throw dyn::TypeError("cannot copy '" + dyn::type_name(f) + "' object as a function");
  // The copy shares the body and takes a shallow copy of the attribute table.
  auto copy = std::make_shared<dyn::Function>(*source);
  // Only the copy's own table loses `__wrapped__`; the source keeps it.
  if (auto* attrs = copy->own_attrs()) attrs->erase(Value("__wrapped__"));
  return Value(copy);
}

}  // namespace zavik::harness::discovery
