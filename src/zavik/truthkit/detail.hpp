// Helpers shared by the predicate sources: text pieces of dumps, and the members through which the
// dynamic world reads the predicates' attributes.
#pragma once

#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"

namespace zavik::truthkit::detail {

// Whether explain() shows the object by its own dump.
bool has_dump(const dyn::Value& object);
// The text form of a list of these items: "[1, 'a']".
std::string list_text(const std::vector<dyn::Value>& items);
// Pieces of text joined with nothing between them; a piece that is not a text raises the join's
// TypeError.
std::string join_pieces(const std::vector<dyn::Value>& pieces);

// A predicate of type T made bare and then initialised with `args`.
template <class T, class... A>
dyn::Ref<T> made(A&&... args) {
  auto p = std::make_shared<T>();
  p->init(std::forward<A>(args)...);
  return p;
}

// The object behind `self` in a member of T.
template <class T>
T& self(const dyn::Value& v) {
  return *dyn::self_as<T>(v);
}

// A read-only attribute of objects of type T, given by `read`.
template <class T, class Read>
void attribute(dyn::Class* k, const char* name, Read read) {
  k->set_member(
      name,
      dyn::Value(dyn::Property::make([read](const dyn::Value& s) { return dyn::Value(read(self<T>(s))); })));
}

// The class object of a predicate class: its name, its module and its one base.
dyn::Class* predicate_class(const char* name, dyn::Class* base, dyn::Class::Allocator alloc,
                            const char* doc = nullptr);
template <class T>
dyn::Class* predicate_class(const char* name, dyn::Class* base, const char* doc = nullptr) {
  return predicate_class(
      name, base, [] { return std::make_shared<T>(); }, doc);
}

}  // namespace zavik::truthkit::detail
