// Helpers shared by the source files of the module zavik.conf.base.attributes; not a public
// interface.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dyn/object.hpp"

namespace zavik::conf::base::detail {

inline constexpr const char* kModule = "zavik.conf.base.attributes";

// Names beginning with "_" and the name "parent" are never taken from a parent.
bool never_inherited(std::string_view name);

// The get operation of an accessor; TypeError when `accessor` is none.
dyn::Value accessor_get(const dyn::Value& accessor, const dyn::Value& instance, dyn::Class* owner);
// The data accessor `accessor`; TypeError when it is none.
dyn::Object* data_accessor(const dyn::Value& accessor);
// A class member as an instance sees it: accessors through their get operation.
dyn::Value bound_member(const dyn::Value& member, const dyn::Value& instance, dyn::Class* owner);
// Whether `name` found along the resolution order of `cls` is the very member that `owner` defines,
// so that the C++ operation may be called directly.
bool is_builtin_member(dyn::Class* cls, std::string_view name, const dyn::Class* owner);
// The first `limit` characters of a name.
std::string truncated_name(const std::string& name, std::size_t limit);

// A function of this module, to be installed as a class member.
dyn::Value make_method(std::string name, std::string qualname, std::vector<dyn::Param> params,
                       dyn::Function::Body body);

}  // namespace zavik::conf::base::detail
