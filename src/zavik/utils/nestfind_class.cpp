// The class Nestfind as the dynamic world sees it (the language's arguments, attributes and
// protocol), and the module zavik.utils.nestfind.
#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/generator.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "zavik/utils/nestfind.hpp"

namespace zavik::utils {

using dyn::Args;
using dyn::Value;
using Kind = dyn::Param::Kind;

namespace {

constexpr const char* kModule = "zavik.utils.nestfind";

Nestfind* self_of(const Value& v) {
  return dyn::self_as<Nestfind>(v);
}

const std::string& text_of(const Value& v) {
  return v.as_str();
}

Value positions(const std::vector<std::size_t>& found) {
  auto list = dyn::List::make();
  for (std::size_t p : found) list->append(Value(p));
  return Value(list);
}

// `filter(*args, **kwargs)` as `filter(*args, _contains=False, **kwargs)`: a `_contains` given as
// well fails as the language fails an argument given twice.
dyn::Ref<dyn::Function> negated(const char* name, const char* filter) {
  auto f = dyn::Function::make(
      name,
      {{"self"}, {"args", std::nullopt, Kind::VarPositional}, {"kwargs", std::nullopt, Kind::VarKeyword}},
      [filter](Args& a) {
        dyn::Kwargs kwargs{{"_contains", Value(false)}};
        for (const auto& [k, v] : dyn::Kwargs::from_dict(a[2])) kwargs.add(k, v, filter);
        return dyn::call_method(a[0], filter, dyn::iterate(a[1]), std::move(kwargs));
      });
  f->set_qualname(std::string("Nestfind.") + name).set_module(kModule);
  return f;
}

void static_method(dyn::Class* k, const char* name, std::vector<dyn::Param> params,
                   dyn::Function::Body body) {
  auto f = dyn::Function::make(name, std::move(params), std::move(body));
  f->set_qualname(std::string("Nestfind.") + name).set_module(kModule);
  k->set_member(name, Value(std::make_shared<dyn::StaticMethod>(Value(f))));
}

void define_protocol(dyn::Class* k) {
  k->def("__init__", {{"self"}, {"var", dyn::None}}, [](Args& a) {
    self_of(a[0])->init(a[1]);
    return Value();
  });
  k->def("__iter__", {{"self"}}, [](Args& a) {
    return Value(dyn::Iterator::from([entries = self_of(a[0])->entries(), i = std::size_t{0}]() mutable {
      return i < entries.size() ? std::optional<Value>(entries[i++]) : std::nullopt;
    }));
  });
  k->def("__len__", {{"self"}}, [](Args& a) { return Value(self_of(a[0])->count()); });
  k->def("__getitem__", {{"self"}, {"key"}}, [](Args& a) {
    if (a[1].is_int() || a[1].is_bool()) return self_of(a[0])->entry(a[1].as_int());
    // Anything but a position fails as the entry list's item access fails.
    return tolvar::datastructures::ListDict::make()->getitem(a[1]);
  });
  k->set_member("paths",
                Value(dyn::Property::make([](const Value& s) { return Value(self_of(s)->paths()); })));
  k->set_member("var", Value(dyn::Property::make([](const Value& s) { return self_of(s)->var(); })));
  k->def("count", {{"self"}}, [](Args& a) { return Value(self_of(a[0])->count()); });
  k->def("reconstruct", {{"self"}}, [](Args& a) { return self_of(a[0])->reconstruct(); });
}

void define_filters(dyn::Class* k) {
  k->def("contains", {{"self"}, {"value"}, {"regex", Value(false)}, {"_contains", Value(true)}},
         [](Args& a) { return Value(self_of(a[0])->contains(a[1], dyn::truthy(a[2]), dyn::truthy(a[3]))); });
  k->set_member("not_contains", Value(negated("not_contains", "contains")));
  k->def(
      "_contains", {{"self"}, {"value"}, {"item"}, {"_contains", Value(false)}, {"regex", Value(false)}},
      [](Args& a) { return Value(Nestfind::_contains(a[1], a[2], dyn::truthy(a[3]), dyn::truthy(a[4]))); });
  k->def("_item_in_full_path_regex", {{"self"}, {"value"}, {"full_path"}, {"_contains"}}, [](Args& a) {
    return Value(Nestfind::_item_in_full_path_regex(a[1], dyn::iterate(a[2]), dyn::truthy(a[3])));
  });
  k->def("contains_key_value",
         {{"self"},
          {"key"},
          {"value"},
          {"key_regex", Value(false)},
          {"value_regex", Value(false)},
          {"_contains", Value(true)}},
         [](Args& a) {
           return Value(self_of(a[0])->contains_key_value(a[1], a[2], dyn::truthy(a[3]), dyn::truthy(a[4]),
                                                          dyn::truthy(a[5])));
         });
  k->set_member("not_contains_key_value", Value(negated("not_contains_key_value", "contains_key_value")));
  k->def("_item_matched_full_path", {{"self"}, {"value"}, {"full_path"}, {"_regex"}}, [](Args& a) {
    return positions(Nestfind::_item_matched_full_path(a[1], dyn::iterate(a[2]), dyn::truthy(a[3])));
  });
  k->def("_index_collector", {{"self"}, {"value"}, {"full_path"}},
         [](Args& a) { return positions(Nestfind::_index_collector(a[1], dyn::iterate(a[2]))); });
  k->def("_contains_key_value",
         {{"self"}, {"value"}, {"full_path"}, {"key_indices"}, {"value_regex"}, {"_contains"}}, [](Args& a) {
           std::vector<dyn::Int> keys;
           for (const Value& p : dyn::iterate(a[3])) keys.push_back(p.as_int());
           return Value(Nestfind::_contains_key_value(a[1], dyn::iterate(a[2]), keys, dyn::truthy(a[4]),
                                                      dyn::truthy(a[5])));
         });
  k->def("value_operator", {{"self"}, {"key"}, {"operator"}, {"value"}},
         [](Args& a) { return Value(self_of(a[0])->value_operator(a[1], a[2], a[3])); });
  k->def("_evaluate_operator", {{"self"}, {"value_left"}, {"value_right"}, {"operator"}},
         [](Args& a) { return Value(Nestfind::_evaluate_operator(a[1], a[2], a[3])); });
}

void define_extraction(dyn::Class* k) {
  k->def("get_values", {{"self"}, {"key"}, {"index", dyn::None}},
         [](Args& a) { return self_of(a[0])->get_values(a[1], a[2]); });
  k->def("raw", {{"self"}, {"key"}}, [](Args& a) { return self_of(a[0])->raw(a[1]); });
  k->def("_find_item_value", {{"self"}, {"item"}, {"key"}},
         [](Args& a) { return Nestfind::_find_item_value(a[1], a[2]); });
  static_method(k, "query_validator", {{"query"}},
                [](Args& a) { return Value(Nestfind::query_validator(text_of(a[0]))); });
  static_method(k, "str_to_nestfind_query", {{"output"}, {"query"}},
                [](Args& a) { return Nestfind::str_to_nestfind_query(a[0], text_of(a[1])); });
  static_method(k, "_splitted_query_list", {{"query"}}, [](Args& a) {
    auto list = dyn::List::make();
    for (std::string& call : Nestfind::_splitted_query_list(text_of(a[0])))
      list->append(Value(std::move(call)));
    return Value(list);
  });
}

}  // namespace

dyn::Class* Nestfind::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("Nestfind", kModule, {dyn::Object::class_object()},
                                  [] { return std::make_shared<Nestfind>(); });
    define_protocol(k);
    define_filters(k);
    define_extraction(k);
    return k;
  }();
  return c;
}

void register_nestfind_module() {
  if (!dyn::is_registered("zavik.utils")) dyn::register_module({"zavik.utils", true, nullptr});
  dyn::register_module({kModule, false, [](dyn::Module& m) {
                          // The module's logger is the root logger, asked for without a name.
                          m.set("log", Value(dyn::logging::getLogger()));
                          m.set("Nestfind", Nestfind::class_object()->self());
                        }});
}

}  // namespace zavik::utils
