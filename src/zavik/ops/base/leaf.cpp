// The learning rule: its record, key paths, validation against the attribute filter, and the
// building of its result.
#include <algorithm>
#include <iterator>

#include "dyn/copy.hpp"
#include "dyn/format.hpp"
#include "dyn/re.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "zavik/ops/base/exceptions.hpp"
#include "zavik/ops/base/maker.hpp"

namespace zavik::ops::base {

using dyn::Value;

namespace {

// Marks the output of a branch that ended on a value which is no dict. _parse_multi_src sets it
// and _build_dest reads it: when the pattern is the last destination key, the bound value itself
// is stored.
constexpr std::string_view kRemoved = "__remove__";

bool starts(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The text form of a key queue in messages: the keys as a list.
std::string keys_text(const KeyQueue& keys) {
  auto list = dyn::List::make();
  for (const auto& k : keys) list->append(Value(k));
  return dyn::repr(Value(list));
}

// The error type matters to callers: inside a fan-out a ValueError stops the walk, while another
// dyn::Exception from a deeper key makes that branch disappear. The pattern compiler's error stays
// attached as the cause.
template <class Error>
dyn::Ref<dyn::re::Pattern> compile_or(const std::string& pattern, const std::string& message) {
  try {
    return dyn::re::compile(pattern);
  } catch (const dyn::Exception& e) {
    dyn::raise_from(Error(message), e);
  }
}

// The variable a regular-expression key binds: its first named group.
std::string first_group(const dyn::re::Pattern& p) {
  const auto& names = p.program().names();
  if (names.empty()) throw dyn::IndexError("list index out of range");
  return names.front().first;
}

// The texts between a "{" and the next "}", left to right: names of functions in `callables`.
std::vector<std::string> brace_runs(std::string_view key) {
  static const auto braces = dyn::re::compile(R"(\{(.*?)\})");
  std::vector<std::string> out;
  for (auto run : braces->findall(key)) out.emplace_back(run);
  return out;
}

// Only the start has to match: (?P<n>10) accepts the key 10 and also 100. Keys that are no text
// are tested in their text form.
bool matches_start(const dyn::re::Pattern& p, const Value& v) {
  return static_cast<bool>(p.match(v.is_str() ? v.as_str() : dyn::str(v)));
}

// Sorted by name, so the same options give the same text in whatever order they were passed: b=2
// and a=1 become {'a':'1','b':'2'}. No options give an empty text, not a pair of braces.
std::string args_text(const dyn::Dict& kwargs) {
  if (kwargs.empty()) return {};
  std::vector<std::pair<std::string, std::string>> entries;
  for (auto [name, value] : kwargs.items()) entries.emplace_back(dyn::str(name), dyn::str(value));
  std::sort(entries.begin(), entries.end());
  std::string out = "{";
  for (const auto& [name, value] : entries) out += (out.size() > 1 ? ",'" : "'") + name + "':'" + value + "'";
  return out + "}";
}

std::string type_text(const Value& v) {
  return dyn::repr(Value(dyn::type_of(v)->self()));
}

Value identity_action() {
  static const Value fn(dyn::Function::make("<lambda>", {{"x"}}, [](dyn::Args& a) { return a[0]; }));
  return fn;
}

void append_key(const Value& keys, const std::string& name) {
  if (auto* list = keys.as<dyn::List>())
    list->append(Value(name));
  else
    dyn::call_method(keys, "append", {Value(name)});
}

}  // namespace

// --- Record -------------------------------------------------------------------------------------

dyn::Ref<Leaf> Leaf::create(dyn::Kwargs kw) {
  // The required names are checked before anything is taken, so the error names the first one
  // missing in this order. An argument passed as None counts as given.
  for (const char* name : {"parent", "cmd", "device", "src", "dest", "attributes", "outputs"})
    if (!kw.contains(name))
      throw dyn::TypeError(std::string("Leaf.__init__() missing 1 required keyword-only argument: '") + name +
                           "'");
  // take removes what it returns. Whatever is left after the last take lands in kwargs, so a new
  // named argument must be taken before that loop or it would be counted among the extra options.
  auto take = [&kw](const char* name) { return kw.pop(name).value_or(dyn::None); };
  Value parent = take("parent"), src = take("src"), dest = take("dest"), attributes = take("attributes"),
        outputs = take("outputs"), keys = take("keys"), callables = take("callables"),
        action = take("action");
  auto leaf = std::make_shared<Leaf>();
  leaf->cmd = take("cmd");
  leaf->device = take("device");
  for (const auto& [name, value] : kw) leaf->kwargs->set(Value(name), value);
  leaf->str_kwargs_ = args_text(*leaf->kwargs);
  leaf->outputs = outputs;
  leaf->keys_ = keys;
  dyn::check_assertion(src.is_str(), "'Leaf' 'src' needs to be a 'str'. " + dyn::str(src) + " is of type '" +
                                         type_text(src) + "'");
  leaf->src_text = dyn::str(src);
  leaf->dest_text = dyn::str(dest);
  leaf->parent_ = conf::base::WeakValue(parent);
  leaf->callables = dyn::truthy(callables) ? callables.ref<dyn::Dict>() : nullptr;
  if (!leaf->callables) leaf->callables = dyn::Dict::make();
  dyn::check_assertion(dest.is_str(), "'Leaf' 'dest' needs to be a 'str'. " + dyn::str(dest) +
                                          " is of type '" + type_text(dest) + "'");
  leaf->attributes = attributes;
  leaf->action = action.is_none() ? identity_action() : action;
  return leaf;
}

// Before _normalize the path is still the text it was given as; afterwards it is the list of keys,
// with any narrowing done by _validate.
Value Leaf::src_value() const {
  if (!made_) return Value(src_text);
  auto list = dyn::List::make();
  for (const auto& k : src) list->append(Value(k));
  return Value(list);
}

Value Leaf::dest_value() const {
  if (!made_) return Value(dest_text);
  auto list = dyn::List::make();
  for (const auto& k : dest) list->append(Value(k));
  return Value(list);
}

// --- Key paths ----------------------------------------------------------------------------------

KeyQueue Leaf::_str_to_list(std::string_view path) {
  // Splits a path into its keys: info[address family][(?P<n>[a-z]+)] gives info, address family
  // and (?P<n>[a-z]+). Expressions and keys with blanks are masked first, then brackets become
  // blanks and the text is split at blanks.
  static const auto parens = dyn::re::compile(R"(\(.*?\))");
  static const auto spaced = dyn::re::compile(R"([\w]+\s+[\w]+.*?])");
  std::string work(path);

  // Regular-expression keys leave the text as blanks of their length and come back at the end, so
  // that neither brackets nor blanks inside them split them.
  std::vector<std::pair<std::size_t, std::string>> reg_src;
  std::vector<std::string> found;
  for (auto m : parens->findall(work)) found.emplace_back(m);
  for (const auto& key : found) {
    // The blanks keep the text's length, so the position noted here stays right until the key is
    // put back. An expression that occurs twice is found at its second place the second time, as
    // the first is blank by then.
    std::size_t at = work.find(key);
    reg_src.emplace_back(at, key);
    work.replace(at, key.size(), std::string(key.size(), ' '));
  }

  // Keys with blanks inside brackets travel with "~" for their blanks.
  std::vector<std::pair<std::string, std::string>> reg_space;
  found.clear();
  for (auto m : spaced->findall(work)) found.emplace_back(m);
  for (auto key : found) {
    // The match includes the closing bracket, which is removed to leave the key. The placeholder
    // is as long as the key, address~family for address family, so the noted positions do not
    // shift.
    std::erase(key, ']');
    std::string placeholder = key;
    std::replace(placeholder.begin(), placeholder.end(), ' ', '~');
    auto same =
        std::find_if(reg_space.begin(), reg_space.end(), [&](auto& e) { return e.first == placeholder; });
    if (same == reg_space.end())
      reg_space.emplace_back(placeholder, key);
    else
      same->second = key;
    work = dyn::unicode::replace(work, key, placeholder);
  }

  std::replace(work.begin(), work.end(), '[', ' ');
  std::replace(work.begin(), work.end(), ']', ' ');
  // The expressions return only after the brackets have become blanks, so a character class such
  // as [a-z] keeps its own.
  for (const auto& [at, key] : reg_src) work.replace(at, key.size(), key);

  KeyQueue keys;
  for (std::string_view word : dyn::unicode::split(work)) {
    auto shielded =
        std::find_if(reg_space.begin(), reg_space.end(), [&](auto& e) { return e.first == word; });
    keys.push_back(shielded == reg_space.end() ? std::string(word) : shielded->second);
  }
  return keys;
}

// Literal keys and keys that begin with { are passed over. The names come back sorted, which
// set_difference in make relies on.
std::set<std::string> Leaf::_get_regex_groups(const KeyQueue& items) {
  std::set<std::string> names;
  for (const auto& item : items) {
    if (!starts(item, "(?P")) continue;
    auto p = compile_or<dyn::ValueError>(item, "'" + item + "' is not a valid regex expression");
    names.insert(first_group(*p));
  }
  return names;
}

void Leaf::_normalize(const Value& given) {
  made_ = true;
  src = _str_to_list(src_text);
  dest = _str_to_list(dest_text);
  // The rule's own functions go into the given dict, replacing entries of the same name, and the
  // rule then uses that dict, so its other holders see the additions too. An empty or missing dict
  // leaves the rule with its own functions.
  auto shared = given.ref<dyn::Dict>();
  if (!shared || shared->empty()) return;
  for (auto [name, fn] : callables->items()) shared->setitem(name, fn);
  callables = shared;
}

// Fills a key such as {self.x} with the parent's attribute x, read at the time of the call.
std::string Leaf::fill_from_parent(const std::string& key) const {
  return dyn::format_template(key, {}, {{"self", parent()}});
}

Value Leaf::call_action(const Value& v) const {
  return dyn::call(action, {v});
}

// --- Validation ---------------------------------------------------------------------------------

Value Leaf::_validate() {
  // Without a filter the rule is selected as it stands. Otherwise the result is the text of the
  // keys that matched literally, such as [info][vrf], or None when no path selects the rule. An
  // empty text is possible and still means selected.
  if (!dyn::truthy(attributes)) return Value(true);
  std::string record;
  for (const Value& path : dyn::iterate(attributes)) {
    KeyQueue filter = _str_to_list(path.as_str());
    // Narrowing is tried on copies: only the filter path that selects the rule keeps it, so a
    // later, wider filter path still learns everything it asked for.
    KeyQueue narrowed_dest = dest, narrowed_src = src;
    bool accepted = true;
    // The paths are compared key by key up to the end of the shorter one; the length test after
    // the loop then refuses a filter deeper than the destination. A shorter filter selects
    // everything below it.
    for (std::size_t i = 0; accepted && i < std::min(filter.size(), narrowed_dest.size()); ++i) {
      const std::string& f = filter[i];
      std::string d = narrowed_dest[i];
      if (starts(d, "{")) d = fill_from_parent(d);
      if (f == d) {
        record += "[" + f + "]";
      } else if (starts(f, "(")) {
        auto p = compile_or<dyn::ValueError>(f, "'" + f + "' is not a valid regex expression");
        // A filter pattern is matched against a literal key. Against another pattern there is no
        // text to match, so only the catch-all (.*) is accepted there.
        accepted = starts(d, "(") ? f == "(.*)" : matches_start(*p, Value(d));
      } else if (starts(d, "(?P")) {
        auto p = compile_or<dyn::ValueError>(d, "'" + d + "' is not a valid regex expression");
        // A literal in the filter pins the rule's pattern: with the filter info[vrf][default], the
        // key (?P<vrf>.*) becomes default in both copies, and the later walk reads that one entry.
        // Changing dest alone would leave src with a variable that dest no longer holds.
        if (matches_start(*p, Value(f))) {
          *std::find(narrowed_dest.begin(), narrowed_dest.end(), d) = f;
          auto in_src = std::find(narrowed_src.begin(), narrowed_src.end(), d);
          if (in_src == narrowed_src.end())
            dyn::raise_from(
                dyn::ValueError("'" + d + "' does not exists in 'src' " + keys_text(narrowed_src)),
                dyn::ValueError("'" + d + "' is not in deque"));
          *in_src = f;
        } else {
          auto runs = brace_runs(d);
          // A pattern with a function in it cannot be judged by matching, so the path is accepted
          // without narrowing when the function is known.
          accepted = runs.size() == 1 && callables->contains(Value(runs[0]));
        }
      } else {
        accepted = false;
      }
    }
    if (accepted && filter.size() <= narrowed_dest.size()) {
      dest = std::move(narrowed_dest);
      src = std::move(narrowed_src);
      return Value(record);
    }
  }
  return dyn::None;
}

// --- Result building ----------------------------------------------------------------------------

void Leaf::make(std::uint64_t phase) {
  phase_ = phase;
  std::set<std::string> from_src = _get_regex_groups(src);
  std::set<std::string> from_dest = _get_regex_groups(dest);
  // Holds the variables that src binds and dest does not mention. With src
  // [vrf][(?P<vrf>.*)][state] and dest info[state] it holds vrf, and the walk raises InvalidDest
  // as soon as two VRFs have a state.
  monitor_groups.clear();
  std::set_difference(from_src.begin(), from_src.end(), from_dest.begin(), from_dest.end(),
                      std::inserter(monitor_groups, monitor_groups.end()));
  Value walked = _parse_single_src(output, src);
  // The first destination key names the attribute on the parent; the rest become levels of the
  // dict below it.
  KeyQueue rest = dest;
  if (rest.empty()) throw dyn::IndexError("pop from an empty deque");
  std::string name = rest.front();
  rest.pop_front();
  commit_result(name, _build_dest(rest, walked));
}

void Leaf::commit_result(const std::string& name, const Value& result) {
  Value feature = parent();
  Value current;
  // A first result is stored as it is, dict or not. A later result for the same attribute has to
  // be merged, so from then on both sides must be dicts.
  try {
    current = dyn::getattr(feature, name);
  } catch (const dyn::Exception&) {
    dyn::setattr(feature, name, result);
    append_key(keys_, name);
    return;
  }
  if (!current.as<dyn::Dict>())
    throw dyn::ValueError("'" + dyn::str(current) +
                          "' cannot be merged as it is not a dictionary but of type '" + type_text(current) +
                          "'.");
  if (!result.as<dyn::Dict>())
    throw dyn::ValueError("'" + dyn::str(result) +
                          "' cannot be merged as it is not a dictionary but of type '" + type_text(result) +
                          "'.");
  try {
    // Checked whole before anything changes, so a failed merge leaves the attribute as it was.
    check_mergeable(current, result);
    Value merged = merge_in_phase(current, result, phase_);
    dyn::setattr(feature, name, merged);
    append_key(keys_, name);
  } catch (const dyn::Exception& e) {
    // Merge errors, conflicts included, leave as a ValueError with the cause attached, the kind
    // that a learning run turns into a leaf-creation failure.
    dyn::raise_from(dyn::ValueError("Cannot set " + name + " to the object"), e);
  }
}

Value Leaf::_parse_single_src(const Value& start, const KeyQueue& keys, Value option) {
  // Walks literal keys here and hands the remaining keys to _parse_multi_src at the first pattern.
  // The result is thus the value found when the path has no pattern, and an AttributesOptions when
  // it has one.
  Value level = start;
  KeyQueue remaining = keys;
  for (const auto& item : keys) {
    remaining.pop_front();
    if (starts(item, "(")) return _parse_multi_src(item, level, remaining, std::move(option));
    if (starts(item, "{")) {
      if (item.find("self.") == std::string::npos)
        throw dyn::TypeError("Attribute substitution is only possible for 'self' object, not for '" + item +
                             "' object");
      std::string filled = fill_from_parent(item);
      try {
        level = dyn::getitem(level, Value(filled));
      } catch (const dyn::Exception&) {
        throw dyn::KeyError(Value(filled + " is not a valid key for " + dyn::str(level)));
      }
      continue;
    }
    // When a lookup fails, level still holds the last value reached, so the message shows where
    // the path broke off.
    try {
      level = dyn::getitem(level, Value(item));
    } catch (const dyn::Exception&) {
      throw dyn::NameError("Cannot find '" + item + "' in '" + dyn::str(level) + "'");
    }
  }
  return level;
}

Value Leaf::_parse_multi_src(const std::string& item, const Value& level, const KeyQueue& rest,
                             Value option) {
  auto pattern = compile_or<dyn::Exception>(item, item + " is not a valid regex expression");
  std::string var = first_group(*pattern);
  if (option.is_none()) option = Value(std::make_shared<AttributesOptions>());
  auto* branches = option.as<AttributesOptions>();
  if (!branches)
    throw dyn::TypeError("'option' must be an 'AttributesOptions', not '" + dyn::type_name(option) + "'");
  auto* entries = level.as<dyn::Dict>();
  if (!entries) {
    // A level that is no dict ends the fan-out here: one branch, marked for removal.
    Value below = _parse_single_src(level, rest);
    // For the value up under the pattern (?P<state>.*), the branch binds state to up, and
    // _build_dest can then store up as the value and not as a key.
    branches->create_branch(var, below);
    branches->items.back()->output = Value(std::string(kRemoved));
    return option;
  }
  std::vector<std::string> runs = brace_runs(item);
  std::size_t direct = 0;
  for (const Value& key : entries->keys()) {
    Value bound;
    // A pattern with exactly one {name} run takes its binding from that function, called with the
    // key; a result of None skips the key. Otherwise the key is bound to itself when the pattern
    // matches its start.
    if (runs.size() == 1) {
      const Value* fn = callables->find(Value(runs[0]));
      if (!fn) throw dyn::ValueError("'" + runs[0] + "' is not defined in 'callables' dictionary");
      bound = dyn::call(*fn, {key});
    } else if (matches_start(*pattern, key)) {
      bound = key;
    }
    if (bound.is_none()) continue;
    Value below;
    try {
      below = _parse_single_src(entries->getitem(key), rest);
    } catch (const dyn::ValueError&) {
      // A ValueError points to the rule, such as a function absent from callables, so it is not
      // treated as a key without data.
      throw;
    } catch (const dyn::Exception&) {
      continue;  // a key whose deeper walk finds nothing gives no branch
    }
    // Deeper branches are taken over with this level's variable in front, so variables and key run
    // from the outermost level inwards. For {red: {10: up}} under the patterns vrf and id, the
    // branch holds the variables vrf, id, the keys red, 10 and the output up.
    if (auto* deeper = below.as<AttributesOptions>()) {
      for (auto& branch : deeper->items) {
        branch->variables.insert(branch->variables.begin(), var);
        branch->key.insert(branch->key.begin(), bound);
        branches->items.push_back(branch);
      }
      continue;
    }
    branches->create_branch(var, bound);
    branches->items.back()->output = below;
    ++direct;
  }
  // direct counts the branches that end at this level, not those taken over from deeper ones. A
  // single branch is allowed without the variable in dest, since there is nothing to tell apart.
  if (monitor_groups.contains(var) && direct > 1)
    throw InvalidDest("'" + var +
                      "' was not provided in 'dest' but was provided in 'src'. This is only valid if '" +
                      var + "' only returned one branch of value, but it has " +
                      std::to_string(branches->items.size()) + " branches");
  return option;
}

// The pointer leads into key, so it holds only until that vector changes. Null means that src
// bound no such variable.
const Value* AttributeOption::bound(std::string_view var) const {
  for (std::size_t i = 0; i < variables.size(); ++i)
    if (variables[i] == var) return &key[i];
  return nullptr;
}

namespace {

// Drops the branches whose value bound to a destination pattern's variable the pattern refuses.
void filter_branches(AttributesOptions& options, const KeyQueue& dest, const dyn::Dict& callables) {
  // The patterns are applied in turn, each to what the one before kept, so a branch has to pass
  // them all. The order of the branches stays.
  for (const auto& item : dest) {
    if (!starts(item, "(?")) continue;
    auto pattern = compile_or<dyn::ValueError>(item, "'" + item + "' is not a valid regex expression");
    std::string var = first_group(*pattern);
    std::vector<std::string> runs = brace_runs(item);
    std::vector<dyn::Ref<AttributeOption>> kept;
    for (auto& branch : options.items) {
      const Value* bound = branch->bound(var);
      if (!bound) {
        auto names = dyn::List::make();
        for (const auto& v : branch->variables) names->append(Value(v));
        throw dyn::ValueError("'" + var + "' is not in the possible group of choice: '" +
                              dyn::repr(Value(names)) + "'");
      }
      bool passes;
      if (runs.size() == 1) {
        if (!callables.find(Value(runs[0])))
          throw dyn::ValueError("'" + runs[0] + "' is not defined in 'callables' dictionary");
        // The function was already applied during the walk, so the bound value is its result and
        // the pattern text with its braces is not matched against it.
        passes = !bound->is_none();
      } else {
        passes = matches_start(*pattern, *bound);
      }
      if (passes) kept.push_back(branch);
    }
    options.items = std::move(kept);
  }
}

}  // namespace

Value Leaf::_build_dest(const KeyQueue& dest_keys, const Value& walked) {
  auto* options = walked.as<AttributesOptions>();
  // One path under construction per branch still taken, with the value it leads to.
  std::vector<std::vector<Value>> paths;
  std::vector<Value> values;
  // A walk without patterns counts as one path with one value. After filtering, paths, values and
  // branches share their index, which the loops below rely on.
  if (!options) {
    paths.emplace_back();
    values.push_back(walked);
  } else {
    // No branch at all is an error, while branches that exist and are then all filtered out give
    // an empty dict further down.
    if (options->items.empty()) throw dyn::Exception("No matching output for '" + keys_text(dest_keys) + "'");
    filter_branches(*options, dest_keys, *callables);
    for (auto& branch : options->items) {
      paths.emplace_back();
      values.push_back(branch->output);
    }
  }
  if (dest_keys.empty()) {
    if (options && options->items.size() > 1)
      throw InvalidDest("The output contains more than 1 branch, but no regex was provided in the dest");
    return call_action(values.at(0));
  }

  // Each branch's path and the value its action gives, in branch order.
  std::vector<std::pair<std::vector<Value>, Value>> placed;
  auto finish = [&](std::vector<Value>& path, const Value& value) {
    placed.emplace_back(std::move(path), call_action(value));
  };
  // Each round adds one key to every path. For the keys vrf, (?P<vrf>.*), state and the branches
  // default with up and red with down, the paths end as vrf, default, state and vrf, red, state.
  for (std::size_t p = 0; p < dest_keys.size(); ++p) {
    const std::string& item = dest_keys[p];
    bool last = p + 1 == dest_keys.size();
    if (starts(item, "(?")) {
      auto pattern = compile_or<dyn::Exception>(item, "'" + item + "' is not a valid regex expression");
      std::string var = first_group(*pattern);
      if (!options) throw dyn::ValueError("'" + var + "' is not in the possible group of choice: '[]'");
      for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto& branch = *options->items[i];
        // filter_branches has already thrown for a branch without this variable, so the pointer is
        // not null here.
        Value bound = *branch.bound(var);
        bool removed = branch.output.is_str() && branch.output.as_str() == kRemoved;
        if (last && removed) {
          finish(paths[i], bound);  // the pattern key adds no level
          continue;
        }
        paths[i].push_back(bound);
        if (last) finish(paths[i], branch.output);
      }
      continue;
    }
    Value key(starts(item, "{") ? fill_from_parent(item) : item);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      paths[i].push_back(key);
      if (last) finish(paths[i], values[i]);
    }
  }

