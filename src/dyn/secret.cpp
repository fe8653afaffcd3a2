#include "dyn/secret.hpp"

#include <functional>

namespace dyn {

DYN_DEFINE_CLASS(Secret, "Secret", "secret", Object::class_object())

bool Secret::equals(const Value& other) {
  const auto* s = other.as<Secret>();
  return s && s->text_ == text_;
}

std::size_t Secret::hash_value() {
  return std::hash<std::string>{}(text_);
}

}  // namespace dyn
