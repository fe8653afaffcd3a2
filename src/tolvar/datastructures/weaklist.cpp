/*
 * Keeps a sequence of weak pointers and hides the expired ones from its callers. Every read skips
 * dead entries, while only append and remove change the stored vector, and only append purges it.
 * Members are compared by address, and the script-facing methods forward to the C++ ones.
 */
#include "tolvar/datastructures/weaklist.hpp"

#include <algorithm>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/generator.hpp"
#include "dyn/text.hpp"

namespace tolvar::datastructures {

using dyn::Value;

dyn::Class* WeakList::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("WeakList", "tolvar.datastructures", {dyn::Object::class_object()},
                                  [] { return std::make_shared<WeakList>(); });
    auto self = [](dyn::Args& a) { return dyn::self_as<WeakList>(a[0]); };
    k->def("append", {{"self"}, {"item"}}, [self](dyn::Args& a) {
      self(a)->append(a[1]);
      return Value();
    });
    k->def("remove", {{"self"}, {"item"}}, [self](dyn::Args& a) {
      self(a)->remove(a[1]);
      return Value();
    });
    k->def("__contains__", {{"self"}, {"item"}},
           [self](dyn::Args& a) { return Value(self(a)->contains(a[1])); });
    k->def("__len__", {{"self"}},
           [self](dyn::Args& a) { return Value(static_cast<dyn::Int>(self(a)->size())); });
    k->def("__iter__", {{"self"}}, [self](dyn::Args& a) {
      // The iterator walks a snapshot of strong references: changes to the list during a loop do
      // not disturb it, and the members stay alive until the iterator is freed.
      auto items = std::make_shared<std::vector<Value>>(self(a)->values());
      return Value(dyn::Iterator::from([items, pos = std::size_t{0}]() mutable -> std::optional<Value> {
        if (pos == items->size()) return std::nullopt;
        return (*items)[pos++];
      }));
    });
    return k;
  }();
  return c;
}

void WeakList::append(const Value& item) {
  if (!item.is_object())
    throw dyn::TypeError("cannot create weak reference to '" + dyn::type_name(item) + "' object");
  // Expired entries go first, so that a list that outlives many members stays small.
  std::erase_if(items_, [](const auto& w) { return w.expired(); });
  // Duplicates are not checked for: an object appended twice is held twice, and remove then takes
  // out only the first.
  items_.push_back(item.object());
}

void WeakList::remove(const Value& item) {
  auto it = std::find_if(items_.begin(), items_.end(),
                         [&](const auto& w) { return !w.expired() && w.lock().get() == item.obj(); });
  if (it == items_.end() || !item.is_object()) throw dyn::ValueError("WeakList.remove(x): x not in list");
  items_.erase(it);
}

bool WeakList::contains(const Value& item) const {
  // An expired entry locks to null, and so would match the null pointer of a value that is no
  // object.
  if (!item.is_object()) return false;
  return std::any_of(items_.begin(), items_.end(),
                     [&](const auto& w) { return w.lock().get() == item.obj(); });
}

std::vector<Value> WeakList::values() const {
  std::vector<Value> out;
  out.reserve(items_.size());
  for (const auto& w : items_)
    if (auto o = w.lock()) out.emplace_back(std::move(o));
  return out;
}

std::size_t WeakList::size() const {
  return static_cast<std::size_t>(
      std::count_if(items_.begin(), items_.end(), [](const auto& w) { return !w.expired(); }));
}

void WeakList::repr_into(std::string& out) {
  out += "WeakList(";
  dyn::repr_into(out, Value(dyn::List::make(values())));
  out += ")";
}

}  // namespace tolvar::datastructures
