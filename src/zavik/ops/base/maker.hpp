// The feature-learning engine (module zavik.ops.base.maker).
//
// A feature object owns a `Maker` and declares learning rules to it: each rule (`Leaf`) takes the
// values found at a source key path of one show command's parsed output and stores them at a
// destination key path of the feature object. `Maker::make` runs each distinct pair of command and
// argument set once (the output cache keeps every outcome for the life of the engine), hands every
// rule its outcome and lets the rule build its part of the feature object. The final run logs a
// table of the commands used and checks the learned attributes against the feature's schema.
//
// Key paths are written as "info[(?P<vrf>.*)][address_family][ipv4 unicast]": a first key, then
// keys in brackets. A key that begins with "(" is a regular expression whose first named group
// names a variable: in a source path it fans out over the keys of its level and binds the variable,
// in a destination path it places each branch under the key its variable bound. A key in braces,
// such as "{self.vrf}", is filled from the feature object.
//
// The engine and its rules hold the feature object weakly: the feature object owns the engine.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/generator.hpp"
#include "zavik/conf/base/attributes.hpp"

namespace dyn {
class Module;
}

namespace zavik::ops::base {

// A normalised key path: the keys in path order, the first key at the front.
using KeyQueue = std::deque<std::string>;

// --- Learned-result dictionaries --------------------------------------------------------------

// A dict that also records, per key of its level whose value is a leaf (anything but a dict), the
// command that produced that value. Learned trees keep one record per level; copies carry it.
class CmdDict : public dyn::Dict {
  DYN_CLASS_DECL
 public:
  CmdDict() : leaf_dict(dyn::Dict::make()) {}
  static dyn::Ref<CmdDict> make() { return std::make_shared<CmdDict>(); }

  // Key of this level -> command that produced the leaf value stored under it.
  dyn::Ref<dyn::Dict> leaf_dict;
  // The learning phase that made this level (see `merge_in_phase`); 0 for any other level, copies
  // included.
  std::uint64_t phase = 0;

  dyn::Value copy_shallow() override;
  dyn::Value copy_deep(dyn::CopyMemo& memo) override;
};

// Every combination of one alternative per argument, produced one at a time on request: a text
// lists its alternatives separated by commas, an integer (or bool) is its own single alternative,
// none stands for the empty text, any other iterable gives its elements. The first argument's
// alternative changes slowest. `dicts` is read, and copied, at the first request; a value of
// another kind fails there with TypeError.
dyn::Generator<dyn::Value> _product_dict(dyn::Value dicts);

// A CmdDict tree with the content of the dict `output`, every leaf recorded as produced by `cmd`.
// Lists are leaves, even when they hold dicts. `output` is not changed; leaf values are shared.
dyn::Ref<CmdDict> keep_going(const dyn::Value& output, const dyn::Value& cmd);

// A CmdDict tree holding `output` under every key path of `path` (a dict `output` as a fresh
// keep_going tree per path). Keys are used exactly as given.
dyn::Ref<CmdDict> _list_to_dict(const std::vector<std::vector<dyn::Value>>& path, const dyn::Value& output,
                                const dyn::Value& cmd);

// Merges the dict `b` into the dict `a` in place and returns `a`: `a` only gains the keys it lacks
// (with their command records); equal values are kept once; nested dicts merge. Two different
// values under one key raise the general error "{key} cannot be merged as it already exists with
// type {ty}.", keys merged before it staying merged.
dyn::Value _merge_dict(const dyn::Value& a, const dyn::Value& b);

// The general error of `_merge_dict` for a value of `b` under `key` that differs from `ours`, the
// value of `a` there: "{key} cannot be merged as it already exists with type {ty}.".
[[noreturn]] void merge_conflict(const dyn::Value& key, const dyn::Value& ours);

// The error `_merge_dict(a, b)` would raise, raised before anything changes; nothing when the dicts
// merge.
void check_mergeable(const dyn::Value& a, const dyn::Value& b);

// `_merge_dict(a, b)` for one learning phase of the engine, on the dicts that `check_mergeable`
// passed. The levels stamped with `phase` were made in this phase by its rules and nobody outside
// the engine holds them, so they change in place. Any other level (one that a feature handed out
// after an earlier phase, a parsed output stored as it was, a level made elsewhere) is copied
// before it changes, and so is the path down to it: a value read from a feature earlier, or kept
// elsewhere, never changes under its holder. Returns `a`, or the copy of it that holds the merge.
// A phase of 0 owns nothing.
dyn::Value merge_in_phase(const dyn::Value& a, const dyn::Value& b, std::uint64_t phase);

// --- Branches of a source walk ----------------------------------------------------------------

// One branch: the variables bound on the way (outermost first), the values bound to them, and the
// value found at the end of the source path (the text "__remove__" for a branch whose level was no
// dict).
class AttributeOption : public dyn::Object {
  DYN_CLASS_DECL
 public:
  AttributeOption(std::string var, dyn::Value key) : variables{std::move(var)}, key{std::move(key)} {}
  // Vectors, not deques: a branch binds a few variables, and a deque allocates a block of its own
  // (512 bytes) as it is made, two per branch of a walk over every route of a table.
  std::vector<std::string> variables;
  std::vector<dyn::Value> key;
  dyn::Value output;

