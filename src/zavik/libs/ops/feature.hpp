// The feature library's building block: a feature class described by a table of learning rules.
//
// Each feature of an operating-system token is one class, `learn` declaring the table's rules on
// the feature object's engine (each rule runs on `connections` when the object was given one, else
// on its device) and running one final learning. Learning again starts afresh: the engine forgets
// the previous rules, outputs and learned attributes first.
//
// Package scheme: the feature `ospf` of the token `frr` is the class `Ospf` of the module
// zavik.libs.ops.ospf.frr.ospf; zavik.libs.ops.ospf is the feature's package and
// zavik.libs.ops.ospf.frr its token package.
#pragma once

#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "zavik/libs/leading_text.hpp"

namespace dyn {
class Class;
}

namespace zavik::libs::ops {

// One learning rule: the show command, the source and destination key paths, and the command's
// arguments (a text value may list alternatives separated by commas).
struct Rule {
  std::string cmd, src, dest;
  std::vector<std::pair<std::string, std::string>> args = {};
};

struct FeatureDef {
  LeadingText feature;     // "ospf": the feature's name, also its package's
  std::string token;       // "frr"
  std::string class_name;  // "Ospf"
  std::string doc;
  std::vector<Rule> rules;
  std::vector<std::string> exclude = {};  // keys that change between two learnings
  // Where the definition begins in the library's sources (the library index links to it).
  std::source_location where = feature.at;

  // "zavik.libs.ops.ospf.frr.ospf"
  std::string module() const;
};

// One rule per field of one command: the field `from` under `src_at` in the output learned as `to`
// under `dest_at` on the feature.
void add_fields(std::vector<Rule>& rules, const char* cmd, const std::string& src_at,
                const std::string& dest_at, const std::vector<std::pair<const char*, const char*>>& names);

// The feature class of `def`, derived from the feature base. Made once per definition: the
// definition must outlive the process's use of the class (the tables are static).
dyn::Class* make_feature_class(const FeatureDef& def);

}  // namespace zavik::libs::ops
