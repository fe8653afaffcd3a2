/*
 * Makes the library's parser classes and enters the modules that hold them in the module catalog.
 * register_modules runs the family functions first; they fill the parser registry, which
 * add_parser_modules then reads back and groups by module name. That order matters, since a parser
 * defined later would get no module here. What a module contains is bound by the init function
 * passed along with its name.
 */
#include "zavik/libs/parser/modules.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>

#include "dyn/module.hpp"
#include "dyn/object.hpp"
#include "zavik/abstract/lookup.hpp"
#include "zavik/library_package.hpp"
#include "zavik/libs/parser/families.hpp"
#include "zavik/libs/parser/registry.hpp"
#include "zavik/libs/parser/utils.hpp"

namespace zavik::libs::parser {

using dyn::Value;

namespace {

constexpr std::string_view kPackage = "zavik.libs.parser";

void add(std::string name, bool package, std::function<void(dyn::Module&)> init,
         dyn::SourceRecord source = {}) {
  register_library_module(kPackage, data_dir() + "/libs/parser", std::move(name), package, std::move(init),
                          std::move(source));
}

// Sets the module name explicitly, so that a lookup names zavik.libs.parser.utils as its home even
// when reached through utils.common.
Value lookup_function(const char* name, std::vector<dyn::Param> params, dyn::Function::Body body) {
  auto f = dyn::Function::make(name, std::move(params), std::move(body));
  f->set_module("zavik.libs.parser.utils");
  return Value(f);
}

// The lookups, made once and bound in both utils modules.
const std::vector<std::pair<const char*, Value>>& lookups() {
  // Being static, the list is built on the first call, and both modules bind the same function
  // objects.
  static const std::vector<std::pair<const char*, Value>> fns = {
      {"get_parser", lookup_function("get_parser", {{"command"}, {"device"}, {"fuzzy", Value(false)}},
                                     [](dyn::Args& a) { return get_parser(a[0], a[1], dyn::truthy(a[2])); })},
      {"get_parser_commands", lookup_function("get_parser_commands", {{"device"}},
                                              [](dyn::Args& a) { return get_parser_commands(a[0]); })},
      {"get_parser_exclude", lookup_function("get_parser_exclude", {{"command"}, {"device"}},
                                             [](dyn::Args& a) { return get_parser_exclude(a[0], a[1]); })},
  };
  return fns;
}

void bind_lookups(dyn::Module& m) {
  for (const auto& [name, fn] : lookups()) m.set(name, fn);
}

// One module per parser source file, holding that file's classes; its package is the token's. The
// module records where its classes are defined.
void add_parser_modules() {
  struct Members {
    std::vector<dyn::Class*> classes;
    dyn::SourceRecord source;
  };
  // The map finds a module's members by name; `order` keeps the modules in the order in which
  // their first parser was registered.
  std::map<std::string, Members> modules;
  std::vector<std::string> order;
  for (const auto& p : registered_parsers()) {
    auto& members = modules[p.module];
    if (members.classes.empty()) order.push_back(p.module);
    // The registry has one entry per command, so a class that parses "show ip route" and "show ip
    // route vrf {vrf}" turns up twice but is listed once.
    if (std::find(members.classes.begin(), members.classes.end(), p.cls) != members.classes.end()) continue;
    members.classes.push_back(p.cls);
    members.source.file = recorded_source_file(p.where);
    members.source.lines.emplace_back(p.cls->name(), static_cast<int>(p.where.line()));
  }
  for (const auto& module : order) {
    std::string package = module.substr(0, module.rfind('.'));
    // The length test skips modules that sit directly in kPackage, which register_modules adds
    // itself. The second test adds a token's package only for the first of its modules.
    if (package.size() > kPackage.size() && !dyn::is_registered(package))
      add(package, true, [](dyn::Module& m) { abstract::declare_token(m); });
    const Members& members = modules[module];
    add(
        module, false,
        [classes = members.classes](dyn::Module& m) {
          for (dyn::Class* c : classes) m.set(c->name(), c->self());
        },
        members.source);
  }
}

}  // namespace

void register_modules() {
  static std::once_flag defined;
  // Guards only the making of the classes; the registrations below run on every call. If a
  // definition throws, the flag stays unset and the next call starts over.
  std::call_once(defined, [] {
    frr::register_frr_parsers();
    register_linux_parsers();
    merun::register_merun_parsers();
  });
  if (!dyn::is_registered("zavik.libs")) dyn::register_module({"zavik.libs", true, nullptr});
  add(std::string(kPackage), true, [](dyn::Module& m) { abstract::declare_package(m); });
  add("zavik.libs.parser.utils", true, bind_lookups);
  add("zavik.libs.parser.utils.common", false, bind_lookups);
  add_parser_modules();
}

}  // namespace zavik::libs::parser
