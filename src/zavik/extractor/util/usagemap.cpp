/*
 * Implements a dict that notes which key paths are read from it. `convert` rebuilds nested dicts
 * as UsageMaps, each level holding a `key_map_` from key to full path. The traced reads pass a key
 * to `record`, which adds its path to the set filed under the map's name in one shared tracer
 * dict. `add_entry` has to create that set before the first recorded read. The inherited table
 * calls, such as `find` and `items`, record nothing, so internal code uses those.
 */
#include "zavik/extractor/util/usagemap.hpp"

#include <utility>

#include "dyn/copy.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"

namespace zavik::extractor::util {

using dyn::Args;
using dyn::Param;
using dyn::Value;

namespace {

UsageMap* self_map(const Value& self) {
  return dyn::self_as<UsageMap>(self);
}

// Runs `f(key, value)` over the entries of `d`: a dict's own table when `d` is a plain dict or a
// UsageMap (so that converting records nothing), otherwise the pairs of `d.items()`, which fails
// with AttributeError for something that has no items.
template <class F>
void for_each_entry(const Value& d, F&& f) {
  auto* dict = d.as<dyn::Dict>();
  if (dict && (d.as<UsageMap>() || dyn::type_of(d) == dyn::Dict::class_object())) {
    for (auto [k, v] : dict->items()) f(k, v);
    return;
  }
  for (const Value& item : dyn::iterate(dyn::call_method(d, "items"))) {
    // An item may be any iterable of two elements. Entries before a wrongly sized one have already
    // gone to `f` when the error is raised.
    std::vector<Value> pair = dyn::iterate(item);
    if (pair.size() != 2)
      throw dyn::ValueError("dictionary update sequence element has length " + std::to_string(pair.size()) +
                            "; 2 is required");
    f(pair[0], pair[1]);
  }
}

void def_members(dyn::Class& k) {
  k.def("keys", {{"self"}}, [](Args& a) { return Value(dyn::List::make(self_map(a[0])->traced_keys())); });
  k.def("values", {{"self"}}, [](Args& a) { return self_map(a[0])->traced_values(); });
  k.def("items", {{"self"}}, [](Args& a) { return self_map(a[0])->traced_items(); });
  k.def("get", {{"self"}, {"key"}}, [](Args& a) { return self_map(a[0])->traced_get(a[1]); });
  k.def("pop", {{"self"}, {"key"}}, [](Args& a) { return self_map(a[0])->traced_pop(a[1]); });
  // The base dict's setdefault reads through the item read; the table's own records nothing.
  k.def("setdefault", {{"self"}, {"key"}, {"default", Value()}},
        [](Args& a) { return self_map(a[0])->setdefault(a[1], a[2]); });
  k.def("copy", {{"self"}}, [](Args& a) { return Value(self_map(a[0])->traced_copy()); });
  auto convert = dyn::Function::make("convert", {{"d"}, {"name"}, {"parent_key", Value()}}, [](Args& a) {
    return Value(UsageMap::convert(a[0], a[1].as_str(), a[2]));
  });
  convert->set_qualname("UsageMap.convert").set_module("zavik.extractor.util.usagemap");
  k.set_member("convert", Value(std::make_shared<dyn::StaticMethod>(Value(convert))));
  k.set_member("tracer", UsageMap::tracer());
  k.set_member("key_map",
               Value(dyn::Property::make([](const Value& s) { return Value(self_map(s)->key_map()); })));
  k.set_member("dictname",
               Value(dyn::Property::make([](const Value& s) { return self_map(s)->dictname(); })));
}

}  // namespace

dyn::Class* UsageMap::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("UsageMap", "zavik.extractor.util.usagemap", {dyn::Dict::class_object()},
                                  [] { return std::make_shared<UsageMap>(); });
    def_members(*k);
    return k;
  }();
  return c;
}

Value UsageMap::tracer() {
  static const Value record(dyn::Dict::make());
  return record;
}

// The lock lasts as long as the caller keeps the returned object. The mutex is not recursive, so
// code holding it must not call `add_entry` or `record`.
std::unique_lock<std::mutex> UsageMap::lock_tracer() {
  static std::mutex m;
  return std::unique_lock<std::mutex>(m);
}

void UsageMap::add_entry(const std::string& name) {
  auto lock = lock_tracer();
  auto* record = tracer().as<dyn::Dict>();
  // An existing entry stays, so adding a name again keeps the paths gathered so far.
  if (!record->find(Value(name))) record->set(Value(name), Value(dyn::Set::make()));
}

