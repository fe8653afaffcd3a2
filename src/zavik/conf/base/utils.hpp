// Utilities of the configuration base layer: the requirement class `R` and the attribute filters it
// shares with the filter engine, the query dictionary `QDict`, and the testbed's address caches.
#pragma once

#include <string>
#include <string_view>

#include "dyn/containers.hpp"

namespace zavik::conf::base {

// Attribute filters. A filter names an attribute of the object, or a path of attributes joined by a
// double underscore ("device__name": the `name` of the object's `device`), and gives a test: a
// callable, which the attribute passes when the truth of its result is true, or any other value,
// which the attribute must equal. A missing attribute anywhere on the path fails the filter; errors
// raised by a callable test propagate.
bool passes_test(const dyn::Value& value, const dyn::Value& test);
bool passes_filter(const dyn::Value& obj, std::string_view path, const dyn::Value& test);
bool passes_filters(const dyn::Value& obj, const dyn::Kwargs& filters);
// Whether `obj` meets `requirement`: an `R` directly, any other object through its `met_by`.
bool meets(const dyn::Value& requirement, const dyn::Value& obj);

// A requirement: an object meets it when it meets every nested requirement and passes every
// attribute filter. Written "R(R(type='router'), name='R1')".
class R : public dyn::Object {
  DYN_CLASS_DECL
 public:
  R() = default;
  R(dyn::Args requirements, dyn::Kwargs filters)
      : requirements_(std::move(requirements)), filters_(std::move(filters)) {}
  static dyn::Ref<R> make(dyn::Args requirements, dyn::Kwargs filters = {}) {
    return std::make_shared<R>(std::move(requirements), std::move(filters));
  }

  bool met_by(const dyn::Value& obj) const;
  const dyn::Args& requirements() const { return requirements_; }
  const dyn::Kwargs& filters() const { return filters_; }
  void repr_into(std::string& out) override;

 private:
  dyn::Args requirements_;
  dyn::Kwargs filters_;
};

// The query dictionary a device's parse returns: a dictionary holding the top-level entries of the
// one it was built from (nested values are shared, not copied).
class QDict : public dyn::Dict {
  DYN_CLASS_DECL
 public:
  // Copies the entries of `data`: a dictionary, any mapping with `keys`, or an iterable of pairs.
  void fill(const dyn::Value& data);
};

// Address caches of a testbed (address to interface), built empty.
class IPv4InterfaceCache : public dyn::Dict {
  DYN_CLASS_DECL
};

class IPv6InterfaceCache : public dyn::Dict {
  DYN_CLASS_DECL
};

class MACCache : public dyn::Dict {
  DYN_CLASS_DECL
};

}  // namespace zavik::conf::base
