// The dictionary utilities of the learning engine: argument combinations and learned trees.
#include "dyn/codec.hpp"
#include "dyn/copy.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "zavik/ops/base/maker.hpp"

namespace zavik::ops::base {

using dyn::Value;

namespace {

// Expands command arguments into their combinations, and builds, copies and merges the nested
// dicts that hold learned values together with the command behind a leaf. Trees come from
// `keep_going` and `_list_to_dict`; they are then joined in one of two ways. `_merge_dict` changes
// its first dict directly, while `merge_in_phase` relies on `check_mergeable` having passed for
// the same pair and copies the levels that do not carry the current phase. Copies start with phase
// 0, so a later merge treats them as belonging to someone else.
constexpr const char* kModule = "zavik.ops.base.maker";

// The alternatives one argument value lists.
std::vector<Value> alternatives(const Value& v) {
  // Texts are handled before the general case, so "a,b" gives "a" and "b" instead of being
  // iterated as a text. The parts are kept as split, with no trimming here.
  if (v.is_str()) {
    std::vector<Value> out;
    for (std::string_view part : dyn::unicode::split(v.as_str(), ',')) out.emplace_back(part);
    return out;
  }
  if (v.is_int() || v.is_bool()) return {v};
  if (v.is_none()) return {Value("")};
  return dyn::iterate(v);
}

}  // namespace

dyn::Class* CmdDict::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("CmdDict", kModule, {dyn::Dict::class_object()},
                                  [] { return std::make_shared<CmdDict>(); });
    // Filled as a dict is: a mapping or pairs, then keyword entries; the record starts empty.
    k->set_member("__init__", Value(dyn::Function::raw("__init__", [](dyn::Args& a, dyn::Kwargs& kw) {
                    auto* self = dyn::self_as<CmdDict>(a.at(0));
                    // `a[0]` is the object itself, so a size of 2 means one positional argument.
                    if (a.size() > 2) throw dyn::TypeError("dict expected at most 1 argument, got 2");
                    if (a.size() == 2) {
                      if (auto* from = a[1].as<dyn::Dict>()) {
                        for (const Value& key : from->keys()) self->setitem(key, from->getitem(key));
                      } else {
                        for (const Value& pair : dyn::iterate(a[1])) {
                          auto kv = dyn::iterate(pair);
                          // Pairs are stored as they are read, so those before a malformed one are
                          // already in the dict when this raises.
                          if (kv.size() != 2)
                            throw dyn::ValueError("dictionary update sequence element has wrong length");
                          self->setitem(kv[0], kv[1]);
                        }
                      }
                    }
                    // Keywords come last and win over the positional argument: `CmdDict({"a": 1},
                    // a=2)` holds 2 under "a".
                    for (const auto& [name, value] : kw) self->setitem(Value(name), value);
                    return Value();
                  })));
    k->set_member("leaf_dict", Value(dyn::Property::make([](const Value& s) {
                    return Value(dyn::self_as<CmdDict>(s)->leaf_dict);
                  })));
    // Learned trees travel between processes and into snapshot files as their entries; which
    // command produced a leaf (`leaf_dict`) belongs to the learning and stays behind.
    dyn::codec::register_dict_class(k);
    return k;
  }();
  return c;
}

// The record is copied too, so that a command noted later in the copy does not appear in the
// original. Nested values stay shared.
Value CmdDict::copy_shallow() {
  auto out = CmdDict::make();
  for (auto [k, v] : items()) out->set(k, v);
  out->leaf_dict = leaf_dict->copy();
  return Value(out);
}

Value CmdDict::copy_deep(dyn::CopyMemo& memo) {
  auto out = CmdDict::make();
  // The copy is remembered before its entries are copied, so a tree that refers back to this level
  // finds the copy instead of recursing without end.
  memo.remember(this, Value(out));
  for (auto [k, v] : items()) out->set(dyn::deepcopy(k, memo), dyn::deepcopy(v, memo));
  out->leaf_dict = dyn::deepcopy(Value(leaf_dict), memo).ref<dyn::Dict>();
  return Value(out);
}

