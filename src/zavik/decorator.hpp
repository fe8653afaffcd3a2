// The managed attribute: a data accessor declared as a class member that keeps the value of
// attribute `x` in the object's own attributes under "_x", applies transforms and a type rule to
// every value written, can refuse writes, and shows a default while the object holds no value.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dyn/object.hpp"

namespace zavik {

class managedattribute : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // The accessor's rules, built by chaining: Options("mtu").set_default(1500).set_types({int}).
  struct Options {
    explicit Options(std::string attribute_name) : name(std::move(attribute_name)) {}
    Options& set_default(dyn::Value value) {
      default_value = std::move(value);
      return *this;
    }
    Options& set_init(dyn::Value callable) {
      init = std::move(callable);
      return *this;
    }
    Options& add_transform(dyn::Value callable) {
      transforms.push_back(std::move(callable));
      return *this;
    }
    Options& set_types(std::vector<dyn::Class*> classes) {
      types = std::move(classes);
      return *this;
    }
    Options& set_read_only(bool on = true) {
      read_only = on;
      return *this;
    }
    Options& set_doc(std::string text) {
      doc = std::move(text);
      return *this;
    }

    std::string name;
    // Shown while the object holds no value of its own; without one, such a read is an
    // AttributeError.
    std::optional<dyn::Value> default_value;
    // Called with the object on a read that finds no value of its own; the result, passed through
    // the write rules, becomes the object's value.
    dyn::Value init;
    // Callables applied in order to every value written; the last result is what is kept.
    std::vector<dyn::Value> transforms;
    // A value written (after the transforms) must be an instance of one of these; none: any value.
    // Null is accepted only when the class of None is listed.
    std::vector<dyn::Class*> types;
    bool read_only = false;
    std::string doc;
  };

  explicit managedattribute(Options options) : o_(std::move(options)) {}
  static dyn::Ref<managedattribute> make(Options options) {
    return std::make_shared<managedattribute>(std::move(options));
  }

  const std::string& name() const { return o_.name; }
  const std::string& doc() const { return o_.doc; }
  bool read_only() const { return o_.read_only; }
  const std::optional<dyn::Value>& default_value() const { return o_.default_value; }
  // Where an object keeps its value: "_" followed by the name.
  std::string storage_name() const { return "_" + o_.name; }

  // Read on the class (null instance): the accessor itself. Read on an object: its own value, else
  // the initialiser's result, else the default.
  dyn::Value accessor_get(const dyn::Value& instance, dyn::Class* owner) override;
  // Applies the transforms and the type rule and keeps the result; a read-only accessor refuses
  // with AttributeError.
  void accessor_set(const dyn::Value& instance, dyn::Value value) override;
  // Removes the object's own value so that the default shows again; AttributeError(name) when it
  // holds none, and a read-only accessor refuses.
  void accessor_delete(const dyn::Value& instance) override;
  bool is_accessor() const override { return true; }
  bool is_data_accessor() const override { return true; }

  // A new accessor with every rule of this one except the default and the initialiser, whose
  // default is the attribute's current value on `obj`; null when `obj` has no value to give.
  dyn::Ref<managedattribute> _inherit(const dyn::Value& obj);

  bool has_own_attrs() const override { return false; }
  void repr_into(std::string& out) override;

 private:
  dyn::Value checked(const dyn::Value& instance, dyn::Value value) const;
  dyn::Dict& storage(const dyn::Value& instance) const;

  Options o_;
};

}  // namespace zavik
