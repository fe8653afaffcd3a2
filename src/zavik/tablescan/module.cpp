// The modules zavik.tablescan.core and zavik.tablescan._tablescan in the module catalog, the
// package zavik.tablescan that offers the front end's names, and the members through which the
// dynamic world reaches the classes.
#include "dyn/module.hpp"
#include "dyn/logging.hpp"
#include "zavik/tablescan/_tablescan.hpp"

namespace zavik::tablescan {

using dyn::Args;
using dyn::Value;
using Kind = dyn::Param::Kind;

namespace {

// Besides naming the modules in the catalog, these are the home module given to classes and
// functions, and kModule is also the logger's name.
constexpr const char* kCore = "zavik.tablescan.core";
constexpr const char* kModule = "zavik.tablescan._tablescan";

// A data attribute of objects of type T, read and written through `ref`.
template <class T>
void field(dyn::Class* k, const char* name, Value& (*ref)(T&)) {
  // `ref` returns a reference to the member, so one function pointer serves both reading and
  // writing. The lambdas capture that pointer by value because the property outlives this call.
  k->set_member(name, Value(dyn::Property::make(
                          [ref](const Value& s) { return ref(*dyn::self_as<T>(s)); },
                          [ref](const Value& s, Value v) { ref(*dyn::self_as<T>(s)) = std::move(v); })));
}

// An attribute that may be unset: reading it then is the language's AttributeError.
template <class T>
void optional_field(dyn::Class* k, const char* name, std::optional<Value>& (*ref)(T&)) {
  // Copied into a string that the getter owns, so the error message does not depend on how long
  // `name` lives.
  std::string attribute = name;
  k->set_member(name, Value(dyn::Property::make(
                          [ref, attribute](const Value& s) {
                            // The test below asks whether the attribute is set, not what it holds:
                            // an assigned None is returned as None. The setter stores any value,
                            // and this property has no way to unset the attribute again.
                            const auto& v = ref(*dyn::self_as<T>(s));
                            if (!v)
                              throw dyn::AttributeError("'" + dyn::type_name(s) +
                                                        "' object has no attribute '" + attribute + "'");
                            return *v;
                          },
                          [ref](const Value& s, Value v) { ref(*dyn::self_as<T>(s)) = std::move(v); })));
}

// Shared by the checker and the column table, so both types need these six members. The lambdas
// must spell out `-> Value&`: without it they would return a copy and would not convert to the
// pointer type that field() takes.
template <class T>
void requester_fields(dyn::Class* k) {
  field<T>(k, "_device", [](T& o) -> Value& { return o.device; });
  field<T>(k, "_device_os", [](T& o) -> Value& { return o.device_os; });
  field<T>(k, "_device_conn_alias", [](T& o) -> Value& { return o.device_conn_alias; });
  field<T>(k, "_show_command", [](T& o) -> Value& { return o.show_command; });
  field<T>(k, "_refresh_cache", [](T& o) -> Value& { return o.refresh_cache; });
  field<T>(k, "_refresh_cache_init", [](T& o) -> Value& { return o.refresh_cache_init; });
}

// The default of the parameters that may be left out; a Value made without arguments is None.
Value none_value() {
  return Value();
}

}  // namespace

// --- Checker and filler ---------------------------------------------------------------------------

struct CheckerMembers {
  // Runs once, while the checker's class object is being built. oper_fill names that class as its
  // base and so gets these members by inheritance.
  static void define(dyn::Class* k) {
    requester_fields<oper_check>(k);
    field<oper_check>(k, "raw_cli", [](oper_check& c) -> Value& { return c.raw_cli_; });
    field<oper_check>(k, "_fill", [](oper_check& c) -> Value& { return c.fill_; });
    field<oper_check>(k, "_skip", [](oper_check& c) -> Value& { return c.skip_; });
    field<oper_check>(k, "_negate", [](oper_check& c) -> Value& { return c.negate_; });
    // errors_ is a reference to a list and not a Value, so field() does not fit. The getter hands
    // out that same list and the setter adopts the given one, so both sides then append to one
    // object. Anything but a list is refused before errors_ changes.
    k->set_member("_errors", Value(dyn::Property::make(
                                 [](const Value& s) { return Value(dyn::self_as<oper_check>(s)->errors_); },
                                 [](const Value& s, Value v) {
                                   auto list = v.ref<dyn::List>();
                                   if (!list) throw dyn::TypeError("_errors must be a list");
                                   dyn::self_as<oper_check>(s)->errors_ = list;
                                 })));
    // This attribute and the next two start out optional: reading one that has not been assigned
    // raises AttributeError and does not give None.
    optional_field<oper_check>(k, "_attributes",
                               [](oper_check& c) -> std::optional<Value>& { return c.attributes_; });
    optional_field<oper_check>(k, "_values",
                               [](oper_check& c) -> std::optional<Value>& { return c.values_; });
    optional_field<oper_check>(k, "_values_debug",
                               [](oper_check& c) -> std::optional<Value>& { return c.values_debug_; });
    k->def("__init__",
           {{"self"},
            {"device", none_value()},
            {"show_command", none_value()},
            {"attrvalpairs", none_value()},
            {"refresh_cache", Value(false)},
            {"negate", Value(false)},
            {"device_conn_alias", none_value()},
            {"device_output", none_value()},
            {"device_os", none_value()}},
           [](Args& a) {
             // The arguments reach init by position, so the parameter table above, the a[] indexes
             // and the order that init expects have to change together. a[0] is the object itself,
             // which the class's factory has already made.
             dyn::self_as<oper_check>(a[0])->init({a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]});
             return Value();
           });
    k->def("process_attrvalpairs", {{"self"}, {"attrvalpairs"}, {"os"}, {"reorder", Value(true)}},
           [](Args& a) {
             // `reorder` may be any dynamic value; its truth decides, and leaving it out means
             // true.
             dyn::self_as<oper_check>(a[0])->process_attrvalpairs(a[1], a[2], dyn::truthy(a[3]));
             return Value();
           });
    k->def("result", {{"self"}, {"result"}},
           [](Args& a) { return dyn::self_as<oper_check>(a[0])->result(a[1]); });
    k->def("parse", {{"self"}}, [](Args& a) { return Value(dyn::self_as<oper_check>(a[0])->parse()); });
    // A caller may leave out `line`; error() then receives kNoLine in its place.
    k->def("error", {{"self"}, {"msg"}, {"line", Value(kNoLine)}}, [](Args& a) {
      dyn::self_as<oper_check>(a[0])->error(a[1], a[2]);
      return Value();
    });
    k->def("__str__", {{"self"}}, [](Args& a) { return Value(dyn::self_as<oper_check>(a[0])->text()); });
  }
};