// `dicts` is taken by value because the coroutine runs after the call has returned; a reference
// could be dangling by then.
dyn::Generator<Value> _product_dict(Value dicts) {
  // Read and copied at the first request, as the caller may still change the dict until then.
  dyn::Ref<dyn::Dict> copy = dyn::copy(dicts).ref<dyn::Dict>();
  if (!copy) throw dyn::TypeError("'" + dyn::type_name(dicts) + "' object is not a mapping");
  std::vector<Value> names;
  std::vector<std::vector<Value>> choices;
  for (auto [name, value] : copy->items()) {
    names.push_back(name);
    choices.push_back(alternatives(value));
  }
  // One argument without alternatives, such as an empty list, leaves no combination at all. An
  // empty dict is different: it has no choices to check and yields one empty combination.
  for (const auto& c : choices)
    if (c.empty()) co_return;
  // An odometer over the choices: the last argument turns fastest.
  std::vector<std::size_t> at(names.size(), 0);
  while (true) {
    // A new dict per combination lets the caller keep or change one without touching the next.
    auto combination = dyn::Dict::make();
    for (std::size_t i = 0; i < names.size(); ++i) combination->set(names[i], choices[i][at[i]]);
    co_yield Value(combination);
    // Turns the last position and carries to the left when it wraps. With {"vrf": "a,b", "af":
    // "x,y"}, `at` goes 0,0 then 0,1 then 1,0 then 1,1; the next carry runs off the front, leaves
    // `i` at 0 and ends the generator.
    std::size_t i = names.size();
    while (i > 0 && ++at[i - 1] == choices[i - 1].size()) at[--i] = 0;
    if (i == 0) co_return;
  }
}

dyn::Ref<CmdDict> keep_going(const Value& output, const Value& cmd) {
  auto out = CmdDict::make();
  auto* from = output.as<dyn::Dict>();
  if (!from) throw dyn::TypeError("'" + dyn::type_name(output) + "' object is not a mapping");
  for (const Value& key : from->keys()) out->set(key, from->getitem(key));
  // Replaces nested dicts in `out` only, by trees of their own. For {"a": {"b": 1}, "c": [2]} the
  // top level records "c" and the level under "a" records "b"; "a" itself gets no record.
  for (auto [key, value] : out->items()) {
    if (value.as<dyn::Dict>())
      value = Value(keep_going(value, cmd));
    else
      out->leaf_dict->set(key, cmd);
  }
  return out;
}

dyn::Ref<CmdDict> _list_to_dict(const std::vector<std::vector<Value>>& path, const Value& output,
                                const Value& cmd) {
  auto root = CmdDict::make();
  for (const auto& keys : path) {
    // Starting again from the root makes paths with a common beginning share their levels. `level`
    // is a borrowed pointer into the tree that `root` owns. An empty path stores nothing.
    CmdDict* level = root.get();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const Value& key = keys[i];
      if (i + 1 < keys.size()) {
        Value* next = level->find(key);
        // A path through a key where an earlier path stored a leaf replaces that leaf by a level.
        if (!next || !next->as<CmdDict>()) {
          level->set(key, Value(CmdDict::make()));
          // The key now leads to a level, so a command recorded for its former leaf must go.
          level->leaf_dict->erase(key);
          next = level->find(key);
        }
        level = next->as<CmdDict>();
        continue;
      }
      // The last key overwrites what an earlier path left there: with output 5, the paths [a, b]
      // and then [a] end as {a: 5}. The record is set or erased to match the new value.
      if (output.as<dyn::Dict>()) {
        level->set(key, Value(keep_going(output, cmd)));
        level->leaf_dict->erase(key);
      } else {
        level->set(key, output);
        level->leaf_dict->set(key, cmd);
      }
    }
  }
  return root;
}