// `parent_key` is a sequence of keys put before every path: with ("p",), key "a" gets the path
// ("p", "a"). None means no prefix.
dyn::Ref<UsageMap> UsageMap::convert(const Value& d, const std::string& name, const Value& parent_key) {
  return convert_named(d, Value(name),
                       parent_key.is_none() ? std::vector<Value>{} : dyn::iterate(parent_key));
}

// Builds new maps and leaves `d` as it was. For {"a": {"b": 1}} the outer map files "a" under
// ("a",) and the inner one files "b" under ("a", "b"), both with the same name.
dyn::Ref<UsageMap> UsageMap::convert_named(const Value& d, const Value& name,
                                           const std::vector<Value>& prefix) {
  auto r = make();
  for_each_entry(d, [&](const Value& key, const Value& value) {
    std::vector<Value> path = prefix;
    path.push_back(key);
    // Only direct dict values are converted; dicts inside a list stay as they are, so reads in
    // them leave no trace.
    if (value.as<dyn::Dict>())
      r->set(key, Value(convert_named(value, name, path)));
    else
      r->set(key, value);
    // The path is moved from here, so this has to follow the recursive call that extends it.
    r->key_map_->set(key, Value(dyn::Tuple::make(std::move(path))));
  });
  r->dictname_ = name;
  return r;
}

// The tracer entry is looked up first, so an unregistered name raises KeyError even for a key that
// has no path. A key set after conversion has no path and is skipped, unless `strict` is true.
void UsageMap::record(const Value& key, bool strict) {
  auto lock = lock_tracer();
  Value entry = dyn::getitem(tracer(), dictname_);  // KeyError naming the name when it has no entry
  const Value* path = key_map_->find(key);
  if (!path) {
    if (strict) throw dyn::KeyError(key);
    return;
  }
  if (auto* set = entry.as<dyn::Set>())
    set->add(*path);
  else
    dyn::call_method(entry, "add", {*path});  // an entry that a caller replaced by a set-like object
}

Value UsageMap::getitem(const Value& key) {
  // The lookup comes first, so an absent key fails before anything is recorded.
  Value value = Dict::getitem(key);
  // A nested map is only a step on the way: reading m["a"]["b"] records ("a", "b") but not ("a",).
  if (!value.as<UsageMap>()) record(key);
  return value;
}

std::vector<Value> UsageMap::traced_keys() {
  std::vector<Value> keys = Dict::keys();
  // Listing counts as reading every key here, those of nested maps included, unlike an item read.
  for (const Value& key : keys) record(key);
  return keys;
}

Value UsageMap::traced_values() {
  traced_keys();
  auto out = dyn::List::make();
  for (auto [k, v] : items()) out->append(v);
  return Value(out);
}

Value UsageMap::traced_items() {
  traced_keys();
  auto out = dyn::List::make();
  for (auto [k, v] : items()) out->append(dyn::tuple({k, v}));
  return Value(out);
}

Value UsageMap::traced_get(const Value& key) {
  // An absent key gives None and records nothing, whether or not it ever had a path.
  const Value* found = find(key);
  if (!found) return Value();
  Value value = *found;
  if (!value.as<UsageMap>()) record(key);
  return value;
}

Value UsageMap::traced_pop(const Value& key) {
  // Strict, and ahead of the removal: a key without a path raises KeyError while its value is
  // still in the map.
  record(key, true);
  std::optional<Value> value = pop(key);
  // Having a path does not prove that a value is present, so the removal is checked as well.
  if (!value) throw dyn::KeyError(key);
  return std::move(*value);
}

// Paths start afresh at this map: a copy of the nested map under "a" files "b" under ("b",), not
// ("a", "b"). Keys added since conversion gain paths too.
dyn::Ref<UsageMap> UsageMap::traced_copy() {
  return convert_named(self(), dictname_, {});
}

Value UsageMap::copy_shallow() {
  auto r = make();
  r->set_class(cls_override());
  for (auto [k, v] : items()) r->set(k, v);
  // Both maps share one path table, so the copy keeps the original's full paths.
  r->key_map_ = key_map_;
  r->dictname_ = dictname_;
  return Value(r);
}

Value UsageMap::copy_deep(dyn::CopyMemo& memo) {
  auto r = make();
  r->set_class(cls_override());
  // Registered before the entries are copied, so a map that contains itself resolves to `r`
  // instead of recursing without end.
  memo.remember(this, Value(r));
  for (auto [k, v] : items()) r->set(dyn::deepcopy(k, memo), dyn::deepcopy(v, memo));
  r->key_map_ = dyn::deepcopy(Value(key_map_), memo).ref<dyn::Dict>();
  r->dictname_ = dictname_;
  return Value(r);
}

void init_usagemap_module(dyn::Module& m) {
  m.set("UsageMap", UsageMap::class_object()->self());
}

}  // namespace zavik::extractor::util
