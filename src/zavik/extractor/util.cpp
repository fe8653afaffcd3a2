/*
 * Merges one dict into another in place, for C++ callers and for the runtime function of the same
 * name. The value overload checks that both arguments are dicts and the dict overload starts the
 * recursive merge with an empty list of pairs under way.
 */
#include "zavik/extractor/util.hpp"

#include <utility>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"

namespace zavik::extractor {

using dyn::Value;

namespace {

using Pair = std::pair<const dyn::Dict*, const dyn::Dict*>;

// With a = {x: {p: 1}} and b = {x: {p: 2, q: 3}}, a ends as {x: {p: 2, q: 3}}, or as {x: {p: 1, q:
// 3}} when ignore_update is true.
void merge_into(dyn::Dict& a, dyn::Dict& b, bool ignore_update, std::vector<Pair>& under_way) {
  if (&a == &b) return;
  for (const Pair& p : under_way)
    if (p.first == &a && p.second == &b) return;
  under_way.emplace_back(&a, &b);
  // A snapshot of b's entries: merging a nested pair may write into b when b sits inside a.
  std::vector<std::pair<Value, Value>> entries;
  entries.reserve(b.size());
  for (auto [key, value] : b.items()) entries.emplace_back(key, value);
  for (auto& [key, value] : entries) {
    if (!a.contains(key)) {
      a.setitem(key, std::move(value));
      continue;
    }
    Value mine = a.getitem(key);
    auto* mine_dict = mine.as<dyn::Dict>();
    auto* theirs_dict = value.as<dyn::Dict>();
    if (mine_dict && theirs_dict)
      merge_into(*mine_dict, *theirs_dict, ignore_update, under_way);
    else if (!ignore_update)
      a.setitem(key, std::move(value));
  }
  // The list holds just the pairs on the current descent, so a pair met again later under another
  // key is merged again.
  under_way.pop_back();
}

dyn::Dict& dict_argument(const Value& v) {
  auto* d = v.as<dyn::Dict>();
  if (!d) throw dyn::TypeError("merge_dict() arguments must be dicts, not '" + dyn::type_name(v) + "'");
  return *d;
}

}  // namespace

dyn::Dict& merge_dict(dyn::Dict& a, dyn::Dict& b, bool ignore_update) {
  std::vector<Pair> under_way;
  merge_into(a, b, ignore_update, under_way);
  return a;
}

Value merge_dict(const Value& a, const Value& b, bool ignore_update) {
  merge_dict(dict_argument(a), dict_argument(b), ignore_update);
  return a;
}

void init_util_module(dyn::Module& m) {
  auto f =
      dyn::Function::make("merge_dict", {{"a"}, {"b"}, {"ignore_update", Value(false)}},
                          [](dyn::Args& args) { return merge_dict(args[0], args[1], dyn::truthy(args[2])); });
  f->set_module(m.name());
  m.set("merge_dict", Value(f));
}

}  // namespace zavik::extractor