  // One tree, as if each branch gave a tree of its own path and the later branches' trees were
  // merged into one another in turn: the last branch's keys come first, an earlier branch adds
  // what is missing, and two different values at one place are the merge's error. (Merging the
  // growing result into each branch's tree instead gives the same dict but costs time quadratic in
  // the branches: about 45 minutes for 100,000 routes.)
  if (placed.empty()) return Value(dyn::Dict::make());
  // In the example above, red is placed first and default after it, both below the one level vrf.
  auto root = new_level();
  for (auto branch = placed.rbegin(); branch != placed.rend(); ++branch)
    place(*root, branch->first, branch->second);
  return Value(root);
}

namespace {

// A copy of a learned value that shares no container with the output it came from; the value
// itself when it cannot be copied.
Value own_copy(const Value& v) {
  if (!v.is_object()) return v;
  try {
    return dyn::deepcopy(v);
  } catch (const dyn::Exception&) {
    return v;
  }
}

// Goes down through CmdDict levels and stops at other values, so a plain dict and what lies below
// it stay unmarked.
void stamp(const Value& level, std::uint64_t phase) {
  auto* made = level.as<CmdDict>();
  if (!made) return;
  made->phase = phase;
  for (auto [key, value] : made->items()) stamp(value, phase);
}

}  // namespace