  // The bound value of `var` in this branch, or null when the branch did not bind it.
  const dyn::Value* bound(std::string_view var) const;
};

// The branches found under the regular-expression keys of a source path, depth first.
class AttributesOptions : public dyn::Object {
  DYN_CLASS_DECL
 public:
  std::vector<dyn::Ref<AttributeOption>> items;
  void create_branch(std::string var, dyn::Value key) {
    items.push_back(std::make_shared<AttributeOption>(std::move(var), std::move(key)));
  }
};

// --- Learning rule ----------------------------------------------------------------------------

class Leaf : public dyn::Object {
  DYN_CLASS_DECL
 public:
  Leaf() = default;
  // Every argument by name: parent, cmd, device, src, dest, attributes and outputs required; keys,
  // callables and action optional; any other name is an argument of the command. `src` and `dest`
  // must be texts (assertion checks, `src` first).
  static dyn::Ref<Leaf> create(dyn::Kwargs kwargs);

  // Splits a key path into its keys (the syntax in the file comment).
  static KeyQueue _str_to_list(std::string_view path);
  // The first named group of every key that begins with "(?P"; ValueError "'{item}' is not a valid
  // regex expression" for one that does not compile.
  static std::set<std::string> _get_regex_groups(const KeyQueue& items);

  // Marks the rule made, splits its paths, and merges its own functions into `callables` (the
  // feature object's dict) when that is not empty, sharing it from then on.
  void _normalize(const dyn::Value& callables);
  // Whether the engine's attribute filter selects the rule: true without a filter, the matched
  // keys as text ("[info][state]") when a filter path selects it, none otherwise. A filter path that
  // names a concrete key where the destination has a variable narrows the destination and source
  // paths to that key, but only the filter path that selects the rule keeps its narrowing.
  dyn::Value _validate();
  // Builds the rule's result from `output` and sets it on the feature object, or merges it into
  // the dict the attribute already holds; records the attribute name in the key list. `phase` is
  // the engine's learning phase (see `merge_in_phase`): the levels the rule makes are stamped with
  // it. A merge that fails leaves the attribute as it was.
  void make(std::uint64_t phase = 0);

  // Walks `src` from `output`; the value at its end, or the AttributesOptions of the branches
  // found from the first regular-expression key on.
  dyn::Value _parse_single_src(const dyn::Value& output, const KeyQueue& src, dyn::Value option = dyn::None);
  dyn::Value _parse_multi_src(const std::string& item, const dyn::Value& output, const KeyQueue& src,
                              dyn::Value option);
  // The value to store under the attribute, from the walk result `output` and the destination keys
  // after the attribute name. Branches that fail a destination pattern are dropped from `output`.
  // The levels it makes are stamped with the phase of the rule's `make`.
  dyn::Value _build_dest(const KeyQueue& dest, const dyn::Value& output);

  dyn::Value parent() const { return parent_.get(); }
  // The path as declared (text) before normalisation, its keys (a list of texts) after it.
  dyn::Value src_value() const;
  dyn::Value dest_value() const;

  // The command's arguments as one text ("{'vrf':'default'}", empty without arguments): the key of
  // the rule's output in the output cache.
  const std::string& str_kwargs() const { return str_kwargs_; }
  // The list of learned attribute names shared with the engine.
  const dyn::Value& keys() const { return keys_; }
  // Whether the rule was made (its paths split).
  bool made() const { return made_; }

  dyn::Ref<dyn::Dict> pcall_kwargs = dyn::Dict::make();
  dyn::Value cmd;
  dyn::Value device;
  dyn::Ref<dyn::Dict> kwargs = dyn::Dict::make();
  dyn::Value outputs;
  std::string src_text, dest_text;
  KeyQueue src, dest;
  dyn::Ref<dyn::Dict> callables;
  dyn::Value attributes;
  dyn::Value action;
  dyn::Value output;
  std::set<std::string> monitor_groups;

