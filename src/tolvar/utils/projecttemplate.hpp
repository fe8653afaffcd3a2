// The project-template renderer: makes a new project from a template directory shipped with the
// installation.
//
// A template is a directory holding
//   template.json  a JSON object: the template's values and their defaults, in order; a default
//                  may use the values before it ("{{ name }}_parser");
//   one directory  the project itself, named with a field ("{{ name }}"): the names below it and
//                  the contents of its files may hold fields too.
// Anything else beside them is ignored. Nothing in a template is ever run: there are no hooks.
//
// A field is "{{ key }}", or "{{ key | filter }}" with any number of filters applied left to right
// ("{{ key | words | cpp_string }}"), with blanks optional. Filters: `identifier` (every character
// that is not an ASCII letter, digit or underscore becomes "_", and a leading digit gets "_" before
// it), `lower`, `upper`, `words` ("_", "-" and "." become blanks), `cpp_string` (escaped for the
// inside of a C++ string literal: quotes, backslashes, line breaks, other control characters and
// bytes past ASCII become escapes). Braces that do not form a field ("{{1, 2}}" in C++ code) stay as
// they are; a field naming an unknown value or filter raises KeyError.
//
// A template puts a value into generated code only through `identifier`, or through `cpp_string`
// between double quotes (in a string literal or a one-line comment): the values come from the
// command line, and nothing in them may change what the generated code does.
//
// Every rendered path component must be a plain name: an empty one, ".", "..", one holding "/" or
// NUL, or an absolute path raises ValueError, so that no value can make the renderer write outside
// the new project's directory.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvar::utils::projecttemplate {

// Values in order: key, value.
using Context = std::vector<std::pair<std::string, std::string>>;

// The name of the defaults file in a template directory.
inline constexpr const char* kDefaultsFile = "template.json";

// Replaces the fields of `text` with their values.
std::string render_text(std::string_view text, const Context& values);

// Raises ValueError unless `component`, a rendered file or directory name made from `source`, is a
// plain name.
void check_path_component(std::string_view component, std::string_view source);

// Renders the template at `template_dir` into `output_dir` and returns the new project's
// directory. The values are the template's defaults, with `extra_context` replacing or adding
// entries. Without `no_input`, each default is first offered on standard output ("key [value]: ")
// and an answer read from standard input replaces it (an empty answer keeps it).
//
// The project is written completely or not at all: into a temporary directory beside its place,
// renamed once every file is written. FileExistsError when the place is taken; FileNotFoundError
// when the template or its defaults file is missing; ValueError for a template that is not one.
std::filesystem::path render(const std::filesystem::path& template_dir, bool no_input,
                             const Context& extra_context, const std::filesystem::path& output_dir = ".");

}  // namespace tolvar::utils::projecttemplate
