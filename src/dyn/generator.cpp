/*
 * Gives the language its iterator class and wraps a C++ Generator as such an object. A `__next__`
 * call pulls one item through Iterator::next(), and an empty result becomes StopIteration.
 */
#include "dyn/generator.hpp"

#include <memory>

#include "dyn/errors.hpp"

namespace dyn {

Class* Iterator::class_object() {
  static Class* c = [] {
    Class* k = Class::builtin("iterator", "builtins", {Object::class_object()});
    k->set_member("__iter__", Function::make("__iter__", {{"self"}}, [](Args& a) { return a[0]; }));
    k->set_member("__next__", Function::make("__next__", {{"self"}}, [](Args& a) {
                    auto item = a[0].as<Iterator>()->next();
                    if (!item) throw StopIteration();
                    return std::move(*item);
                  }));
    return k;
  }();
  return c;
}

Ref<Iterator> Iterator::from(Generator<Value> gen) {
  // std::function needs a copyable target and a Generator can only be moved, so it is shared;
  // copies of the closure advance the same sequence.
  auto shared = std::make_shared<Generator<Value>>(std::move(gen));
  return from([shared] { return shared->next(); });
}

}  // namespace dyn