namespace {

// The error names the type of `a` when both values are wrong. The returned pointers are borrowed,
// so the caller must keep both values alive.
std::pair<dyn::Dict*, dyn::Dict*> both_dicts(const Value& a, const Value& b) {
  auto* into = a.as<dyn::Dict>();
  auto* from = b.as<dyn::Dict>();
  if (!into || !from) throw dyn::TypeError("'" + dyn::type_name(into ? b : a) + "' object is not a mapping");
  return {into, from};
}

// Adds the key that the dict `into` lacks with its value from `from`, and its command record.
void add_entry(const Value& into, const Value& from, const Value& key, Value theirs) {
  // The record follows only between two CmdDicts, and only if the source has one; a nested dict or
  // a plain dict as source brings none.
  into.as<dyn::Dict>()->setitem(key, std::move(theirs));
  auto* from_cmd = from.as<CmdDict>();
  auto* into_cmd = into.as<CmdDict>();
  if (from_cmd && into_cmd)
    if (const Value* command = from_cmd->leaf_dict->find(key)) into_cmd->leaf_dict->set(key, *command);
}

// The test for 0 matters because unstamped levels also hold 0 and would otherwise count as made in
// the phase.
bool made_in(const Value& level, std::uint64_t phase) {
  auto* made = level.as<CmdDict>();
  return phase != 0 && made && made->phase == phase;
}

}  // namespace

void merge_conflict(const Value& key, const Value& ours) {
  throw dyn::Exception(dyn::str(key) + " cannot be merged as it already exists with type " +
                       dyn::repr(Value(dyn::type_of(ours)->self())) + ".");
}

Value _merge_dict(const Value& a, const Value& b) {
  auto [into, from] = both_dicts(a, b);
  for (const Value& key : from->keys()) {
    Value theirs = from->getitem(key);
    if (into->contains(key)) {
      Value ours = into->getitem(key);
      // Two dicts are merged in place, so the nested result needs no storing. A dict against a
      // plain value falls through to the comparison, and a difference there is a conflict.
      if (ours.as<dyn::Dict>() && theirs.as<dyn::Dict>())
        _merge_dict(ours, theirs);
      else if (!(ours == theirs))
        merge_conflict(key, ours);
      continue;
    }
    add_entry(a, b, key, std::move(theirs));
  }
  return a;
}

// Visits keys in the same order and with the same tests as `_merge_dict`, so both stop at the same
// conflict. A change to the rules of one has to be made in the other.
void check_mergeable(const Value& a, const Value& b) {
  auto [into, from] = both_dicts(a, b);
  for (const Value& key : from->keys()) {
    if (!into->contains(key)) continue;
    Value ours = into->getitem(key), theirs = from->getitem(key);
    if (ours.as<dyn::Dict>() && theirs.as<dyn::Dict>())
      check_mergeable(ours, theirs);
    else if (!(ours == theirs))
      merge_conflict(key, ours);
  }
}

Value merge_in_phase(const Value& a, const Value& b, std::uint64_t phase) {
  Value target = a;
  if (!made_in(a, phase)) {
    // The copy is shallow: nested levels stay shared until `b` reaches them. Merging {x: {r: 3}}
    // into {x: {p: 1}, y: {q: 2}} from an earlier phase copies the top and x, and leaves y shared.
    target = dyn::copy(a);
    // The stamp lets later merges of this phase change the copy directly. A plain dict has no
    // place for it and is copied again by the next merge.
    if (auto* made = target.as<CmdDict>()) made->phase = phase;
  }
  auto [into, from] = both_dicts(target, b);
  for (const Value& key : from->keys()) {
    Value theirs = from->getitem(key);
    if (!into->contains(key)) {
      add_entry(target, b, key, std::move(theirs));
      continue;
    }
    Value ours = into->getitem(key);
    if (!ours.as<dyn::Dict>() || !theirs.as<dyn::Dict>()) continue;  // equal: check_mergeable passed
    Value merged = merge_in_phase(ours, theirs, phase);
    // Stores the nested level only when the merge had to copy it; otherwise the level already in
    // `target` was changed in place.
    if (!merged.is(ours)) into->setitem(key, std::move(merged));
  }
  return target;
}

}  // namespace zavik::ops::base
