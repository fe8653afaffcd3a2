/*
 * Turns a show command into a nested dict by running a parser class from the parser library.
 * `parse` sorts the request: a configuration command goes to the device's API object, "all" to
 * `_parse_all`, and the rest through a parser lookup to `_get_parser_output`, which runs the
 * parser on a live connection or on supplied text. These steps call each other by name on the
 * device, so an override in a derived class takes part. `_parse_all` runs its parsers through
 * `parse_one` instead, on a connection only.
 */
#include "zavik/conf/base/device_parse.hpp"

#include "dyn/containers.hpp"
#include "dyn/copy.hpp"
#include "dyn/errors.hpp"
#include "dyn/json.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "zavik/conf/base/device.hpp"
#include "zavik/conf/base/utils.hpp"
#include "zavik/extractor/util/exceptions.hpp"

namespace zavik::conf::base {

using dyn::Value;
using Kind = dyn::Param::Kind;

namespace {

dyn::logging::Logger& logger() {
  static const dyn::Ref<dyn::logging::Logger> log = dyn::logging::getLogger("zavik.conf.base.device");
  return *log;
}

// The parser library's lookups, reached through the module catalog.
Value parser_utils(const char* name) {
  // Importing at call time means that the parser library is needed only once a parse is asked for,
  // not when the device class is built.
  return dyn::getattr(Value(dyn::import_module("zavik.libs.parser.utils")), name);
}

// The whole text must match: "show running-config" qualifies, "show running-config interface" goes
// on to the parser lookup.
bool is_config_command(const Value& command) {
  if (!command.is_str()) return false;
  for (auto cmd : CONFIG_CMDS)
    if (command.as_str() == cmd) return true;
  return false;
}

// The value must hold a dict, as the cast is not checked; changes through the reference are seen
// by every holder of that dict.
dyn::Dict& dict_of(const Value& v) {
  return *v.as<dyn::Dict>();
}

// The parser's context: "cli" unless the named arguments name one, which then leaves them.
Value take_context(dyn::Dict& kwargs) {
  // Popping keeps the context out of the arguments later handed to the parser's own method, since
  // it is passed on separately.
  std::optional<Value> context = kwargs.pop(Value("context"));
  return context ? *context : Value("cli");
}

// _get_parser_output(self, copy, parser, parser_kwargs, alias)
Value get_parser_output(dyn::Args& a) {
  Value self = a[0], parser = a[2], alias = a[4];
  dyn::Dict& kwargs = dict_of(a[1]);
  // This merges into the caller's dict in place, and the lookup's arguments win: {vrf: red}
  // updated with {vrf: blue} parses with blue. A caller that needs its dict again must pass a
  // copy.
  kwargs.update(dict_of(a[3]));
  Value context = take_context(kwargs);
  Value result;
  if (dyn::truthy(dyn::call_method(self, "is_connected", {}, {{"alias", alias}}))) {
    // The connection is the device attribute named by the alias, "cli" for instance.
    Value connection = dyn::getattr(self, dyn::str(alias));
    Value instance = dyn::call(parser, {connection}, {{"context", context}});
    result = dyn::call_method(instance, "parse", {}, dyn::Kwargs::from_dict(a[1]));
  } else {
    if (!kwargs.contains(Value("output")))
      throw dyn::TypeError("device is not connected, output must be provided.");
    Value instance = dyn::call(parser, {self});
    // Offline, the context picks the parser method to call, so the default runs the parser's `cli`
    // with `output` among its arguments.
    result = dyn::call(dyn::getattr(instance, dyn::str(context)), {}, dyn::Kwargs::from_dict(a[1]));
  }
  log_debug_json(result, false);
  return dyn::call(QDict::class_object()->self(), {result});
}

Value empty_qdict() {
  return dyn::call(QDict::class_object()->self(), {Value(dyn::Dict::make())});
}

// Each candidate of a fuzzy lookup parsed on its own; an empty parse gives an empty result, other
// failures are gathered under "exceptions" or end the call.
Value parse_fuzzy(const Value& self, const Value& candidates, const Value& kwargs, const Value& alias,
                  bool continue_on_failure) {
  auto result = dyn::Dict::make();
  for (const Value& candidate : dyn::iterate(candidates)) {
    std::vector<Value> c = dyn::unpack(candidate, 3);
    try {
      // Each candidate needs a fresh copy, because `_get_parser_output` merges arguments into it
      // and removes the context; a shared dict would carry one candidate's arguments into the
      // next.
      Value own = Value(dict_of(kwargs).copy());
      result->set(c[0], dyn::call_method(self, "_get_parser_output", {own, c[1], c[2], alias}));
    } catch (const extractor::util::SchemaEmptyParserError&) {
      // An empty parse does not count as a failure, so it never ends the call, whatever
      // `continue_on_failure` says.
      result->set(c[0], empty_qdict());
    } catch (const dyn::Exception& e) {
      // The caller gets a plain Exception with the failure's text, not its original type.
      if (!continue_on_failure) throw dyn::Exception(e.text());
      // The key appears with the first failure, and a name that fails twice keeps its first error.
      Value exceptions = result->setdefault(Value("exceptions"), Value(dyn::Dict::make()));
      dyn::Dict& failed = dict_of(exceptions);
      if (!failed.contains(c[0])) failed.set(c[0], Value(e.text()));
    }
  }
  return Value(result);
}

// parse(self, command, alias='cli', fuzzy=False, continue_on_failure=False, **kwargs)
Value parse(dyn::Args& a) {
  Value self = a[0], command = a[1], alias = a[2], kwargs = a[5];
  bool fuzzy = dyn::truthy(a[3]);
  // This test comes before any lookup, so alias, fuzzy and the named arguments have no effect on a
  // configuration command.
  if (is_config_command(command))
    return dyn::call_method(dyn::getattr(self, "api"), "get_running_config_dict");
  // "all" keeps the caller's connection and arguments, so that its commands go where the caller
  // asked.
  if (command.is_str() && command.as_str() == "all")
    return dyn::call_method(self, "_parse_all", {alias}, dyn::Kwargs::from_dict(kwargs));
  // The shape of the answer depends on `fuzzy`: a series of (name, parser, arguments) triples when
  // set, else one parser followed by its arguments.
  Value found = dyn::call(parser_utils("get_parser"), {command, self, Value(fuzzy)});
  if (fuzzy) return parse_fuzzy(self, found, kwargs, alias, dyn::truthy(a[4]));
  std::vector<Value> items = dyn::iterate(found);
  if (items.size() < 2) throw dyn::IndexError("tuple index out of range");
  return dyn::call_method(self, "_get_parser_output", {kwargs, items[0], items[1], alias});
}

// One command of the all-commands run, parsed on the connection of `alias`.
Value parse_one(const Value& self, const Value& command, const Value& alias, const Value& kwargs) {
  std::vector<Value> found = dyn::unpack(dyn::call(parser_utils("get_parser"), {command, self}), 2);
  // The named arguments are shared by the whole run, so each command merges into its own copy.
  auto own = dict_of(kwargs).copy();
  own->update(dict_of(found[1]));
  Value context = take_context(*own);
  // Supplied output is no substitute for a connection here; an error in reaching it is recorded
  // for this command by `parse_all`.
  Value connection = dyn::getattr(self, dyn::str(alias));
  Value instance = dyn::call(found[0], {connection}, {{"context", context}});
  return dyn::call_method(instance, "parse", {}, dyn::Kwargs::from_dict(Value(own)));
}

// _parse_all(self, alias='cli', **kwargs): every parsable command; a command that fails keeps its
// error under "errored" and the run goes on.
Value parse_all(dyn::Args& a) {
  Value self = a[0], alias = a[1], kwargs = a[2];
  Value commands = dyn::call(parser_utils("get_parser_commands"), {self});
  auto result = dyn::Dict::make();
  for (const Value& command : dyn::iterate(commands)) {
    try {
      result->set(command, parse_one(self, command, alias, kwargs));
    } catch (const dyn::Exception&) {
      // The error object itself is kept, whereas the fuzzy lookup keeps only the text.
      result->set(command, Value(dyn::Dict::of({{Value("errored"), Value(dyn::current_error())}})));
    }
  }
  return Value(result);
}

}  // namespace

void log_debug_json(const Value& value, bool sort_keys) {
  // Leaving early spares the rendering of a large result that nobody would see.
  if (!logger().isEnabledFor(dyn::logging::DEBUG)) return;
  dyn::json::DumpOptions options;
  options.indent = 2;
  options.sort_keys = sort_keys;
  std::string text;
  try {
    text = dyn::json::dumps(value, options);
  } catch (const dyn::Exception&) {
    text = dyn::repr(value);
  }
  // The text goes in as an argument, not as the format, so percent signs in device output are not
  // read as directives.
  logger().debug("%s", {Value(std::move(text))});
}

void def_parse_ops(dyn::Class* k) {
  // The handlers read their arguments by position, so the order here must match their indexes:
  // `kwargs` is a[5] in `parse`.
  k->def("parse",
         {{"self"},
          {"command"},
          {"alias", Value("cli")},
          {"fuzzy", Value(false)},
          {"continue_on_failure", Value(false)},
          {"kwargs", std::nullopt, Kind::VarKeyword}},
         parse);
  k->def("_parse_all", {{"self"}, {"alias", Value("cli")}, {"kwargs", std::nullopt, Kind::VarKeyword}},
         parse_all);
  k->def("_get_parser_output", {{"self"}, {"copy"}, {"parser"}, {"parser_kwargs"}, {"alias"}},
         get_parser_output);
}

}  // namespace zavik::conf::base
