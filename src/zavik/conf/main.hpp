// The entry point of the object model (module zavik.conf.main).
//
// `Zavik.init(testbed)` takes whatever a script or a command holds as its testbed (the path of a
// testbed file, a framework testbed, or a testbed dictionary), builds the object-model testbed from
// it and keeps it class-wide in `Zavik.testbed`. `Zavik` is used through the class only; its two
// operations are class-level operations that reach `_dict_to_tb` through the class they were
// called on and store the testbed on that class, so a class derived from it at run time keeps a
// testbed of its own. The C++ functions run them on `Zavik` itself.
//
// The testbed dictionary: {"devices": {name: entry, ...}} (other top-level keys are ignored). An
// entry requires "os", "ip", "protocol", "username" and "password", may give "port" and
// "enable_password", must not give "name", "credentials" or "connections", and hands every other
// key to the device as a keyword of the same name.
#pragma once

#include "dyn/object.hpp"

namespace zavik::conf {

class Zavik : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // The contexts known to the object model: cli, yang and xml. A member's text form is its value
  // alone ("yang"); `Context("xml")` gives the member of that value.
  class Context : public dyn::Object {
    DYN_CLASS_DECL
   public:
    Context(std::string name, std::string value) : name_(std::move(name)), value_(std::move(value)) {}
    static dyn::Value cli();
    static dyn::Value yang();
    static dyn::Value xml();
    // The member whose value is `value`; ValueError "'foo' is not a valid Zavik.Context" else.
    static dyn::Value of(const dyn::Value& value);

    const std::string& name() const { return name_; }
    const std::string& value() const { return value_; }

    bool has_own_attrs() const override { return false; }
    void repr_into(std::string& out) override;  // "<Context.cli: 'cli'>"
    void str_into(std::string& out) override { out += value_; }
    // Members are unique: copies are the member itself.
    dyn::Value copy_shallow() override { return self(); }
    dyn::Value copy_deep(dyn::CopyMemo&) override { return self(); }

   private:
    std::string name_, value_;
  };

  // `Zavik.init(testbed)`: the object-model testbed, now also `Zavik.testbed`.
  static dyn::Value init(const dyn::Value& testbed);
  // `Zavik._dict_to_tb(dic)`: an object-model testbed built from a testbed dictionary.
  static dyn::Value dict_to_tb(const dyn::Value& dic);
  // `Zavik.testbed`: None until the first successful `init`.
  static dyn::Value testbed();
};

}  // namespace zavik::conf
