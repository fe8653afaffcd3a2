// Secret text (passwords, keys, community strings). Its text form is the real text, so that a
// configuration line or a login still receives it; its representation is always the mask, so that
// debug lines, error texts and the representations of the objects holding it never show it.
#pragma once

#include <string>
#include <string_view>

#include "dyn/object.hpp"

namespace dyn {

// What every representation of a secret shows.
inline constexpr std::string_view kSecretMask = "******";

class Secret : public Object {
  DYN_CLASS_DECL
 public:
  explicit Secret(std::string text) : text_(std::move(text)) {}
  static Ref<Secret> make(std::string text) { return std::make_shared<Secret>(std::move(text)); }

  // The real text. Call sites that need it say so by name.
  const std::string& reveal() const { return text_; }

  bool has_own_attrs() const override { return false; }
  void repr_into(std::string& out) override { out += kSecretMask; }
  void str_into(std::string& out) override { out += text_; }
  // An empty secret tests false, as an empty text does.
  bool truthy() override { return !text_.empty(); }
  // Equal to another secret with the same text; never equal to a plain text.
  bool equals(const Value& other) override;
  std::size_t hash_value() override;
  // Immutable: copies are the secret itself.
  Value copy_shallow() override { return self(); }
  Value copy_deep(CopyMemo&) override { return self(); }

 private:
  std::string text_;
};

// A secret text as a value.
inline Value secret(std::string text) {
  return Value(Secret::make(std::move(text)));
}

}  // namespace dyn