 private:
  std::string fill_from_parent(const std::string& key) const;
  dyn::Value call_action(const dyn::Value& v) const;
  void commit_result(const std::string& name, const dyn::Value& result);
  void place(CmdDict& root, const std::vector<dyn::Value>& path, const dyn::Value& value) const;
  dyn::Ref<CmdDict> new_level() const;

  std::uint64_t phase_ = 0;
  std::string str_kwargs_;
  dyn::Value keys_;
  bool made_ = false;
  conf::base::WeakValue parent_;
};

// --- Engine -----------------------------------------------------------------------------------

class Maker : public dyn::Object {
  DYN_CLASS_DECL
 public:
  Maker() = default;
  // `attributes` and `commands` are lists or none; a true value of another kind fails the
  // assertion check "'attributes' needs to be a 'list'. ..." (attributes first).
  static dyn::Ref<Maker> create(const dyn::Value& parent, const dyn::Value& attributes = dyn::None,
                                const dyn::Value& commands = dyn::None);
  void init(const dyn::Value& parent, const dyn::Value& attributes, const dyn::Value& commands);

  // A new summary record: "Learn commands", "Executed Fine", "Not accepted", "Empty".
  void reset_parameters();
  // Declares one rule per combination of the further arguments' alternatives. By name: cmd,
  // device, src, dest (required), keys (ignored), callables, action, and the command's arguments.
  void add_leaf(dyn::Kwargs kwargs);
  // Learns the rules declared since the previous run. `final_call` true marks the last run; every
  // other keyword goes to the commands run.
  void make(dyn::Kwargs kwargs);

  // Runs the rule's command on `device` (the rule's own when false); the parsed output, or the
  // texts "empty" and "invalid" for an empty output and a rejected command.
  dyn::Value _call_parser(const dyn::Ref<Leaf>& leaf, const dyn::Value& device = dyn::None,
                          dyn::Kwargs kwargs = {});
  // The same on a connection allocated from the pool that is the rule's device.
  dyn::Value _send_cmd(const dyn::Ref<Leaf>& leaf);
  // Validates the learned attributes against the feature's schema; false when skipped.
  dyn::Value _verify_schema();
  // Forgets the rules, the output cache and the attributes that learning set.
  void _reset();
  // Logs the 150-wide table of the commands run since the record was renewed, and renews it.
  void summarize_show_commands();
  // Copies a nested dict of values onto a configuration object: plain values become attributes
  // (all of a level before its nested levels); a nested dict fills a sub-structure, reached by
  // attribute when its key is one of the structural names of the latest non-empty `structure`, by
  // key otherwise. With a non-empty `structure` the mapping lands in the per-device part of `conf`
  // for the feature's device, which is returned; else `conf` itself is.
  dyn::Value dict_to_obj(const dyn::Value& conf, const dyn::Value& struct_to_map,
                         const dyn::Value& structure = dyn::None);

  dyn::Value parent() const { return parent_.get(); }
  // The names of the attributes learned since the last reset, shared with every rule declared.
  const dyn::Ref<dyn::List>& keys() const { return keys_; }

  dyn::Value attributes;
  dyn::Value commands;
  std::vector<dyn::Ref<Leaf>> leafs;
  dyn::Ref<dyn::Dict> outputs = dyn::Dict::make();
  dyn::Ref<dyn::Dict> summary_table;
  dyn::Value print;
  dyn::Ref<dyn::Dict> learned = dyn::Dict::make();
  dyn::Value device;
  std::optional<dyn::Value> old_struct;

 private:
  struct Run;
  void collect(Run& run);
  void queue_rule(Run& run, const dyn::Ref<Leaf>& leaf);
  void run_commands(Run& run, const dyn::Kwargs& kwargs);
  void build(Run& run);
  void store(Run& run, const dyn::Ref<Leaf>& leaf, dyn::Value outcome);

  dyn::Ref<dyn::List> keys_ = dyn::List::make();
  conf::base::WeakValue parent_;
};

// Whether `device` is a connection pool of the host framework, whose commands run in parallel.
bool is_connection_pool(const dyn::Value& device);

// Fills the module zavik.ops.base.maker.
void init_maker_module(dyn::Module& m);

}  // namespace zavik::ops::base
