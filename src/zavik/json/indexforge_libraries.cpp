// The makers that walk a library's package tree: parsers, device APIs, clean stages, feature models.
#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "zavik/extractor/_extractor.hpp"
#include "zavik/json/indexforge.hpp"
#include "zavik/json/indexforge_support.hpp"

namespace zavik::json {

using detail::child;
using dyn::Value;

namespace {

// The last component of a dotted name.
std::string last_component(const std::string& dotted) {
  // Without a dot, rfind gives npos and the added 1 wraps to 0, so the whole name comes back;
  // "stages.clean" gives "clean".
  return dotted.substr(dotted.rfind('.') + 1);
}

// Requires a value that holds a module, since the pointer is not tested here. The reference
// borrows from that value, so callers keep the loaded value in a local while they use it.
dyn::Module& module_of(const Value& v) {
  return *v.as<dyn::Module>();
}

// A public member of a module that the module defines itself, of the kind T (a class or a
// function); the name is the one the module holds it under.
template <class T>
struct OwnMember {
  std::string name;
  Value value;
  T* object;
};

// The module's own public members of kind T, in ascending order of name. A member that the module
// only imports is left to the module that defines it.
template <class T>
std::vector<OwnMember<T>> own_members(dyn::Module& mod) {
  std::vector<OwnMember<T>> found;
  for (auto& [name, value] : detail::members_of(mod)) {
    auto* object = value.template as<T>();
    // The null test has to precede object->module(), because members of other kinds give a null
    // pointer. Comparing the defining module with mod's name drops imported members, so each
    // definition is indexed under its home module only.
    if (name.starts_with('_') || !object || object->module() != mod.name()) continue;
    found.push_back({std::move(name), std::move(value), object});
  }
  return found;
}

}  // namespace

// --- MakeParsers -------------------------------------------------------------------------------

MakeParsers::MakeParsers(const std::string& datafile)
    : WalkingMaker(datafile, {IGNORE_DIR, IGNORE_FILE, "zavikparser"}) {}

// A class without cli_command is passed over silently, which lets add_module dereference its own
// lookup of that attribute unchecked.
std::vector<dyn::Class*> MakeParsers::find_parsers(dyn::Module& mod) {
  dyn::Class* extractor = extractor::Extractor::class_object();
  std::vector<dyn::Class*> parsers;
  for (const auto& member : own_members<dyn::Class>(mod))
    if (member.object->is_subclass_of(extractor) && member.object->lookup("cli_command"))
      parsers.push_back(member.object);
  return parsers;
}

void MakeParsers::add_module(const std::string& item, const Tokens& tokens) {
  Value loaded = load_file_module(item);
  dyn::Module& mod = module_of(loaded);
  for (dyn::Class* parser : find_parsers(mod)) {
    Value commands = *parser->lookup("cli_command");
    // One text makes one record; a list makes one per element, all naming the same class. An empty
    // list records nothing.
    if (commands.is_str()) {
      add_parser(parser, commands.as_str(), tokens, mod);
      continue;
    }
    if (!commands.as<dyn::List>())
      throw dyn::TypeError("the cli_command of " + parser->name() + " is " + dyn::repr(commands) +
                           ", neither a text nor a list of texts");
    for (const Value& command : dyn::iterate(commands)) {
      // Elements are checked as they are reached, so earlier commands are already in the index
      // when this throws; the error ends the maker, so that partial index is never written.
      if (!command.is_str())
        throw dyn::TypeError("the cli_command of " + parser->name() + " holds " + dyn::repr(command) +
                             ", which is not a text");
      add_parser(parser, command.as_str(), tokens, mod);
    }
  }
}

void MakeParsers::add_parser(dyn::Class* parser, const std::string& cli, const Tokens& tokens,
                             dyn::Module& mod) {
  // The index keeps its token list under the top-level key "tokens", beside the commands, so a
  // command of that name would collide with it.
  detail::refuse_reserved(cli, {"tokens"}, "the command");
  dyn::Dict& node = node_at(cli, tokens);
  node.set(Value("module_name"), Value(last_component(mod.name())));
  node.set(Value("package"), Value(package()));
  node.set(Value("class"), Value(parser->name()));
  node.set(Value("doc"), detail::own_doc(Value(parser->self())));
  // A parser without a schema attribute is treated like one whose schema is None: the entry still
  // gets the key, with None as its value.
  node.set(Value("schema"), format_schema(parser->lookup("schema").value_or(Value())));
  node.set(Value("uid"), Value(command_uid(cli)));
  node.set(Value("url"), Value(source_link(mod, parser->name())));
}

std::string MakeParsers::command_uid(std::string_view command) {
  std::string uid;
  for (char c : command) {
    // For example, "show bgp {vrf|all}" becomes "show_bgp_vrf_all": the braces vanish, the blanks
    // and the bar each become one underscore.
    if (c == '{' || c == '}') continue;
    uid += c == ' ' || c == '|' ? '_' : c;
  }
  return uid;
}

Value MakeParsers::format_schema(const Value& d, int tab) {
  if (d.is_none()) return Value();
  auto* mapping = d.as<dyn::Dict>();
  if (!mapping) throw dyn::TypeError("a schema is a mapping, not " + dyn::repr(d));
  // Entries and the closing brace share this indent: none at depth 0, two blanks at depth 1, four
  // at depth 2. An empty mapping still yields two lines, one brace on each.
  std::string indent(2 * static_cast<std::size_t>(tab), ' ');
  std::string text = "{\n";
  for (auto [key, value] : mapping->items()) {
    text += indent + dyn::repr(key) + ": ";
    // Only mappings recurse, so the nested call cannot return None and as_str is valid; a nested
    // None is printed by repr instead.
    text += value.as<dyn::Dict>() ? format_schema(value, tab + 1).as_str() : dyn::repr(value);
    text += ",\n";
  }
  return Value(text + indent + "}");
}

// --- MakeApis and MakeClean --------------------------------------------------------------------

MakeApis::MakeApis(const std::string& datafile)
    : WalkingMaker(datafile, {IGNORE_DIR, IGNORE_FILE, "zaviklibs"}) {}

void MakeApis::add_module(const std::string& item, const Tokens& tokens) {
  Value loaded = load_file_module(item);
  // This call is virtual: MakeClean shares the loading step and narrows only what is recorded.
  find_functions(module_of(loaded), tokens);
}

void MakeApis::find_functions(dyn::Module& mod, const Tokens& tokens) {
  record_functions(mod, tokens, get_mod_name(mod));
}

void MakeApis::record_functions(dyn::Module& mod, const Tokens& tokens, const std::string& mod_name) {
  const Tokens common = {"com"};
  // A function outside any token package goes under name, then "com", and node_at notes "com" in
  // the token list like a real token. Both operands are const lvalues, so path refers to one of
  // them without a copy.
  const Tokens& path = tokens.empty() ? common : tokens;
  for (const auto& [name, value, function] : own_members<dyn::Function>(mod)) {
    detail::refuse_reserved(name, {"tokens"}, "the function");
    dyn::Dict& node = node_at(name, path);
    node.set(Value("module_name"), Value(mod_name));
    node.set(Value("doc"), detail::own_doc(value));
    node.set(Value("uid"), Value(name));
    // The link is looked up by the function's own name, not the member name used as key: for an
    // alias b = a, the definition to find in the source is a.
    node.set(Value("url"), Value(source_link(mod, function->name())));
  }
}

void MakeClean::find_functions(dyn::Module& mod, const Tokens& tokens) {
  std::string mod_name = get_mod_name(mod);
  // The comparison uses the token-free name, so stages.stages modules inside token packages match
  // too. Other modules have already been loaded by now, so one that fails to load still ends this
  // maker.
  if (mod_name == "stages.stages") record_functions(mod, tokens, mod_name);
}

// --- MakeOps -----------------------------------------------------------------------------------

MakeOps::MakeOps(const std::string& datafile)
    : WalkingMaker(datafile, {IGNORE_DIR, IGNORE_FILE, "zaviklibs"}) {}

void MakeOps::add_module(const std::string& item, const Tokens& tokens) {
  Value loaded = load_file_module(item);
  find_ops(module_of(loaded), tokens);
}

void MakeOps::find_ops(dyn::Module& mod, const Tokens& tokens) {
  std::string feature = last_component(mod.name());
  // Classes of one module share the feature's nodes, and names come in ascending order, so with
  // classes A and B the fields of B remain.
  for (const auto& [name, value, cls] : own_members<dyn::Class>(mod)) {
    detail::refuse_reserved(feature, {"tokens"}, "the feature");
    dyn::Dict* node = &child(index(), feature);
    // Unlike node_at, which hands back only the deepest node, this fills each level: tokens x, y
    // write the same fields at feature/x and feature/x/y. With no tokens the loop does not run and
    // no fields are written.
    for (const auto& token : tokens) {
      node = &child(*node, token);
      note_token(token);
      node->set(Value("module_name"), Value(get_mod_name(mod)));
      node->set(Value("doc"), detail::own_doc(value));
      node->set(Value("uid"), Value(dyn::unicode::lower(name)));
      node->set(Value("class_name"), Value(name));
      node->set(Value("url"), Value(source_link(mod, cls->name())));
    }
  }
}

}  // namespace zavik::json
