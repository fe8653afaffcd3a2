// The feature library's modules in the process's module catalog.
#pragma once

#include <string>
#include <vector>

#include "zavik/libs/ops/feature.hpp"

namespace zavik::libs::ops {

// Every feature of every token, the router family first.
std::vector<const FeatureDef*> all_features();
// The feature names, sorted, each once.
std::vector<std::string> feature_names();

// Makes the class of every feature of the library (each once per process), so that snapshots of
// any of them can be decoded here.
void load_feature_classes();

// Registers the package zavik.libs.ops, whose directory is the generated package directory (one
// sub-directory per feature), one package per feature (zavik.libs.ops.ospf), one token package per
// feature and token (zavik.libs.ops.ospf.frr) and the module of each feature class
// (zavik.libs.ops.ospf.frr.ospf, class Ospf).
void register_modules();

}  // namespace zavik::libs::ops
