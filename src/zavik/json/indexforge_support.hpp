// What the index makers share beyond their frame: reading datafile mappings, growing the nested
// index, listing directories, reading a loaded module's members and definitions, and making source
// links. Internal to zavik.json.indexforge.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dyn/value.hpp"

namespace dyn {
class Dict;
class Module;
namespace logging {
class Logger;
}
}  // namespace dyn

namespace zavik::json::detail {

// The module's logger, "zavik.json.indexforge".
dyn::logging::Logger& log();

// The mapping `v`, or ValueError "{what} is not a mapping".
dyn::Dict& mapping_of(const dyn::Value& v, std::string_view what);
// The value under `key` of a mapping, or null when absent.
const dyn::Value* find_key(const dyn::Value& mapping, std::string_view key);
// The value under `key`, or KeyError(key).
dyn::Value need(const dyn::Value& mapping, std::string_view key);

// The mapping under `key` of `node`, made empty when absent; TypeError when the key holds anything
// else (an entry field named like a token).
dyn::Dict& child(dyn::Dict& node, const std::string& key);
// Whether `name` is one of `names` (exact, letter case counting).
bool listed(std::span<const std::string_view> names, std::string_view name);
// Appends `item` to the list unless it is there.
void append_once(const dyn::Value& list, const std::string& item);
// Refuses an entry key that the index keeps for one of its own lists.
void refuse_reserved(const std::string& key, std::initializer_list<std::string_view> reserved,
                     std::string_view what);

// One entry of a directory listing; `is_dir` and `is_file` follow symbolic links.
struct DirEntry {
  std::string name;
  bool is_dir = false, is_file = false, is_link = false;
};
// The entries of `dir` in the file system's own order; OSError when it cannot be listed.
std::vector<DirEntry> list_directory(const std::string& dir);
// Whether a file name names a module: module files carry no suffix (and no name begins with a dot).
bool is_module_file_name(std::string_view name);
// The path's components, split at every "/" (a leading "/" gives an empty first component).
std::vector<std::string> split_path(std::string_view path);

// The loaded module of `dotted`; a name that no registered module or package carries is a
// directory without a package of its own, which loads as nothing (false).
bool has_token_marker(const std::string& dotted);
// The first directory of a loaded package; AttributeError for a plain module.
std::string package_directory(const std::string& dotted);
// The module's members in ascending order of name.
std::vector<std::pair<std::string, dyn::Value>> members_of(dyn::Module& mod);
// The module's source file: the one its source record names, else its `__file__`.
std::string module_source_file(const dyn::Module& mod);
// The first line of the definition named `name` in `mod`; OSError when the module records none.
int first_line(const dyn::Module& mod, std::string_view name);
// A class's or function's own documentation text; None when it has none.
dyn::Value own_doc(const dyn::Value& obj);

// `link` with every field named branch in braces replaced by `branch` (the language's
// link.format(branch=branch)).
std::string fill_branch(const dyn::Value& link, const dyn::Value& branch);
// Every occurrence of `what` in `text` removed.
std::string remove_all(std::string text, std::string_view what);
// The source link of a library maker: the root record's `url` applied to the file `file` (the
// prefix VIRTUAL_ENV/pypi/{repository}/ removed) and the 1-based line `line`.
std::string library_link(const dyn::Value& root, const std::string& file, int line,
                         std::string_view repository);
// The source link of the trigger and verification index: the file only.
std::string testcase_link(const dyn::Value& root, const std::string& relative);

}  // namespace zavik::json::detail