dyn::Class* oper_check::class_object() {
  // A local static is built on the first call, once even with several threads, and later calls
  // return the same pointer. Asking for Predicate's class in the base list makes sure that one
  // exists before this one is built.
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("oper_check", kModule, {truthkit::Predicate::class_object()},
                                  [] { return std::make_shared<oper_check>(); });
    CheckerMembers::define(k);
    return k;
  }();
  return c;
}

dyn::Class* oper_fill::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("oper_fill", kModule, {oper_check::class_object()},
                                  [] { return std::make_shared<oper_fill>(); });
    // Replaces the inherited __init__. The order departs from the checker's after refresh_cache:
    // the fifth argument is regex_tag_fill_pattern here and negate there, so a positional call
    // written for one class does not suit the other. device_conn_alias likewise moves from a[6] to
    // a[7].
    k->def("__init__",
           {{"self"},
            {"device", none_value()},
            {"show_command", none_value()},
            {"attrvalpairs", none_value()},
            {"refresh_cache", Value(false)},
            {"regex_tag_fill_pattern", Value("")},
            {"skip", Value(false)},
            {"device_conn_alias", none_value()},
            {"device_output", none_value()},
            {"device_os", none_value()}},
           [](Args& a) {
             dyn::self_as<oper_fill>(a[0])->init({a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]});
             return Value();
           });
    return k;
  }();
  return c;
}

