/*
 * Reads datafile mappings, grows the nested index, lists directories, inspects loaded modules and
 * makes source links for the index makers. Lookups come in two strengths: find_key answers null,
 * while need and mapping_of throw, so callers use their results unchecked. child returns a
 * reference to the mapping held under its parent's key, so writing through it changes the index
 * itself. The link makers read everything through need, so a root record without a required key
 * ends in KeyError.
 */
#include "zavik/json/indexforge_support.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/files.hpp"
#include "dyn/format.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"

namespace zavik::json::detail {

namespace fs = std::filesystem;
using dyn::Value;

dyn::logging::Logger& log() {
  static dyn::Ref<dyn::logging::Logger> logger = dyn::logging::getLogger("zavik.json.indexforge");
  return *logger;
}

dyn::Dict& mapping_of(const Value& v, std::string_view what) {
  auto* d = v.as<dyn::Dict>();
  if (!d) throw dyn::ValueError(std::string(what) + " is not a mapping");
  return *d;
}

// A value that is not a mapping gives null, just like an absent key, so need reports both as
// KeyError.
const Value* find_key(const Value& mapping, std::string_view key) {
  auto* d = mapping.as<dyn::Dict>();
  return d ? d->find(Value(key)) : nullptr;
}

Value need(const Value& mapping, std::string_view key) {
  if (const Value* v = find_key(mapping, key)) return *v;
  throw dyn::KeyError(Value(key));
}

// Inserts a null placeholder first and replaces it with a new mapping only when the key was
// absent, so a value already there is left alone. For the key "tokens", which holds a list, it
// throws TypeError.
dyn::Dict& child(dyn::Dict& node, const std::string& key) {
  auto [slot, added] = node.insert(Value(key), Value());
  if (added) *slot = Value(dyn::Dict::make());
  auto* d = slot->as<dyn::Dict>();
  if (!d)
    throw dyn::TypeError("the index key " + dyn::repr_text(key) + " holds " + dyn::repr(*slot) +
                         ", not a mapping");
  return *d;
}

bool listed(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Compares with each item in turn, so items stay in the order of first arrival. `list` must hold a
// dyn::List.
void append_once(const Value& list, const std::string& item) {
  auto* l = list.as<dyn::List>();
  Value v(item);
  if (std::none_of(l->items.begin(), l->items.end(), [&](const Value& x) { return x == v; }))
    l->append(std::move(v));
}

void refuse_reserved(const std::string& key, std::initializer_list<std::string_view> reserved,
                     std::string_view what) {
  for (std::string_view r : reserved)
    if (key == r)
      throw dyn::ValueError("cannot index " + std::string(what) + " " + dyn::repr_text(key) +
                            ": the index keeps that key for its own list");
}

std::vector<DirEntry> list_directory(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) dyn::raise_os_error(ec.value(), dir);
  std::vector<DirEntry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) dyn::raise_os_error(ec.value(), dir);
    DirEntry e{it->path().filename().string()};
    // A failed type test leaves its flag false and does not end the listing. A link whose target
    // is gone comes back with is_link set and both other flags false.
    std::error_code ignored;
    e.is_dir = it->is_directory(ignored);
    e.is_file = it->is_regular_file(ignored);
    e.is_link = it->is_symlink(ignored);
    entries.push_back(std::move(e));
  }
  // A failed increment makes the iterator equal to the end iterator, so the loop stops as if the
  // listing were complete. Only this check tells a broken listing from a finished one.
  if (ec) dyn::raise_os_error(ec.value(), dir);
  return entries;
}

// "ping" and "__init__" pass; "ping.txt", ".git" and an empty name do not.
bool is_module_file_name(std::string_view name) {
  return !name.empty() && name.find('.') == std::string_view::npos;
}

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  for (std::string_view part : dyn::unicode::split(path, '/')) parts.emplace_back(part);
  return parts;
}

