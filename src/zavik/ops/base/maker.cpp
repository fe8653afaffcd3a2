// The learning engine: rule declaration, learning runs, command runs, schema check, summary table
// and configuration mapping.
#include "zavik/ops/base/maker.hpp"

#include <algorithm>
#include <atomic>

#include "dyn/json.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/pcall.hpp"
#include "zavik/conf/base/device.hpp"
#include "zavik/extractor/util/exceptions.hpp"
#include "zavik/extractor/util/schemaengine.hpp"
#include "zavik/ops/base/exceptions.hpp"
#include "zavik/utils/summary.hpp"

namespace zavik::ops::base {

using dyn::Value;
using extractor::util::InvalidCommandError;
using extractor::util::SchemaEmptyParserError;

namespace {

constexpr std::string_view kEmpty = "empty";
constexpr std::string_view kInvalid = "invalid";

dyn::logging::Logger& log() {
  static const dyn::Ref<dyn::logging::Logger> logger = dyn::logging::getLogger("zavik.ops.base.maker");
  return *logger;
}

// An assertion check on a filter: a true value must be exactly a list.
Value checked_filter(const Value& given, std::string_view name) {
  if (!dyn::truthy(given)) return Value(dyn::List::make());
  dyn::check_assertion(dyn::type_of(given) == dyn::List::class_object(),
                       "'" + std::string(name) + "' needs to be a 'list'. " + dyn::str(given) +
                           " is of type '" + dyn::repr(Value(dyn::type_of(given)->self())) + "'");
  return given;
}

Value new_summary_list() {
  return Value(dyn::List::make());
}

bool is_marker(const Value& outcome, std::string_view marker) {
  return outcome.is_str() && outcome.as_str() == marker;
}

// The source keys of a rule as messages show them.
std::string src_text_of(const Leaf& leaf) {
  Value keys = leaf.made() ? leaf.src_value() : dyn::list({Value(leaf.src_text)});
  return dyn::repr(keys);
}

std::string creation_failure(const Leaf& leaf) {
  return "Creation of the leaf with 'src' " + src_text_of(leaf) + " failed to be created.";
}

// Runs `step` on a rule: value, type and attribute errors end the learning run as a failed leaf
// creation; InvalidDest passes; any other error is logged and the rule skipped.
template <class Step>
void guarded(const Leaf& leaf, Step&& step) {
  try {
    step();
  } catch (const dyn::AttributeError& e) {
    dyn::raise_from(dyn::Exception(creation_failure(leaf)), e);
  } catch (const dyn::ValueError& e) {
    dyn::raise_from(dyn::Exception(creation_failure(leaf)), e);
  } catch (const dyn::TypeError& e) {
    dyn::raise_from(dyn::Exception(creation_failure(leaf)), e);
  } catch (const InvalidDest&) {
    throw;
  } catch (const dyn::Exception& e) {
    log().debug("Creation of leaf with src " + src_text_of(leaf) + " failed to be created; " + e.text());
  }
}

// The device whose tokens choose a rule's parser: the rule's own device when it is one (an
// object-model device, or anything that has an `os` and no `device`), else the device behind the
// connection or pool that the rule runs on.
Value token_device(const Value& on) {
  if (dyn::isinstance(on, conf::base::Device::class_object())) return on;
  if (!dyn::hasattr(on, "device") && dyn::hasattr(on, "os")) return on;
  return dyn::getattr(on, "device");
}

// The parser class of a command text on the rule's device, from the parser library.
Value parser_class(const Leaf& leaf) {
  const std::string& command = leaf.cmd.as_str();
  try {
    Value lookup = dyn::getattr(Value(dyn::import_module("zavik.libs.parser.utils.common")), "get_parser");
    Value found = dyn::call(lookup, {leaf.cmd, token_device(leaf.device)});
    return dyn::getitem(found, Value(0));
  } catch (const dyn::Exception& e) {
    dyn::raise_from(dyn::Exception("Could not find parser class for command '" + command + "'"), e);
  }
}

// The context names the feature prescribes for a command: one name, or a list for a list entry.
Value context_of(const Value& entry) {
  if (!entry.as<dyn::List>()) return dyn::getattr(entry, "value");
  auto names = dyn::List::make();
  for (const Value& e : dyn::iterate(entry)) names->append(dyn::getattr(e, "value"));
  return Value(names);
}

std::string json_text(const Value& outcome) {
  dyn::json::DumpOptions options;
  options.indent = 2;
  try {
    return dyn::json::dumps(outcome, options);
  } catch (const dyn::Exception&) {
    return dyn::repr(outcome);
  }
}

}  // namespace

// A device counts as a pool when it is an instance of the class `ConnectionPool` of the module
// tolvar.connections.pool, looked up through the module catalog (so a registered stand-in module
// counts too), if such a module is registered at all; this is the one place that decides it.
bool is_connection_pool(const Value& device) {
  constexpr std::string_view kPoolModule = "tolvar.connections.pool";
  if (!device.is_object() || !dyn::is_registered(kPoolModule)) return false;
  Value pool = dyn::getattr(Value(dyn::import_module(kPoolModule)), "ConnectionPool", dyn::None);
  auto* cls = pool.as<dyn::Class>();
  return cls && dyn::isinstance(device, cls);
}

// --- Construction and rules -------------------------------------------------------------------

dyn::Ref<Maker> Maker::create(const Value& parent, const Value& attributes, const Value& commands) {
  auto maker = std::make_shared<Maker>();
  maker->init(parent, attributes, commands);
  return maker;
}

void Maker::init(const Value& parent, const Value& attributes_, const Value& commands_) {
  attributes = checked_filter(attributes_, "attributes");
  commands = checked_filter(commands_, "commands");
  parent_ = conf::base::WeakValue(parent);
  leafs.clear();
  outputs = dyn::Dict::make();
  keys_ = dyn::List::make();
  reset_parameters();
}

void Maker::reset_parameters() {
  summary_table = dyn::Dict::make();
  summary_table->set(Value("Learn commands"), Value(dyn::Dict::make()));
  summary_table->set(Value("Executed Fine"), new_summary_list());
  summary_table->set(Value("Not accepted"), new_summary_list());
  summary_table->set(Value("Empty"), new_summary_list());
}

void Maker::add_leaf(dyn::Kwargs kwargs) {
  for (const char* name : {"cmd", "device", "src", "dest"})
    if (!kwargs.contains(name))
      throw dyn::TypeError(std::string("add_leaf() missing 1 required keyword-only argument: '") + name +
                           "'");
  dyn::Kwargs declared;
  for (const char* name : {"cmd", "device", "src", "dest", "callables", "action"})
    declared.add(name, kwargs.pop(name).value_or(dyn::None));
  kwargs.pop("keys");  // every rule gets the engine's key list
  auto arguments = dyn::Dict::make();
  for (const auto& [name, value] : kwargs) arguments->set(Value(name), value);

  auto combinations = _product_dict(Value(arguments));
  while (auto combination = combinations.next()) {
    dyn::Kwargs leaf_args{{"parent", parent()},
                          {"attributes", attributes},
                          {"outputs", Value(outputs)},
                          {"keys", Value(keys_)}};
    for (const auto& [name, value] : declared) leaf_args.add(name, value, "Leaf.__init__");
    for (auto [name, value] : combination->as<dyn::Dict>()->items())
      leaf_args.add(dyn::str(name), value, "Leaf.__init__");
    leafs.push_back(Leaf::create(std::move(leaf_args)));
  }
}

// --- Learning run -----------------------------------------------------------------------------

struct Maker::Run {
  dyn::Ref<dyn::Dict> queue = dyn::Dict::make();  // command -> (argument text -> rule)
  std::vector<dyn::Ref<Leaf>> deferred;
  std::vector<Value> unmatched;
  std::vector<dyn::Ref<Leaf>> pooled;
  dyn::Ref<dyn::List> executed = dyn::List::make(), not_accepted = dyn::List::make(),
                      empty = dyn::List::make();
};

void Maker::make(dyn::Kwargs kwargs) {
  print = kwargs.pop("final_call").value_or(dyn::None);
  Run run;
  collect(run);
  learned = run.queue;
  if (run.queue->size() != 0) run_commands(run, kwargs);
  if (dyn::truthy(print)) summarize_show_commands();
  for (const auto& leaf : run.deferred)
    leaf->output = outputs->getitem(leaf->cmd).as<dyn::Dict>()->getitem(Value(leaf->str_kwargs()));
  build(run);
  if (dyn::truthy(print)) _verify_schema();
}

void Maker::collect(Run& run) {
  bool filtered = dyn::truthy(commands);
  if (filtered) run.unmatched = dyn::iterate(commands);
  for (std::size_t i = 0; i < leafs.size(); ++i) {
    dyn::Ref<Leaf> leaf = leafs[i];
    if (leaf->cmd.is_str()) leaf->cmd = parser_class(*leaf);
    if (filtered) {
      if (!dyn::contains(commands, leaf->cmd)) continue;
      auto match = std::find_if(run.unmatched.begin(), run.unmatched.end(),
                                [&](const Value& c) { return c == leaf->cmd; });
      if (match != run.unmatched.end()) run.unmatched.erase(match);
    }
    if (leaf->made()) continue;
    guarded(*leaf, [&] {
      leaf->_normalize(dyn::getattr(parent(), "callables"));
      if (dyn::truthy(leaf->_validate())) queue_rule(run, leaf);
    });
  }
  if (!run.unmatched.empty())
    throw dyn::ValueError("Provided commands '" + dyn::repr(Value(dyn::List::make(run.unmatched))) +
                          "' is not part of the '" + dyn::str(parent()) + "' ops structure.");
}

void Maker::queue_rule(Run& run, const dyn::Ref<Leaf>& leaf) {
  Value args(leaf->str_kwargs());
  const Value* cached = outputs->find(leaf->cmd);
  const Value* queued = run.queue->find(leaf->cmd);
  if ((cached && dyn::contains(*cached, args)) || (queued && dyn::contains(*queued, args))) {
    run.deferred.push_back(leaf);
    return;
  }
  if (!queued) run.queue->set(leaf->cmd, Value(dyn::Dict::make()));
  run.queue->find(leaf->cmd)->as<dyn::Dict>()->set(args, Value(leaf));
}

void Maker::run_commands(Run& run, const dyn::Kwargs& kwargs) {
  Value learn = summary_table->get(Value("Learn commands"));
  if (!summary_table->contains(Value("Learn commands"))) {
    learn = Value(run.queue);
    summary_table->set(Value("Learn commands"), learn);
  }
  for (auto [cmd, by_args] : run.queue->items()) dyn::setitem(learn, cmd, by_args);

  for (auto [cmd, by_args] : run.queue->items()) {
    if (!outputs->contains(cmd)) outputs->set(cmd, Value(dyn::Dict::make()));
    for (auto [args, rule] : by_args.as<dyn::Dict>()->items()) {
      auto leaf = rule.ref<Leaf>();
      if (is_connection_pool(leaf->device)) {
        for (const auto& [name, value] : kwargs) leaf->pcall_kwargs->set(Value(name), value);
        run.pooled.push_back(leaf);
        continue;
      }
      Value outcome = _call_parser(leaf, dyn::None, kwargs);
      if (log().getEffectiveLevel() <= dyn::logging::DEBUG) log().debug(json_text(outcome));
      store(run, leaf, outcome);
    }
  }
  if (!run.pooled.empty()) {
    auto self = std::static_pointer_cast<Maker>(shared_from_this());
    Value send(dyn::Function::make("_send_cmd", {{"leaf"}},
                                   [self](dyn::Args& a) { return self->_send_cmd(a[0].ref<Leaf>()); }));
    std::vector<Value> pooled(run.pooled.begin(), run.pooled.end());
    Value results = tolvar::pcall(send, {{"leaf", Value(dyn::List::make(pooled))}});
    std::vector<Value> outcomes = dyn::iterate(results);
    for (std::size_t i = 0; i < run.pooled.size(); ++i) store(run, run.pooled[i], outcomes.at(i));
  }
  for (auto [entry, list] :
       {std::pair{"Executed Fine", run.executed}, {"Not accepted", run.not_accepted}, {"Empty", run.empty}})
    for (const Value& leaf : list->items)
      dyn::call_method(summary_table->getitem(Value(entry)), "append", {leaf});
}

// Files the outcome of one run and caches it. A run that gave nothing at all (a pooled run whose
// error the pool swallowed) did not execute fine: it is filed and cached as a rejected command.
void Maker::store(Run& run, const dyn::Ref<Leaf>& leaf, Value outcome) {
  if (outcome.is_none()) outcome = Value(std::string(kInvalid));
  if (is_marker(outcome, kEmpty))
    run.empty->append(Value(leaf));
  else if (is_marker(outcome, kInvalid))
    run.not_accepted->append(Value(leaf));
  else
    run.executed->append(Value(leaf));
  leaf->output = outcome;
  outputs->getitem(leaf->cmd).as<dyn::Dict>()->set(Value(leaf->str_kwargs()), outcome);
}

void Maker::build(Run& run) {
  // Each build is a learning phase of its own: its rules merge in place only into the levels made
  // in it (see merge_in_phase). The number is never 0 and never reused in the process.
  static std::atomic<std::uint64_t> phases{0};
  std::uint64_t phase = ++phases;
  for (auto [cmd, by_args] : run.queue->items())
    for (auto [args, rule] : by_args.as<dyn::Dict>()->items()) {
      Leaf& leaf = *rule.as<Leaf>();
      guarded(leaf, [&] { leaf.make(phase); });
    }
  for (const auto& leaf : run.deferred) guarded(*leaf, [&] { leaf->make(phase); });
}

// --- Command runs -----------------------------------------------------------------------------

Value Maker::_call_parser(const dyn::Ref<Leaf>& leaf, const Value& device_, dyn::Kwargs kwargs) {
  Value on = dyn::truthy(device_) ? device_ : leaf->device;
  Value contexts = dyn::getattr(leaf->parent(), "context_manager");
  dyn::Kwargs args;
  for (auto [name, value] : leaf->kwargs->items()) args.set(dyn::str(name), value);
  if (!leaf->pcall_kwargs->empty())
    for (auto [name, value] : leaf->pcall_kwargs->items()) args.set(dyn::str(name), value);
  else
    for (const auto& [name, value] : kwargs) args.set(name, value);
  dyn::Kwargs build{{"device", on}};
  if (dyn::contains(contexts, leaf->cmd)) build.add("context", context_of(dyn::getitem(contexts, leaf->cmd)));
  auto failed = [&](const dyn::BaseException& e) {
    log().info("Could not learn " + dyn::str(leaf->cmd) + "\n" + e.text());
  };
  try {
    Value parser = dyn::call(leaf->cmd, {}, std::move(build));
    return dyn::call_method(parser, "parse", {}, std::move(args));
  } catch (const SchemaEmptyParserError& e) {
    failed(e);
    return Value(std::string(kEmpty));
  } catch (const InvalidCommandError& e) {
    failed(e);
    return Value(std::string(kInvalid));
  }
}

Value Maker::_send_cmd(const dyn::Ref<Leaf>& leaf) {
  Value allocation = dyn::call_method(leaf->device, "allocate");
  Value connection = dyn::call_method(allocation, "__enter__");
  Value outcome;
  try {
    outcome = _call_parser(leaf, connection);
  } catch (const dyn::BaseException& e) {
    Value error = Value(e.clone());
    Value handled =
        dyn::call_method(allocation, "__exit__", {Value(dyn::type_of(error)->self()), error, dyn::None});
    if (dyn::truthy(handled)) return dyn::None;
    throw;
  }
  dyn::call_method(allocation, "__exit__", {dyn::None, dyn::None, dyn::None});
  return outcome;
}

Value Maker::_verify_schema() {
  Value feature = parent();
  Value schema;
  try {
    schema = dyn::getattr(feature, "schema");
  } catch (const dyn::Exception&) {
    return Value(false);
  }
  if (dyn::truthy(attributes) || dyn::truthy(commands)) return Value(false);
  for (const Value& entry : dyn::iterate(dyn::call_method(schema, "items"))) {
    Value name = dyn::getitem(entry, Value(0));
    if (!name.is_str())
      throw dyn::TypeError("attribute name must be string, not '" + dyn::type_name(name) + "'");
    if (!dyn::hasattr(feature, name.as_str())) continue;
    extractor::util::Schema(dyn::getitem(entry, Value(1))).validate(dyn::getattr(feature, name.as_str()));
  }
  return dyn::None;
}

void Maker::_reset() {
  leafs.clear();
  outputs = dyn::Dict::make();
  Value feature = parent();
  for (const Value& name : keys_->items) {
    try {
      dyn::delattr(feature, dyn::str(name));
    } catch (const dyn::Exception&) {
      // Deleted earlier in the loop, or never set: nothing left to forget.
    }
  }
  keys_ = dyn::List::make();
}

// --- Summary and configuration mapping --------------------------------------------------------

void Maker::summarize_show_commands() {
  static const std::pair<const char*, const char*> sections[] = {
      {"Executed Fine", "- Parsed commands"},
      {"Not accepted", "- Commands not accepted on the device"},
      {"Empty", "- Commands with empty output"}};
  utils::Summary summary("Commands for learning feature '" + dyn::type_of(parent())->name() + "'", 150);
  for (const auto& [entry, heading] : sections) {
    std::vector<Value> rules = dyn::iterate(summary_table->getitem(Value(entry)));
    if (rules.empty()) continue;
    summary.add_message(Value(heading));
    summary.add_sep_line();
    for (const Value& rule : rules) {
      const Leaf& leaf = *rule.as<Leaf>();
      std::string line = "  cmd: " + dyn::str(leaf.cmd);
      if (!leaf.kwargs->empty()) line += ", arguments: " + leaf.str_kwargs();
      summary.add_message(Value(line));
    }
    summary.add_subtitle_line();
  }
  summary.print();
  reset_parameters();
}

Value Maker::dict_to_obj(const Value& conf, const Value& struct_to_map, const Value& structure) {
  Value working = conf;
  if (dyn::truthy(structure)) {
    device = dyn::getattr(parent(), "device");
    old_struct = structure;
    working = dyn::getitem(dyn::getattr(conf, "device_attr"), device);
    Value devices;
    try {
      devices = dyn::getattr(working, "devices");
    } catch (const dyn::Exception&) {
      devices = dyn::None;
    }
    if (!devices.is_none()) dyn::call_method(devices, "append", {device});
  }
  auto* mapping = struct_to_map.as<dyn::Dict>();
  if (!mapping)
    throw dyn::AttributeError("'" + dyn::type_name(struct_to_map) + "' object has no attribute 'items'");
  // Plain values first, then the nested levels, in the mapping's order.
  std::vector<Value> nested;
  for (auto [key, value] : mapping->items()) {
    if (value.as<dyn::Dict>()) {
      nested.push_back(key);
      continue;
    }
    if (!key.is_str())
      throw dyn::TypeError("attribute name must be string, not '" + dyn::type_name(key) + "'");
    dyn::setattr(working, key.as_str(), value);
  }
  for (const Value& key : nested) {
    // Without a structural list remembered, every nested level is reached by its key.
    bool structural = old_struct && dyn::contains(*old_struct, key);
    Value sub = structural ? dyn::getattr(working, dyn::str(key)) : dyn::getitem(working, key);
    dict_to_obj(sub, mapping->getitem(key));
  }
  return working;
}

}  // namespace zavik::ops::base
