#include "zavik/extractor/_extractor.hpp"

#include <algorithm>
#include <optional>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/banner.hpp"
#include "tolvar/datastructures/listdict.hpp"
#include "trasko/errors.hpp"
#include "zavik/extractor/tclparser.hpp"
#include "zavik/extractor/util.hpp"
#include "zavik/extractor/util/exceptions.hpp"
#include "zavik/extractor/util/schemaengine.hpp"
#include "zavik/extractor/util/usagemap.hpp"

namespace zavik::extractor {

using dyn::Args;
using dyn::Kwargs;
using dyn::Param;
using dyn::Value;
using util::UsageMap;

std::atomic<bool> Extractor::key_traceable{false};

namespace {

constexpr const char* kModule = "zavik.extractor._extractor";
// The constructor's default context is the base class's, whatever a subclass sets.
constexpr const char* kDefaultContext = "cli";

const dyn::Ref<dyn::logging::Logger>& logger() {
  static const dyn::Ref<dyn::logging::Logger> log = dyn::logging::getLogger(kModule);
  return log;
}

const std::string& class_name(const Value& self) {
  return dyn::type_of(self)->name();
}

Value make_function(std::string name, std::vector<Param> params, dyn::Function::Body body) {
  auto f = dyn::Function::make(name, std::move(params), std::move(body));
  f->set_module(kModule);
  return Value(f);
}

Value class_property(std::string name, std::function<Value()> get) {
  return Value(std::make_shared<classproperty>(
      make_function(std::move(name), {{"cls"}}, [get = std::move(get)](Args&) { return get(); })));
}

// --- Construction -------------------------------------------------------------------------------

void init_parser(const Value& self, const Value& device, const Value& context, const Value& extra) {
  std::vector<Value> given = context.is_str() ? std::vector<Value>{context} : dyn::iterate(context);
  dyn::setattr(self, "device", device);
  auto contexts = dyn::List::make();
  Value allowed = dyn::getattr(self, "CONTEXT_LIST");
  for (const Value& c : given) {
    if (std::find(contexts->items.begin(), contexts->items.end(), c) == contexts->items.end())
      contexts->append(c);
    if (!dyn::contains(allowed, c))
      dyn::check_assertion(false, "unknown context " + dyn::str(c) + " supplied in parser");
  }
  dyn::setattr(self, "context", Value(contexts));
  for (const auto& [name, value] : Kwargs::from_dict(extra)) dyn::setattr(self, name, value);
  dyn::setattr(self, "parsed_output", Value());
}

Value call_parser(const Value& self, const Value& context) {
  try {
    return dyn::getattr(self, context.as_str());
  } catch (const dyn::AttributeError&) {
  }
  // Raised outside the handler: the failed lookup says nothing the message does not.
  throw dyn::AttributeError("'" + dyn::str(context) + "' has not been defined in class '" + class_name(self) +
                            "'.Make sure the parser object has correct context method associate with.");
}

// --- Parse --------------------------------------------------------------------------------------

Value run_context(const Value& self, const Value& context, const Kwargs& kwargs) {
  return dyn::call(dyn::call_method(self, "call_parser", {context}), {}, kwargs);
}

// The validated output, or nothing when the output lacks a key and a later context may supply it.
std::optional<Value> validate(const Value& self, const Value& schema, const Value& output,
                              const std::vector<Value>& contexts, std::size_t at) {
  try {
    return util::Schema(schema).validate(output);
  } catch (const util::SchemaEmptyParserError&) {
    throw;
  } catch (const util::SchemaUnsupportedKeyError&) {
    throw;
  } catch (util::SchemaMissingKeyError& e) {
    e.setattr("parser", self);
    if (at + 1 == contexts.size()) throw;
    logger()->info("Context '%s' did not satisfy all the schema keys checking now with '%s'",
                   {contexts[at], contexts[at + 1]});
    return std::nullopt;
  } catch (const dyn::Exception& e) {
    dyn::raise_from(dyn::Exception("Parser " + class_name(self) + " schema checking failed"), e);
  }
}

// Runs the contexts until one output, merged with those before it, satisfies the schema (only the
// first one without a schema). Gives the output and the context at which the run stopped.
std::pair<Value, Value> run_contexts(const Value& self, bool ignore_update, const Kwargs& kwargs) {
  std::vector<Value> contexts = dyn::iterate(dyn::getattr(self, "context"));
  if (contexts.empty()) throw dyn::ValueError("Parser " + class_name(self) + " has no context to run");
  Value output;
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    if (i == 0) {
      try {
        output = run_context(self, contexts[i], kwargs);
      } catch (const trasko::SubCommandFailure& e) {
        dyn::raise_from(util::InvalidCommandError(), e);
      }
    } else {
      output = merge_dict(output, run_context(self, contexts[i], kwargs), ignore_update);
    }
    dyn::setattr(self, "parsed_output", output);
    Value schema = dyn::getattr(self, "schema");
    if (!dyn::truthy(schema)) return {output, contexts[i]};
    if (auto validated = validate(self, schema, output, contexts, i)) {
      dyn::setattr(self, "parsed_output", *validated);
      dyn::setattr(self, "schema_validated", true);
      return {*validated, contexts[i]};
    }
  }
  // The last context either validates or raises.
  return {output, contexts.back()};
}

Value select_keys(const Value& self, const Value& selected_keys, const Value& output, const Kwargs& kwargs) {
  try {
    return dyn::call_method(self, "parse_selected_keys", {selected_keys, output}, kwargs);
  } catch (const util::ParseSelectedKeysException&) {
    dyn::setattr(self, "schema_not_validated", !dyn::truthy(dyn::getattr(self, "schema_validated")));
  }
  throw dyn::KeyError(Value("The selected key '" + dyn::str(dyn::getattr(self, "key_unmatched")) +
                            "' is not found in parser output, key selection failed"));
}

void check_output_type(const Value& self, const Value& stopped_at) {
  Value parsed = dyn::getattr(self, "parsed_output");
  if (!dyn::truthy(parsed) || parsed.as<dyn::Dict>()) return;
  throw dyn::TypeError("Output of parser '" + dyn::str(self) + "'.'" + dyn::str(stopped_at) +
                       "' is of type '" + dyn::repr(dyn::type_of(parsed)->self()) +
                       "' while the parser output should be a 'dict'.");
}

Value parse(const Value& self, const Value& selected_keys, bool ignore_update, const Kwargs& kwargs) {
  auto [output, stopped_at] = run_contexts(self, ignore_update, kwargs);
  // Only the caller's own selection cuts the output down: keys that an earlier context lacked and
  // a later one supplied are part of a valid output, not a selection.
  if (dyn::truthy(selected_keys)) output = select_keys(self, selected_keys, output, kwargs);
  check_output_type(self, stopped_at);
  if (!Extractor::key_traceable) return output;
  dyn::Class* cls = dyn::type_of(self);
  std::string name = cls->module() + "." + cls->name();
  UsageMap::add_entry(name);
  // Only a dict has keys to trace; switching tracing on never makes a parse fail.
  if (!output.as<dyn::Dict>()) return output;
  return Value(UsageMap::convert(output, name));
}

Value parse_selected_keys(const Value& self, const Value& selected_keys, const Value& output) {
  using tolvar::datastructures::ListDict;
  auto kept = ListDict::make();
  auto flat = ListDict::from(output);
  for (const Value& key : dyn::iterate(selected_keys)) {
    util::Path key_path(key);
    bool matched = false;
    for (const auto& entry : flat->entries()) {
      if (!key_path.matches(entry->path())) continue;
      kept->append(entry);
      matched = true;
    }
    if (!matched) {
      dyn::setattr(self, "key_unmatched", key);
      throw util::ParseSelectedKeysException();
    }
  }
  return kept->reconstruct();
}

void def_operations(dyn::Class& k) {
  using K = Param::Kind;
  k.def("__init__",
        {{"self"},
         {"device"},
         {"context", Value(kDefaultContext), K::KeywordOnly},
         {"kwargs", std::nullopt, K::VarKeyword}},
        [](Args& a) {
          init_parser(a[0], a[1], a[2], a[3]);
          return Value();
        });
  k.def("call_parser", {{"self"}, {"context"}}, [](Args& a) { return call_parser(a[0], a[1]); });
  k.def("parse",
        {{"self"},
         {"selected_keys", Value(), K::KeywordOnly},
         {"context", Value(), K::KeywordOnly},
         {"ignore_update", Value(true), K::KeywordOnly},
         {"kwargs", std::nullopt, K::VarKeyword}},
        [](Args& a) { return parse(a[0], a[1], dyn::truthy(a[3]), Kwargs::from_dict(a[4])); });
  k.def("parse_selected_keys",
        {{"self"}, {"selected_keys"}, {"output"}, {"kwargs", std::nullopt, K::VarKeyword}},
        [](Args& a) { return parse_selected_keys(a[0], a[1], a[2]); });
}

// --- The key-usage record as text ---------------------------------------------------------------

// A total order over record names and key paths of any kinds: numbers by value, texts by text,
// tuples item by item, anything else by kind and then by its representation.
bool sort_less(const Value& a, const Value& b) {
  std::string group_a = a.is_number() ? std::string() : dyn::type_name(a);
  std::string group_b = b.is_number() ? std::string() : dyn::type_name(b);
  if (group_a != group_b) return group_a < group_b;
  if (a.is_number()) return dyn::less(a, b);
  if (a.is_str()) return a.as_str() < b.as_str();
  auto* ta = a.as<dyn::Tuple>();
  auto* tb = b.as<dyn::Tuple>();
  if (ta && tb)
    return std::lexicographical_compare(ta->items().begin(), ta->items().end(), tb->items().begin(),
                                        tb->items().end(), sort_less);
  return dyn::repr(a) < dyn::repr(b);
}

std::vector<Value> sorted(std::vector<Value> values) {
  std::sort(values.begin(), values.end(), sort_less);
  return values;
}

std::string render_paths(const Value& paths) {
  auto* set = paths.as<dyn::Set>();
  if (!set) return dyn::repr(paths);
  if (set->size() == 0) return "set()";
  std::string out = "{";
  for (const Value& path : sorted(set->values())) {
    if (out.size() > 1) out += ", ";
    out += dyn::repr(path);
  }
  return out + "}";
}

// The record as a dict display, one name per line with the whole set of its paths, names and
// paths sorted so that two runs that read the same keys log the same text.
std::string render_record() {
  auto lock = UsageMap::lock_tracer();
  auto* record = UsageMap::tracer().as<dyn::Dict>();
  std::string out = "{";
  for (const Value& name : sorted(record->keys())) {
    if (out.size() > 1) out += ",\n ";
    out += dyn::repr(name) + ": " + render_paths(*record->find(name));
  }
  return out + "}";
}

}  // namespace

