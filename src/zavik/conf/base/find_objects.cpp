// The filter engine behind every query of the object model (`_find_objects`).
#include <algorithm>
#include <functional>
#include <optional>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/generator.hpp"
#include "zavik/conf/base/base.hpp"
#include "zavik/conf/base/utils.hpp"

namespace zavik::conf::base {

namespace {

// The language's isinstance: a class, or a tuple of classes (nested tuples included).
bool instance_of(const dyn::Value& obj, const dyn::Value& cls) {
  if (auto* c = cls.as<dyn::Class>()) return dyn::isinstance(obj, c);
  if (auto* t = cls.as<dyn::Tuple>())
    return std::any_of(t->items().begin(), t->items().end(),
                       [&](const dyn::Value& item) { return instance_of(obj, item); });
  throw dyn::TypeError("isinstance() arg 2 must be a type, a tuple of types, or a union");
}

// An object without an `obj_state` is in no state.
bool in_state(const dyn::Value& obj, const dyn::Value& state) {
  dyn::Value own;
  try {
    own = dyn::getattr(obj, "obj_state");
  } catch (const dyn::AttributeError&) {
    return false;
  }
  return passes_test(own, state);
}

// Visits the candidates in iteration order until `visit` returns false. Iterators are pulled one
// item at a time, so that a lazy sequence is not run past the last result needed.
void for_each_candidate(const dyn::Value& iterable, const std::function<bool(const dyn::Value&)>& visit) {
  if (auto* it = iterable.as<dyn::Iterator>()) {
    while (auto item = it->next())
      if (!visit(*item)) return;
    return;
  }
  for (const dyn::Value& item : dyn::iterate(iterable))
    if (!visit(item)) return;
}

}  // namespace

dyn::Value find_objects(const dyn::Args& requirements, const dyn::Value& iterable, const dyn::Value& count,
                        const dyn::Value& cls, const dyn::Value& obj_state, const dyn::Kwargs& filters) {
  auto found = dyn::List::make();
  std::optional<dyn::Int> limit;
  if (!count.is_none()) limit = count.as_int();
  if (limit && *limit <= 0) return found;
  auto qualifies = [&](const dyn::Value& obj) {
    return (cls.is_none() || instance_of(obj, cls)) &&
           std::all_of(requirements.begin(), requirements.end(),
                       [&](const dyn::Value& r) { return meets(r, obj); }) &&
           in_state(obj, obj_state) && passes_filters(obj, filters);
  };
  for_each_candidate(iterable, [&](const dyn::Value& obj) {
    if (qualifies(obj)) found->append(obj);
    return !limit || static_cast<dyn::Int>(found->size()) < *limit;
  });
  return found;
}

}  // namespace zavik::conf::base