// --- Column tables --------------------------------------------------------------------------------

struct TabularMembers {
  static void define(dyn::Class* k) {
    requester_fields<oper_fill_tabular>(k);
    field<oper_fill_tabular>(k, "index", [](oper_fill_tabular& t) -> Value& { return t.index_; });
    // refresh_cache defaults to true here, while the checker and the filler default it to false.
    std::vector<dyn::Param> params = {{"self"},
                                      {"device", none_value()},
                                      {"show_command", none_value()},
                                      {"refresh_cache", Value(true)},
                                      {"header_fields", none_value()},
                                      {"table_terminal_pattern", none_value()},
                                      {"index", Value(0)},
                                      {"skip_header", none_value()},
                                      {"table_title_pattern", none_value()},
                                      {"right_justified", Value(false)},
                                      {"label_fields", none_value()},
                                      {"is_run_command", Value(false)},
                                      {"skip_line", none_value()},
                                      {"device_conn_alias", none_value()},
                                      {"device_output", none_value()},
                                      {"device_os", none_value()},
                                      {"delimiter", Value("")}};
    // Sixteen arguments follow self, a[1] to a[16], in the order of the table above. A parameter
    // put in the middle shifts every index after it, and with it what init receives.
    k->def("__init__", std::move(params), [](Args& a) {
      dyn::self_as<oper_fill_tabular>(a[0])->init({a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9],
                                                   a[10], a[11], a[12], a[13], a[14], a[15], a[16]});
      return Value();
    });
  }
};

dyn::Class* oper_fill_tabular::class_object() {
  // The base is the engine's table class, so `entries`, get_init_info and process_row come from
  // there and are not defined again.
  static dyn::Class* c = [] {
    auto* k =
        dyn::Class::builtin("oper_fill_tabular", kModule, {core::column_table_result_core_t::class_object()},
                            [] { return std::make_shared<oper_fill_tabular>(); });
    TabularMembers::define(k);
    return k;
  }();
  return c;
}