dyn::Class* Extractor::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("Extractor", kModule, {dyn::Object::class_object()},
                                  [] { return std::make_shared<Extractor>(); });
    k->set_member("schema", Value());
    k->set_member("CONTEXT_LIST", dyn::tuple({"cli", "xml", "yang", "rest"}));
    k->set_member("DEFAULT_CONTEXT", Value(kDefaultContext));
    k->set_member("schema_validated", Value(false));
    // Only the base class's switch counts, so the class attribute shows the C++ one.
    k->set_member("key_traceable",
                  class_property("key_traceable", [] { return Value(key_traceable.load()); }));
    k->set_member("tracer", class_property("tracer", [] { return UsageMap::tracer(); }));
    def_operations(*k);
    return k;
  }();
  return c;
}

Value Extractor::create(dyn::Class* cls, const Value& device, Kwargs kwargs) {
  return cls->call({device}, std::move(kwargs));
}

dyn::Class* classproperty::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("classproperty", kModule, {dyn::Object::class_object()});
    auto make = dyn::Function::make("__new__", {{"cls"}, {"fget"}},
                                    [](Args& a) { return Value(std::make_shared<classproperty>(a[1])); });
    k->set_member("__new__", Value(std::make_shared<dyn::StaticMethod>(Value(make))));
    k->def("__init__", {{"self"}, {"fget"}}, [](Args&) { return Value(); });
    return k;
  }();
  return c;
}

