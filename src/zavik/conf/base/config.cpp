/*
 * Defines the class object of the configuration text and derives its lines and quoted form from
 * the stored string at each call, caching neither.
 */
#include "zavik/conf/base/config.hpp"

#include "dyn/text.hpp"
#include "dyn/unicode.hpp"

namespace zavik::conf::base {

dyn::Class* CliConfig::class_object() {
  static dyn::Class* c =
      dyn::Class::builtin("CliConfig", "zavik.conf.base.config", {dyn::Object::class_object()});
  return c;
}

std::vector<std::string> CliConfig::lines() const {
  return dyn::unicode::splitlines(text_);
}

void CliConfig::repr_into(std::string& out) {
  out += "<" + cls()->name() + ": ";
  dyn::repr_text_into(out, text_);
  out += ">";
}

}  // namespace zavik::conf::base