namespace {

// Binds the function under its own name, so the name is written once, and marks the front end as
// its home module.
void set_function(dyn::Module& m, dyn::Ref<dyn::Function> f) {
  f->set_module(kModule);
  m.set(f->name(), Value(f));
}

// init_front_end turns this into the supported list, and so into what "*" expands to in an "#os:"
// line of markup.
const char* const kSupportedOses[] = {"talo", "kesta", "merun", "vrenn", "tirrek", "zuvi",
                                      "murl", "pildo", "kelpa", "fadru", "wembra", "linux"};

void init_front_end(dyn::Module& m) {
  // When the import throws, the name "tcl" stays unbound and the rest of the module is still set
  // up.
  try {
    m.set("tcl", Value(dyn::import_module("tolvar.tcl")));
  } catch (const dyn::Exception&) {
    // Without the host's Tcl interface only the Tcl fallback of OS detection fails, when reached.
  }
  // The engine has to be imported before the steps below, which take names from it and replace one
  // of its attributes.
  Value engine(dyn::import_module(kCore));
  m.set("core", engine);
  // The front end binds the engine's own objects and not copies, so an entry added through one
  // module is seen through the other.
  for (const char* name : {"ext_dictio", "_glb_regex", "_glb_show_commands", "_glb_regex_tags"})
    m.set(name, dyn::getattr(engine, name));
  m.set("Predicate", dyn::getattr(Value(dyn::import_module("zavik.truthkit")), "Predicate"));
  auto oses = dyn::List::make();
  for (const char* os : kSupportedOses) oses->append(Value(os));
  // Two steps are needed. This call replaces the list that the C++ code uses, but init_engine has
  // already bound the earlier list to the engine's attribute; the setattr below puts the new one
  // there too.
  core::set_supported_oses(oses);
  dyn::setattr(engine, "supported_oses", Value(oses));
  m.set("supported_oses", dyn::getattr(engine, "supported_oses"));
  m.set("logger", Value(dyn::logging::getLogger(kModule)));
  set_function(m, dyn::Function::make("get_os_type", {{"device"}, {"alias", none_value()}},
                                      [](Args& a) { return get_os_type(a[0], a[1]); }));
  set_function(m, dyn::Function::make("extend_markup", {{"marked_up_input"}}, [](Args& a) {
                 extend_markup(a[0]);
                 return Value();
               }));
  // All three arguments may be left out here, whereas the engine's function of the same name
  // demands them.
  set_function(
      m,
      dyn::Function::make(
          "extend", {{"regex_ext", none_value()}, {"show_cmds", none_value()}, {"regex_tags", none_value()}},
          [](Args& a) {
            extend(a[0], a[1], a[2]);
            return Value();
          }));
  set_function(m, dyn::Function::make("isstr", {{"s"}}, [](Args& a) { return Value(isstr(a[0])); }));
  m.set("CmdCache", CmdCache::class_object()->self());
  // shared_from_this gives an owning reference to the one cache, so the module and the C++ code
  // work on the same object.
  m.set("showCmdCache", Value(std::static_pointer_cast<dyn::Object>(showCmdCache().shared_from_this())));
  // Each class is bound under the name it was given when built, so that string is the public name
  // as well.
  for (dyn::Class* c : {oper_check::class_object(), oper_fill::class_object(),
                        oper_fill_tabular::class_object(), Device::class_object()})
    m.set(c->name(), c->self());
}

// The package offers the front end's public names under its own name.
void init_package(dyn::Module& m) {
  // The import has to come first, since the loop copies the names bound at this moment. Binding a
  // front-end name anew later does not change the package.
  Value front_end(dyn::import_module(kModule));
  // Names with a leading underscore, such as _glb_regex, are left out and stay reachable through
  // the front-end module itself.
  for (const std::string& name : dyn::dir(front_end))
    if (!name.starts_with("_")) m.set(name, dyn::getattr(front_end, name));
}

}  // namespace

void register_modules() {
  // The engine has to be in the catalog because init_front_end imports it by name, just as
  // init_package imports the front end. The flag in the lines below is true for the package and
  // false for a plain module.
  core::register_module();
  dyn::register_module({"zavik.tablescan", true, init_package});
  dyn::register_module({kModule, false, init_front_end});
}

}  // namespace zavik::tablescan

// --- The engine's module --------------------------------------------------------------------------

namespace zavik::tablescan::core {

dyn::Class* parser_gen_t::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("_parser_gen_t", kCore, {dyn::Object::class_object()},
                                  [] { return std::make_shared<parser_gen_t>(); });
    // No parameter has a default, so all six must be given. The call ends in the same init that
    // parser_gen_t::make uses, so objects made from either side are set up alike.
    k->def("__init__", {{"self"}, {"os"}, {"attributes"}, {"values"}, {"fill"}, {"device_name"}, {"skip"}},
           [](Args& a) {
             dyn::self_as<parser_gen_t>(a[0])->init(a[1], a[2], a[3], a[4], a[5], a[6]);
             return Value();
           });
    // The dynamic side gets the outcome as a tuple of ok, results and message; the message is
    // empty when ok is true. Every call parses the stored output anew.
    k->def("_parser_validate", {{"self"}}, [](Args& a) {
      parser_gen_t::Outcome o = dyn::self_as<parser_gen_t>(a[0])->validate();
      return dyn::tuple({Value(o.ok), Value(o.results), Value(o.message)});
    });
    return k;
  }();
  return c;
}