Value classproperty::accessor_get(const Value& instance, dyn::Class* owner) {
  dyn::Class* cls = owner ? owner : dyn::type_of(instance);
  // A getter made a class-level operation binds the class itself; a plain one receives it.
  if (auto* bound = getter_.as<dyn::ClassMethod>()) return dyn::call(bound->accessor_get(Value(), cls));
  return dyn::call(getter_, {cls->self()});
}

void classproperty::accessor_set(const Value&, Value) {
  throw dyn::AttributeError("can't set attribute");
}

void enable_key_usage_trace(const Value&) {
  Extractor::key_traceable = true;
}

void log_key_usage_trace(const Value&) {
  logger()->info(tolvar::banner("Extractor Key Usage"));
  logger()->info(render_record());
}

void init_extractor_module(dyn::Module& m) {
  // The Tcl bridge is optional: without it only the legacy Tcl parsers are unavailable.
  try {
    dyn::import_module("tolvar.tcl");
  } catch (const std::exception&) {
  }
  m.set("Extractor", Extractor::class_object()->self());
  m.set("classproperty", classproperty::class_object()->self());
  m.set("enable_key_usage_trace", make_function("enable_key_usage_trace", {{"section"}}, [](Args& a) {
          enable_key_usage_trace(a[0]);
          return Value();
        }));
  m.set("log_key_usage_trace", make_function("log_key_usage_trace", {{"section"}}, [](Args& a) {
          log_key_usage_trace(a[0]);
          return Value();
        }));
  m.set("logger", Value(logger()));
  m.set("tclparser", tclparser_function());
}

}  // namespace zavik::extractor
