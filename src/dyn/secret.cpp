/*
 * Compares and hashes secrets by their text, so equal secrets hash alike; the class object is
 * built on first use.
 */
#include "dyn/secret.hpp"

#include <functional>

namespace dyn {

Class* Secret::class_object() {
  static Class* c = Class::builtin("Secret", "secret", {Object::class_object()});
  return c;
}

bool Secret::equals(const Value& other) {
  const auto* s = other.as<Secret>();
  return s && s->text_ == text_;
}

std::size_t Secret::hash_value() {
  return std::hash<std::string>{}(text_);
}

}  // namespace dyn
