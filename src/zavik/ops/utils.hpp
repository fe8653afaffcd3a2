// The feature library's lookups (module zavik.ops.utils).
#pragma once

#include <string>
#include <vector>

#include "dyn/value.hpp"

namespace dyn {
class Module;
}

namespace zavik::ops {

// The feature library (zavik.libs.ops) sits above this module: its C++ table reaches the lookups
// through this record, which the library hands over when it registers itself. Until then the
// library has no feature.
struct FeatureLibrary {
  struct Feature {
    std::string feature;     // "ospf", also its package's name
    std::string class_name;  // "Ospf", the class in each token's module
  };
  // Every feature of every token, the router family first (a feature once per token).
  std::vector<Feature> (*features)() = nullptr;
  // Makes the class of every feature (once per process), so that snapshots of any of them decode.
  void (*make_classes)() = nullptr;
};
void set_feature_library(const FeatureLibrary& library);

// Makes the classes that profile files and snapshots hold (the feature library's classes, the
// dicts of parsed output) known to the codec, as reading a profile does first: the data-only codec
// then rebuilds their objects through those classes. Idempotent.
void prepare_decoding();

// The feature class of `feature` for the device's tokens (its `os`, or the attributes its custom
// abstraction order names), found through the abstraction lookup over zavik.libs.ops. LookupError
// naming the feature, the device and its os when the library has none for them.
dyn::Value get_ops(const dyn::Value& feature, const dyn::Value& device);
// Every feature name of the library, sorted (list of texts).
dyn::Value get_ops_features();
// The keys that comparisons of the feature leave out: a copy of its class's `exclude` list, or an
// empty list when the class has none. Lookup errors as for get_ops.
dyn::Value get_ops_exclude(const dyn::Value& feature, const dyn::Value& device);

// Fills the module zavik.ops.utils.
void init_utils_module(dyn::Module& m);

}  // namespace zavik::ops
