// The engine's classes as the dynamic world sees them, and the module zavik.ops.base.maker.
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/pcall.hpp"
#include "zavik/ops/base/exceptions.hpp"
#include "zavik/ops/base/maker.hpp"

namespace zavik::ops::base {

using dyn::Args;
using dyn::Value;

namespace {

// Publishes the engine's C++ classes and functions to the dynamic world as the module
// zavik.ops.base.maker. `init_maker_module` fills the module and asks for the class objects, which
// are built on first request by the `define_` functions and then kept in static locals. The
// registered members are thin adapters: they unpack dynamic arguments, convert key paths and
// containers, call the C++ object and wrap the result. Some fields hand out the engine's own dicts
// and lists while others build a new container at the read, which decides whether a script's
// change reaches the engine.
constexpr const char* kModule = "zavik.ops.base.maker";

// Lets callers give a key path either as text, which is split by the path syntax, or as an
// iterable of keys, which are turned into text and taken without splitting.
KeyQueue queue_of(const Value& keys) {
  if (keys.is_str()) return Leaf::_str_to_list(keys.as_str());
  KeyQueue out;
  for (const Value& k : dyn::iterate(keys)) out.push_back(dyn::str(k));
  return out;
}

// The result is a new dyn::Set, so changing it leaves `names` as it was.
Value list_of(const std::set<std::string>& names) {
  auto set = dyn::Set::make();
  for (const auto& n : names) set->add(Value(n));
  return Value(set);
}

// The initialiser of a class whose `__new__` builds the whole object.
Value built_by_new() {
  // Accepts arguments of whatever number and name and ignores them, so that those meant for
  // `__new__` can be passed here too without an error.
  return Value(dyn::Function::raw("__init__", [](Args&, dyn::Kwargs&) { return Value(); }));
}

template <class T>
T* self_of(const Value& v) {
  return dyn::self_as<T>(v);
}

// A read-only field; with `set`, a writable one.
template <class T, class Get>
void field(dyn::Class* k, const char* name, Get get, std::function<void(T&, Value)> set = nullptr) {
  // Stays empty when no `set` is given, which is what makes the property read-only.
  dyn::Property::Setter setter;
  if (set) setter = [set](const Value& s, Value v) { set(*self_of<T>(s), std::move(v)); };
  // `get` is captured by value because the property outlives this call. Its result is wrapped anew
  // at each read, so whether the script sees live data depends on what `get` returns: a reference
  // shares the object, a newly built list does not.
  k->set_member(name, Value(dyn::Property::make([get](const Value& s) { return Value(get(*self_of<T>(s))); },
                                                std::move(setter))));
}

// An operation taking keyword arguments only, after the object.
void keywords_only(dyn::Class* k, const char* name, std::function<Value(const Value&, dyn::Kwargs&)> body) {
  // `a` includes the object itself, hence the expected size of 1; `maker.make(x)` reports "takes 1
  // positional argument but 2 were given". The lambda keeps `name` as a bare pointer, so callers
  // must pass a string that lives as long as the class, such as a literal.
  k->set_member(name, Value(dyn::Function::raw(name, [name, body](Args& a, dyn::Kwargs& kw) {
                  if (a.size() != 1)
                    throw dyn::TypeError(std::string(name) + "() takes 1 positional argument but " +
                                         std::to_string(a.size()) + " were given");
                  return body(a[0], kw);
                })));
}

void define_leaf(dyn::Class* k) {
  auto make = dyn::Function::raw("__new__", [](Args& a, dyn::Kwargs& kw) {
    // `a[0]` is the class here, so a further entry is an argument given by position, which a rule
    // does not take. The message speaks of `__init__` although the check runs in `__new__`.
    if (a.size() > 1)
      throw dyn::TypeError("Leaf.__init__() takes 1 positional argument but " + std::to_string(a.size()) +
                           " were given");
    return Value(Leaf::create(kw));
  });
  // Wrapped as a static method because the class arrives as an explicit first argument and must
  // not be bound a second time.
  k->set_member("__new__", Value(std::make_shared<dyn::StaticMethod>(Value(make))));
  k->set_member("__init__", built_by_new());
  // Static, so a path can be split without having a rule. The keys are copied from the queue into
  // a new list.
  k->set_member("_str_to_list", Value(std::make_shared<dyn::StaticMethod>(
                                    Value(dyn::Function::make("_str_to_list", {{"string"}}, [](Args& a) {
                                      auto list = dyn::List::make();
                                      for (auto& key : Leaf::_str_to_list(a[0].as_str()))
                                        list->append(Value(key));
                                      return Value(list);
                                    })))));
  k->def("_normalize", {{"self"}, {"callables"}}, [](Args& a) {
    self_of<Leaf>(a[0])->_normalize(a[1]);
    return Value();
  });
  k->def("_validate", {{"self"}}, [](Args& a) { return self_of<Leaf>(a[0])->_validate(); });
  // Calls `make` with its default phase of 0, under which `merge_in_phase` regards no level as its
  // own. Only the engine's C++ side can pass a real phase.
  k->def("make", {{"self"}}, [](Args& a) {
    self_of<Leaf>(a[0])->make();
    return Value();
  });
  // The C++ function is static, but scripts call it on a rule, so `self` is declared and left
  // unused. `queue_of` allows both a path text and a list of keys.
  k->def("_get_regex_groups", {{"self"}, {"items"}},
         [](Args& a) { return list_of(Leaf::_get_regex_groups(queue_of(a[1]))); });
  k->def("_parse_single_src", {{"self"}, {"output"}, {"src"}, {"option", Value()}},
         [](Args& a) { return self_of<Leaf>(a[0])->_parse_single_src(a[1], queue_of(a[2]), a[3]); });
  k->def("_parse_multi_src", {{"self"}, {"item"}, {"output"}, {"src"}, {"option"}}, [](Args& a) {
    return self_of<Leaf>(a[0])->_parse_multi_src(a[1].as_str(), a[2], queue_of(a[3]), a[4]);
  });
  // `dest` holds the keys after the attribute name, so a caller with a full destination path has
  // to drop the first key before calling.
  k->def("_build_dest", {{"self"}, {"dest"}, {"output"}},
         [](Args& a) { return self_of<Leaf>(a[0])->_build_dest(queue_of(a[1]), a[2]); });
  // `cmd` and `output` are the two fields of a rule that scripts may assign; the others registered
  // here have no setter.
  field<Leaf>(
      k, "cmd", [](Leaf& l) { return l.cmd; }, [](Leaf& l, Value v) { l.cmd = std::move(v); });
  field<Leaf>(k, "device", [](Leaf& l) { return l.device; });
  // Read-only covers the field, not its content: the rule's own dict is handed out, and a key set
  // in it changes the rule's arguments. `_str_kwargs` is a separate stored text and does not
  // follow such a change.
  field<Leaf>(k, "kwargs", [](Leaf& l) { return Value(l.kwargs); });
  field<Leaf>(k, "pcall_kwargs", [](Leaf& l) { return Value(l.pcall_kwargs); });
  field<Leaf>(k, "_str_kwargs", [](Leaf& l) { return Value(l.str_kwargs()); });
  field<Leaf>(k, "outputs", [](Leaf& l) { return l.outputs; });
  field<Leaf>(k, "_keys", [](Leaf& l) { return l.keys(); });
  field<Leaf>(k, "src", [](Leaf& l) { return l.src_value(); });
  field<Leaf>(k, "dest", [](Leaf& l) { return l.dest_value(); });
  field<Leaf>(k, "parent", [](Leaf& l) { return l.parent(); });
  field<Leaf>(k, "_made", [](Leaf& l) { return Value(l.made()); });
  field<Leaf>(k, "callables", [](Leaf& l) { return Value(l.callables); });
  field<Leaf>(k, "attributes", [](Leaf& l) { return l.attributes; });
  field<Leaf>(k, "action", [](Leaf& l) { return l.action; });
  field<Leaf>(
      k, "output", [](Leaf& l) { return l.output; }, [](Leaf& l, Value v) { l.output = std::move(v); });
  // Built from the C++ set at each read, so adding to the result does not add a group to the rule.
  field<Leaf>(k, "monitor_groups", [](Leaf& l) { return list_of(l.monitor_groups); });
}

void define_maker(dyn::Class* k) {
  // The class factory makes an empty Maker first and `init` fills it, which is why the parent
  // arrives here and not in a constructor.
  k->def("__init__", {{"self"}, {"parent"}, {"attributes", Value()}, {"commands", Value()}}, [](Args& a) {
    self_of<Maker>(a[0])->init(a[1], a[2], a[3]);
    return Value();
  });
  k->def("reset_parameters", {{"self"}}, [](Args& a) {
    self_of<Maker>(a[0])->reset_parameters();
    return Value();
  });
  // Command arguments have free names, so a fixed parameter list cannot describe the call; the
  // keywords are passed on as they came.
  keywords_only(k, "add_leaf", [](const Value& self, dyn::Kwargs& kw) {
    self_of<Maker>(self)->add_leaf(kw);
    return Value();
  });
  keywords_only(k, "make", [](const Value& self, dyn::Kwargs& kw) {
    self_of<Maker>(self)->make(kw);
    return Value();
  });
  // Registered raw to mix two named parameters with free keywords. Taking "leaf" and "device" out
  // of `kw` keeps them from being passed on as command arguments: `_call_parser(leaf=r, vrf="a")`
  // leaves only "vrf".
  k->set_member("_call_parser", Value(dyn::Function::raw("_call_parser", [](Args& a, dyn::Kwargs& kw) {
                  Value leaf = a.size() > 1 ? a[1] : kw.pop("leaf").value_or(Value());
                  Value device = a.size() > 2 ? a[2] : kw.pop("device").value_or(Value());
                  auto rule = leaf.ref<Leaf>();
                  // The reference is null when `leaf` was left out or is not a Leaf; stopping here
                  // keeps a null rule from reaching the engine.
                  if (!rule) throw dyn::TypeError("_call_parser() needs a 'Leaf' as 'leaf'");
                  return self_of<Maker>(a.at(0))->_call_parser(rule, device, kw);
                })));
  k->def("_send_cmd", {{"self"}, {"leaf"}}, [](Args& a) {
    auto rule = a[1].ref<Leaf>();
    if (!rule) throw dyn::TypeError("_send_cmd() needs a 'Leaf' as 'leaf'");
    return self_of<Maker>(a[0])->_send_cmd(rule);
  });
  k->def("_verify_schema", {{"self"}}, [](Args& a) { return self_of<Maker>(a[0])->_verify_schema(); });
  k->def("_reset", {{"self"}}, [](Args& a) {
    self_of<Maker>(a[0])->_reset();
    return Value();
  });
  k->def("summarize_show_commands", {{"self"}}, [](Args& a) {
    self_of<Maker>(a[0])->summarize_show_commands();
    return Value();
  });
  // Scripts pass the last argument as `struct`, a reserved word in C++, so the C++ parameter is
  // called `structure`.
  k->def("dict_to_obj", {{"self"}, {"conf"}, {"struct_to_map"}, {"struct", Value()}},
         [](Args& a) { return self_of<Maker>(a[0])->dict_to_obj(a[1], a[2], a[3]); });
  field<Maker>(k, "parent", [](Maker& m) { return m.parent(); });
  field<Maker>(k, "attributes", [](Maker& m) { return m.attributes; });
  field<Maker>(k, "commands", [](Maker& m) { return m.commands; });
  // A new list around the same rule objects: appending to it declares no rule, while setting `cmd`
  // on an element changes the engine's rule.
  field<Maker>(k, "leafs", [](Maker& m) { return Value(dyn::List::make({m.leafs.begin(), m.leafs.end()})); });
  // Shares the output cache itself, so an entry that a script adds or removes is seen by the
  // engine.
  field<Maker>(k, "outputs", [](Maker& m) { return Value(m.outputs); });
  field<Maker>(k, "_keys", [](Maker& m) { return Value(m.keys()); });
  field<Maker>(k, "summary_table", [](Maker& m) { return Value(m.summary_table); });
  field<Maker>(k, "print", [](Maker& m) { return m.print; });
  field<Maker>(k, "learned", [](Maker& m) { return Value(m.learned); });
  // `old_struct` decides whether this attribute exists as well. Until it is set, reading `device`
  // raises AttributeError instead of giving none, as for an attribute that was never assigned.
  field<Maker>(k, "device", [](Maker& m) {
    if (m.old_struct) return m.device;
    throw dyn::AttributeError("'Maker' object has no attribute 'device'");
  });
  // The optional tells "never set" from "set to none": the first raises, the second returns none.
  field<Maker>(k, "old_struct", [](Maker& m) {
    if (m.old_struct) return *m.old_struct;
    throw dyn::AttributeError("'Maker' object has no attribute 'old_struct'");
  });
}

void define_option(dyn::Class* option) {
  // The parameter "cls" takes position 0, so the variable name is `a[1]` and its bound value
  // `a[2]`; the new branch starts with one of each.
  auto make_option = dyn::Function::make("__new__", {{"cls"}, {"var"}, {"key"}}, [](Args& a) {
    return Value(std::make_shared<AttributeOption>(a[1].as_str(), a[2]));
  });
  option->set_member("__new__", Value(std::make_shared<dyn::StaticMethod>(Value(make_option))));
  option->set_member("__init__", built_by_new());
  // `variables` and `key` are given as new lists. Their entries correspond by position, since a
  // variable and its bound value are stored at the same index.
  field<AttributeOption>(option, "variables", [](AttributeOption& o) {
    auto list = dyn::List::make();
    for (auto& v : o.variables) list->append(Value(v));
    return Value(list);
  });
  field<AttributeOption>(option, "key", [](AttributeOption& o) {
    return Value(dyn::List::make({o.key.begin(), o.key.end()}));
  });
  // Writable, so a script can replace the value a branch found.
  field<AttributeOption>(
      option, "output", [](AttributeOption& o) { return o.output; },
      [](AttributeOption& o, Value v) { o.output = std::move(v); });
}

void define_options(dyn::Class* options) {
  options->def("create_branch", {{"self"}, {"var"}, {"key"}}, [](Args& a) {
    self_of<AttributesOptions>(a[0])->create_branch(a[1].as_str(), a[2]);
    return Value();
  });
  // The list is new but its elements are the branches themselves: assigning `output` on one
  // changes the walk's result, whereas removing an element from the list drops no branch. New
  // branches go through `create_branch`.
  field<AttributesOptions>(options, "items", [](AttributesOptions& o) {
    return Value(dyn::List::make({o.items.begin(), o.items.end()}));
  });
}

// Sets the module name on the function so that it belongs to zavik.ops.base.maker like the
// classes, which receive `kModule` when they are built.
Value function(const char* name, std::vector<dyn::Param> params, dyn::Function::Body body) {
  auto f = dyn::Function::make(name, std::move(params), std::move(body));
  f->set_module(kModule);
  return Value(f);
}

// Turns an iterable of key paths into nested vectors: [["info", "a"], ["info", "b"]] becomes two
// paths of two keys. The keys stay dynamic values, so a number used as a key is not turned into
// text, unlike in `queue_of`.
std::vector<std::vector<Value>> paths_of(const Value& path) {
  std::vector<std::vector<Value>> out;
  for (const Value& keys : dyn::iterate(path)) out.push_back(dyn::iterate(keys));
  return out;
}

}  // namespace

// The static local builds the class once, at the first call, and later calls return the same
// pointer. No factory is given because `__new__` from `define_leaf` creates the object from its
// keywords.
dyn::Class* Leaf::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("Leaf", kModule, {dyn::Object::class_object()});
    define_leaf(k);
    return k;
  }();
  return c;
}