dyn::Ref<CmdDict> Leaf::new_level() const {
  auto level = CmdDict::make();
  level->phase = phase_;
  return level;
}

void Leaf::place(CmdDict& root, const std::vector<Value>& path, const Value& value) const {
  if (path.empty()) return;
  CmdDict* level = &root;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    // One call looks up and inserts, so an existing level is reused and a new slot is filled at
    // once. A slot with anything but a CmdDict is a conflict, as the path cannot continue through
    // it.
    auto [slot, added] = level->insert(path[i], Value());
    if (added) *slot = Value(new_level());
    auto* next = slot->as<CmdDict>();
    if (!next) merge_conflict(path[i], *slot);
    level = next;
  }
  const Value& key = path.back();
  if (value.as<dyn::Dict>()) {
    // The copy comes before the stamp and the merge, so that both work on the rule's own tree.
    Value tree = own_copy(Value(keep_going(value, cmd)));
    stamp(tree, phase_);
    Value* slot = level->find(key);
    if (!slot)
      level->set(key, std::move(tree));
    else if (slot->as<dyn::Dict>())
      _merge_dict(*slot, tree);
    else
      merge_conflict(key, *slot);
    return;
  }
  auto [slot, added] = level->insert(key, Value());
  if (!added) {
    // Two branches may put the same value at one place, such as up twice; up and down together are
    // a conflict.
    if (!(*slot == value)) merge_conflict(key, *slot);
    return;
  }
  *slot = own_copy(value);
  // Notes the command that gave the value under the same key; an equal value that comes later
  // returns above and leaves the note alone.
  level->leaf_dict->set(key, cmd);
}

}  // namespace zavik::ops::base
