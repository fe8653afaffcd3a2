// Configuration text as a nested dictionary (module zavik.utils.config): one key per configuration
// line, the lines indented under a line nested under it.
#pragma once

#include <string>
#include <string_view>

#include "dyn/object.hpp"

namespace dyn {
class Module;
}

namespace zavik::utils {

// The tree of a configuration text. A line's key is the line without its indentation and trailing
// blanks; its value is the dict of the lines indented deeper beneath it (empty for a leaf). Blank
// lines, comment lines ("!" or "#" first) and the lines that only frame the text ("end", "exit" and
// the "exit-..." block ends, "Building configuration...", "Current configuration ...") are left
// out. A key met twice at one
// level keeps its first place and gathers the children of both.
dyn::Value config_tree(std::string_view text);

// `Config(text)`: keeps the text; `tree()` builds `config`, the tree above, and returns it.
class Config : public dyn::Object {
  DYN_CLASS_DECL
};

void init_config_module(dyn::Module& m);

}  // namespace zavik::utils
