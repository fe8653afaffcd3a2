/*
 * Sets named arguments as attributes, holding `testbed` back for the caller, and writes a short
 * text form; a failing name lookup is swallowed there, so an object not yet named can still be
 * shown.
 */
#include "tolvar/topology/settings.hpp"

#include "dyn/errors.hpp"
#include "dyn/text.hpp"

namespace tolvar::topology {

dyn::Value set_settings(const dyn::Value& obj, const dyn::Kwargs& further) {
  dyn::Value testbed;
  for (const auto& [key, value] : further) {
    if (key == "testbed")
      testbed = value;
    else
      dyn::setattr(obj, key, value);
  }
  return testbed;
}

void named_repr_into(std::string& out, dyn::Object& obj) {
  out += "<" + obj.cls()->name();
  try {
    dyn::Value name = dyn::getattr(obj.self(), "name");
    out += " ";
    dyn::repr_into(out, name);
  } catch (const dyn::Exception&) {
  }
  out += " at " + dyn::address_text(&obj) + ">";
}

}  // namespace tolvar::topology
