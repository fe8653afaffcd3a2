/*
 * Decides whether objects match requirements, and provides the dictionary classes used for parsed
 * output and address caches. A requirement check recurses: `R::met_by` passes each nested
 * requirement to `meets`, which comes back to `R::met_by` for a nested `R`, and then the attribute
 * filters are tried. A filter first resolves its attribute path and only then applies its test.
 * Each class object is built on first use and shared afterwards.
 */
#include "zavik/conf/base/utils.hpp"

#include <algorithm>
#include <optional>

#include "dyn/codec.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"

namespace zavik::conf::base {

namespace {

constexpr const char* kModule = "zavik.conf.base.utils";

// The value at the end of an attribute path, or nothing when an attribute on the way is missing.
std::optional<dyn::Value> read_path(const dyn::Value& obj, std::string_view path) {
  // Walks the path one name at a time. For "device__name" the separator is found at 6, so "device"
  // is read, `start` becomes 8, and the rest, "name", is read last. Single underscores do not
  // split, but an attribute whose own name contains a double underscore cannot be reached.
  dyn::Value current = obj;
  for (std::size_t start = 0;;) {
    std::size_t sep = path.find("__", start);
    try {
      current = dyn::getattr(current, path.substr(start, sep == std::string_view::npos ? sep : sep - start));
    } catch (const dyn::AttributeError&) {
      // Only AttributeError means "missing"; any other error from reading an attribute reaches the
      // caller.
      return std::nullopt;
    }
    if (sep == std::string_view::npos) return current;
    start = sep + 2;
  }
}

}  // namespace

bool passes_test(const dyn::Value& value, const dyn::Value& test) {
  // Callability is checked first, so a callable test is called with the value and never compared
  // with it.
  if (dyn::callable(test)) return dyn::truthy(dyn::call(test, {value}));
  return value == test;
}

bool passes_filter(const dyn::Value& obj, std::string_view path, const dyn::Value& test) {
  std::optional<dyn::Value> value = read_path(obj, path);
  // The test is not run when the path could not be resolved. An attribute that exists and holds
  // None is still tested, so a filter can ask for None.
  return value && passes_test(*value, test);
}

bool passes_filters(const dyn::Value& obj, const dyn::Kwargs& filters) {
  // No filters at all means a pass, and the first failing filter ends the search.
  return std::all_of(filters.begin(), filters.end(),
                     [&](const auto& filter) { return passes_filter(obj, filter.first, filter.second); });
}

bool meets(const dyn::Value& requirement, const dyn::Value& obj) {
  if (auto* r = requirement.as<R>()) return r->met_by(obj);
  return dyn::truthy(dyn::call_method(requirement, "met_by", {obj}));
}

// --- R ---------------------------------------------------------------------------------------------

dyn::Class* R::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("R", kModule, {dyn::Object::class_object()},
                                  [] { return std::make_shared<R>(); });
    using Kind = dyn::Param::Kind;
    k->def("__init__",
           {{"self"},
            {"requirements", std::nullopt, Kind::VarPositional},
            {"filters", std::nullopt, Kind::VarKeyword}},
           [](dyn::Args& a) {
             auto* self = dyn::self_as<R>(a[0]);
             // Both members are replaced outright, so running the initialiser again leaves nothing
             // of the earlier requirement.
             self->requirements_ = a[1].as<dyn::Tuple>()->items();
             self->filters_ = dyn::Kwargs::from_dict(a[2]);
             return dyn::Value();
           });
    k->def("met_by", {{"self"}, {"obj"}},
           [](dyn::Args& a) { return dyn::Value(dyn::self_as<R>(a[0])->met_by(a[1])); });
    return k;
  }();
  return c;
}

bool R::met_by(const dyn::Value& obj) const {
  // Nested requirements come before the filters, and the first failure skips the rest. `R()` has
  // neither and is met by every object. `R(R(type='router'), name='R1')` checks `type` through the
  // nested `R`, then `name` here.
  return std::all_of(requirements_.begin(), requirements_.end(),
                     [&](const dyn::Value& r) { return meets(r, obj); }) &&
         passes_filters(obj, filters_);
}

void R::repr_into(std::string& out) {
  out += cls()->name() + "(";
  // The separator stays empty until something has been written, and it carries over from the first
  // loop to the second, so a filter after a requirement gets its comma while `R(name='R1')` has
  // none in front.
  const char* sep = "";
  for (const dyn::Value& r : requirements_) {
    out += sep;
    dyn::repr_into(out, r);
    sep = ", ";
  }
  for (const auto& [name, test] : filters_) {
    out += sep + name + "=";
    dyn::repr_into(out, test);
    sep = ", ";
  }
  out += ")";
}

// --- QDict -----------------------------------------------------------------------------------------

dyn::Class* QDict::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("QDict", kModule, {dyn::Dict::class_object()},
                                  [] { return std::make_shared<QDict>(); });
    k->def("__init__", {{"self"}, {"data"}}, [](dyn::Args& a) {
      dyn::self_as<QDict>(a[0])->fill(a[1]);
      return dyn::Value();
    });
    // Parsed outputs travel between processes and into snapshot files as what they are.
    dyn::codec::register_dict_class(k);
    return k;
  }();
  return c;
}

// Entries are set on top of those already held: an equal key is overwritten, and a key absent from
// `data` stays.
void QDict::fill(const dyn::Value& data) {
  if (auto* d = data.as<dyn::Dict>()) {
    for (auto [key, value] : d->items()) set(key, value);
  } else if (data.is_object() && dyn::hasattr(data, "keys")) {
    for (const dyn::Value& key : dyn::iterate(dyn::call_method(data, "keys")))
      set(key, dyn::getitem(data, key));
  } else {
    // Pairs are stored as they are read, so a later pair with the same key wins. If the second of
    // two pairs has one element, the ValueError reports length 1 and the first pair is already in
    // the dictionary.
    for (const dyn::Value& pair : dyn::iterate(data)) {
      std::vector<dyn::Value> kv = dyn::iterate(pair);
      if (kv.size() != 2)
        throw dyn::ValueError("dictionary update sequence element has length " + std::to_string(kv.size()) +
                              "; 2 is required");
      set(kv[0], kv[1]);
    }
  }
}

// --- Address caches --------------------------------------------------------------------------------

dyn::Class* IPv4InterfaceCache::class_object() {
  // The three caches add no behaviour to the dictionary; separate classes give each its own
  // runtime type and name.
  static dyn::Class* c = dyn::Class::builtin("IPv4InterfaceCache", kModule, {dyn::Dict::class_object()},
                                             [] { return std::make_shared<IPv4InterfaceCache>(); });
  return c;
}
dyn::Class* IPv6InterfaceCache::class_object() {
  static dyn::Class* c = dyn::Class::builtin("IPv6InterfaceCache", kModule, {dyn::Dict::class_object()},
                                             [] { return std::make_shared<IPv6InterfaceCache>(); });
  return c;
}
dyn::Class* MACCache::class_object() {
  static dyn::Class* c = dyn::Class::builtin("MACCache", kModule, {dyn::Dict::class_object()},
                                             [] { return std::make_shared<MACCache>(); });
  return c;
}

}  // namespace zavik::conf::base
