// What every configuration build of the library shares: the two operations `build_config` and
// `build_unconfig`, how a built text reaches its device, and the checked configuration line.
//
// A build wraps its object and the caller's attributes selection (a text, list or mapping, or an
// AttributesHelper over the same object) in an AttributesHelper, emits the lines the selection
// allows, and hands each nested object the nested helper with `apply=False`. Without `apply` it
// returns what it built; with `apply` it sends the text to the device (nothing when the text is
// empty) and returns None.
#pragma once

#include <functional>
#include <string>

#include "dyn/object.hpp"
#include "zavik/conf/base/attributes.hpp"
#include "zavik/conf/base/cli.hpp"

namespace zavik::libs::conf {

namespace base = ::zavik::conf::base;

// "build_config" or "build_unconfig".
const char* build_op(bool unconfig);

// The lines of one object, from its helper, in configuration or unconfiguration mode.
using LineBuild = std::function<dyn::Ref<base::CliConfigBuilder>(
    const dyn::Value& self, base::AttributesHelper& attributes, bool unconfig)>;
// The device a built text is meant for.
using TargetOf = std::function<dyn::Value(const dyn::Value& self)>;

// Defines `build_config` and `build_unconfig` (self, apply=True, attributes=None) on `cls`: the text
// that `lines` builds, as a CliConfig for the device `target` names (the object's `device` by
// default).
void def_builds(dyn::Class* cls, LineBuild lines, TargetOf target = nullptr);

// The CliConfig of `lines` for `device`; with `apply`, sent to the device and None instead.
dyn::Value finish(const dyn::Value& device, const base::CliConfigBuilder& lines, const dyn::Value& apply,
                  bool unconfig);

// The build `op` of a nested object with its nested helper and `apply=False`, plus `extra`.
dyn::Value build_nested(const dyn::Value& obj, const char* op, const dyn::Value& attributes,
                        dyn::Kwargs extra = {});

// The builds of the entries of the mapping attribute `mapping` of `self` (of those keyed by `keys`
// only, unless None), each with its nested helper, by key. With `apply`, each text is sent to the
// device that `target` gives for the entry, and None is returned; a device that refuses its text
// does not keep the others from theirs, and the first refusal is raised once all were tried.
dyn::Value build_entries(const dyn::Value& self, const char* mapping, const dyn::Value& keys,
                         const dyn::Value& apply, const dyn::Value& attributes, bool unconfig,
                         const TargetOf& target);

// Sends a built text to its device through the device's `apply_config`, unless it is empty.
void apply_to(const dyn::Value& device, const dyn::Value& config);

// Appends a line (see CliConfigBuilder::append_line) after checking that it is one line: a value
// holding a line break would otherwise smuggle a command of its own into the configuration.
void add_line(base::CliConfigBuilder& lines, const std::string& line,
              const dyn::Value& unconfig_cmd = dyn::None);

}  // namespace zavik::libs::conf