dyn::Class* Maker::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("Maker", kModule, {dyn::Object::class_object()},
                                  [] { return std::make_shared<Maker>(); });
    define_maker(k);
    return k;
  }();
  return c;
}

// Has no factory, as the C++ constructor needs a variable and a key; `__new__` supplies them.
dyn::Class* AttributeOption::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("AttributeOption", kModule, {dyn::Object::class_object()});
    define_option(k);
    return k;
  }();
  return c;
}

// Needs no `__new__` of its own: the factory gives an empty list of branches, and a walk or script
// adds to it.
dyn::Class* AttributesOptions::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("AttributesOptions", kModule, {dyn::Object::class_object()},
                                  [] { return std::make_shared<AttributesOptions>(); });
    define_options(k);
    return k;
  }();
  return c;
}

// Asking for the class objects here also builds those not requested before; for CmdDict that
// includes its registration with the codec.
void init_maker_module(dyn::Module& m) {
  dyn::import_module("zavik.ops.base.exceptions");
  m.set("log", Value(dyn::logging::getLogger(kModule)));
  m.set("pcall", tolvar::pcall_function());
  m.set("InvalidDest", InvalidDest::class_object()->self());
  for (dyn::Class* c : {Maker::class_object(), Leaf::class_object(), CmdDict::class_object(),
                        AttributesOptions::class_object(), AttributeOption::class_object()})
    m.set(c->name(), c->self());
  // Wraps the generator without advancing it, so combinations are still made one at a time and a
  // wrong argument raises at the first step of the iteration, not at the call.
  m.set("_product_dict", function("_product_dict", {{"dicts"}},
                                  [](Args& a) { return Value(dyn::Iterator::from(_product_dict(a[0]))); }));
  m.set("keep_going",
        function("keep_going", {{"output"}, {"cmd"}}, [](Args& a) { return Value(keep_going(a[0], a[1])); }));
  m.set("_list_to_dict", function("_list_to_dict", {{"path"}, {"output"}, {"cmd"}},
                                  [](Args& a) { return Value(_list_to_dict(paths_of(a[0]), a[1], a[2])); }));
  m.set("_merge_dict", function("_merge_dict", {{"a"}, {"b"}, {"path", Value()}},
                                [](Args& a) { return _merge_dict(a[0], a[1]); }));
}

}  // namespace zavik::ops::base