dyn::Class* column_table_result_core_t::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("column_table_result_core_t", kCore, {dyn::Object::class_object()},
                                  [] { return std::make_shared<column_table_result_core_t>(); });
    // The ten arguments after self have no defaults here, unlike those of oper_fill_tabular, which
    // brings its own __init__.
    k->def("__init__",
           {{"self"},
            {"header_fields"},
            {"table_terminal_pattern"},
            {"index"},
            {"skip_header"},
            {"table_title_pattern"},
            {"right_justified"},
            {"label_fields"},
            {"skip_line"},
            {"device_name"},
            {"delimiter"}},
           [](Args& a) {
             dyn::self_as<column_table_result_core_t>(a[0])->init_table(
                 {a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10]});
             return Value();
           });
    // Reading and writing go through entries() and set_entries() and not straight to a member, so
    // field() is not used here.
    k->set_member("entries",
                  Value(dyn::Property::make(
                      [](const Value& s) { return dyn::self_as<column_table_result_core_t>(s)->entries(); },
                      [](const Value& s, Value v) {
                        dyn::self_as<column_table_result_core_t>(s)->set_entries(std::move(v));
                      })));
    k->def("get_init_info", {{"self"}},
           [](Args& a) { return dyn::self_as<column_table_result_core_t>(a[0])->get_init_info(); });
    k->def("process_row", {{"self"}, {"row"}},
           [](Args& a) { return dyn::self_as<column_table_result_core_t>(a[0])->process_row(a[1]); });
    return k;
  }();
  return c;
}

namespace {

void init_engine(dyn::Module& m) {
  // Binds the list that is current when the engine is imported; importing the front end later
  // replaces this attribute.
  m.set("supported_oses", Value(supported_oses()));
  // The dictionaries bound here are the ones the C++ code works on. Text put into text_to_parse
  // from the dynamic side is what validate() reads, and the values it fills appear in ext_dictio.
  m.set("ext_dictio", Value(std::static_pointer_cast<dyn::Object>(ext_dictio().shared_from_this())));
  m.set("text_to_parse", Value(std::static_pointer_cast<dyn::Object>(text_to_parse().shared_from_this())));
  m.set("_glb_regex", Value(std::static_pointer_cast<dyn::Object>(glb_regex().shared_from_this())));
  m.set("_glb_show_commands",
        Value(std::static_pointer_cast<dyn::Object>(glb_show_commands().shared_from_this())));
  m.set("_glb_regex_tags", Value(std::static_pointer_cast<dyn::Object>(glb_regex_tags().shared_from_this())));
  // Does for the engine what set_function does for the front end. It holds `m` by reference, which
  // is enough because it is used within this function alone.
  auto fn = [&m](dyn::Ref<dyn::Function> f) {
    f->set_module(kCore);
    m.set(f->name(), Value(f));
  };
  fn(dyn::Function::make("extend", {{"regex_ext"}, {"show_cmds"}, {"regex_tags"}}, [](Args& a) {
    extend(a[0], a[1], a[2]);
    return Value();
  }));
  fn(dyn::Function::make("extend_markup", {{"marked_up_input"}}, [](Args& a) {
    extend_markup(a[0]);
    return Value();
  }));
  fn(dyn::Function::make("_get_show_command", {{"os"}, {"show_command"}},
                         [](Args& a) { return Value(get_show_command(a[0], a[1])); }));
  // The same lookup that patterns_of relies on, so a caller can see which expressions the parser
  // would use for a tag.
  fn(dyn::Function::make("_get_regex", {{"os"}, {"tag"}}, [](Args& a) { return get_regex(a[0], a[1]); }));
  m.set("_parser_gen_t", parser_gen_t::class_object()->self());
  m.set("column_table_result_core_t", column_table_result_core_t::class_object()->self());
}

}  // namespace

void register_module() {
  dyn::register_module({kCore, false, init_engine});
}

}  // namespace zavik::tablescan::core