bool has_token_marker(const std::string& dotted) {
  // Tested before the import, so a plain directory yields false instead of reaching import_module.
  // After that only the presence of the attribute counts, not its value.
  if (!dyn::is_registered(dotted)) return false;
  return dyn::hasattr(Value(dyn::import_module(dotted)), "__abstract_token");
}

std::string package_directory(const std::string& dotted) {
  Value package(dyn::import_module(dotted));
  Value dirs = dyn::getattr(package, "__path__");
  return dyn::str(dyn::getitem(dirs, Value(0)));
}

std::vector<std::pair<std::string, Value>> members_of(dyn::Module& mod) {
  std::vector<std::pair<std::string, Value>> members;
  if (auto* attrs = mod.own_attrs())
    for (auto [key, value] : attrs->items()) members.emplace_back(key.as_str(), value);
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return members;
}

std::string module_source_file(const dyn::Module& mod) {
  return mod.source().file.empty() ? mod.file() : mod.source().file;
}

int first_line(const dyn::Module& mod, std::string_view name) {
  if (auto line = mod.source().line_of(name)) return *line;
  throw dyn::OSError("could not find the source of " + dyn::repr_text(name) + " in module " +
                     dyn::repr_text(mod.name()));
}

// An empty text of a class or function becomes None. Any other object gives its `__doc__` as it
// stands, or None when it has no such attribute.
Value own_doc(const Value& obj) {
  std::string doc;
  if (auto* c = obj.as<dyn::Class>())
    doc = c->doc();
  else if (auto* f = obj.as<dyn::Function>())
    doc = f->doc();
  else
    return dyn::getattr(obj, "__doc__", Value());
  return doc.empty() ? Value() : Value(std::move(doc));
}

// With the link "src/{branch}/" and the branch "main" the result is "src/main/".
std::string fill_branch(const Value& link, const Value& branch) {
  dyn::Kwargs fields;
  fields.set("branch", branch);
  return dyn::format_template(dyn::str(link), {}, fields);
}

std::string remove_all(std::string text, std::string_view what) {
  // An empty `what` would be found at 0 each time and erase nothing, so the loop would never end.
  if (what.empty()) return text;
  // Each search starts again at the front, so an occurrence formed by an erasure goes too: "aabb"
  // without "ab" becomes "ab", then an empty string.
  for (std::size_t at; (at = text.find(what)) != std::string::npos;) text.erase(at, what.size());
  return text;
}

namespace {

std::string virtual_env() {
  const char* value = std::getenv("VIRTUAL_ENV");
  if (!value) throw dyn::KeyError(Value("VIRTUAL_ENV"));
  return value;
}

[[noreturn]] void unknown_style(const Value& style) {
  throw dyn::ValueError("the link style " + dyn::repr(style) + " is neither 'bitbucket' nor 'github'");
}

}  // namespace

std::string library_link(const Value& root, const std::string& file, int line, std::string_view repository) {
  std::string t =
      remove_all(file, (std::filesystem::path(virtual_env()) / "pypi" / repository).string() + "/");
  Value url = need(root, "url");
  Value style = need(url, "style");
  if (style.is_str() && style.as_str() == "bitbucket")
    return dyn::str(need(url, "link")) + t + "#" + std::to_string(line);
  if (style.is_str() && style.as_str() == "github")
    return fill_branch(need(url, "link"), need(url, "branch")) + t + "#L" + std::to_string(line);
  unknown_style(style);
}

// Unlike library_link, this needs "branch" for both styles. For bitbucket it is a suffix: the link
// "browse/", the file "a/b" and the branch "?at=main" give "browse/a/b?at=main". For github it
// fills the link's template.
std::string testcase_link(const Value& root, const std::string& relative) {
  Value url = need(root, "url");
  Value branch = need(url, "branch");
  Value style = need(url, "style");
  Value link = need(url, "link");
  if (style.is_str() && style.as_str() == "bitbucket") return dyn::str(link) + relative + dyn::str(branch);
  if (style.is_str() && style.as_str() == "github") return fill_branch(link, branch) + relative;
  unknown_style(style);
}

}  // namespace zavik::json::detail
