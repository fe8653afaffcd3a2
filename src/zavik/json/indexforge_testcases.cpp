// The trigger and verification index: the testcases of the libraries' testcase datafiles, their
// generic implementation, their operating-system variants, and the extra datafiles per token.
#include <algorithm>
#include <filesystem>
#include <functional>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/yaml.hpp"
#include "zavik/json/indexforge.hpp"
#include "zavik/json/indexforge_support.hpp"

namespace zavik::json {

namespace fs = std::filesystem;
using detail::find_key;
using detail::need;
using dyn::Value;

// A root record of the index datafile, with its extra datafiles loaded (token to content).
struct MakeTriggersVerifications::Root {
  Value record;
  std::vector<std::pair<std::string, Value>> extras;
};

// One testcase of a main datafile, resolved to where its implementing class should be.
struct MakeTriggersVerifications::Testcase {
  std::string name;
  Value source;  // the entry's `source` mapping, as the datafile gives it
  std::string module_path = {}, class_name = {};
  std::string module_file = {};   // the generic module's file
  std::string package_root = {};  // what source links are relative to
};

namespace {

constexpr std::string_view kTemplateClass = "zavik.harness.base.Template";

bool is_text(const Value* v, std::string_view text) {
  return v && v->is_str() && v->as_str() == text;
}

// The part of `text` before the first occurrence of `what`; all of it when there is none.
std::string before(const std::string& text, const std::string& what) {
  auto at = text.find(what);
  return at == std::string::npos ? text : text.substr(0, at);
}

std::string slashed(std::string dotted) {
  for (char& c : dotted)
    if (c == '.') c = '/';
  return dotted;
}

// The description of a testcase class: its `__description__`, else its own documentation.
Value description(const Value& cls) {
  if (dyn::hasattr(cls, "__description__")) return dyn::getattr(cls, "__description__");
  return detail::own_doc(cls);
}

// Sets "schema" when the class has one: its one-line text form ("None" for a null one).
void set_schema(dyn::Dict& entry, const Value& cls) {
  if (dyn::hasattr(cls, "schema")) entry.set(Value("schema"), Value(dyn::str(dyn::getattr(cls, "schema"))));
}

// A directory walk from the top down, in listing order, not following links to directories; a
// directory that cannot be listed is passed over. `visit` gets each directory's path and entries.
void walk_down(const std::string& dir,
               const std::function<void(const std::string&, const std::vector<detail::DirEntry>&)>& visit) {
  std::vector<detail::DirEntry> entries;
  try {
    entries = detail::list_directory(dir);
  } catch (const dyn::OSError&) {
    return;
  }
  visit(dir, entries);
  for (const auto& e : entries)
    if (e.is_dir && !e.is_link) walk_down(dir + "/" + e.name, visit);
}

}  // namespace

MakeTriggersVerifications::MakeTriggersVerifications(const std::string& datafile, std::string type)
    : IndexMaker(datafile, dyn::dict({{Value("tokens"), Value(dyn::List::make())},
                                      {Value("testcases"), Value(dyn::List::make())}})),
      type_(std::move(type)) {}

std::vector<Value> MakeTriggersVerifications::find_diff(const std::vector<std::string>& l1,
                                                        const std::vector<std::string>& l2) {
  std::vector<Value> diff;
  for (std::size_t i = 0; i < std::max(l1.size(), l2.size()); ++i) {
    if (i >= l2.size()) {
      diff.emplace_back();
    } else if (i >= l1.size() || l1[i] != l2[i]) {
      diff.emplace_back(l2[i]);
    }
  }
  return diff;
}

void MakeTriggersVerifications::make() {
  const Value* roots = root_directories();
  if (!roots) return;
  for (auto [name, record] : detail::mapping_of(*roots, "root_directories").items()) {
    detail::log().info("Learning '" + dyn::str(name) + "'");
    detail::mapping_of(record, "the root record " + dyn::repr(name));
    make_root(record);
  }
}

void MakeTriggersVerifications::make_root(const Value& record) {
  const Value* yaml = find_key(record, "yaml");
  if (!yaml) return;
  std::string main_path = expand(dyn::str(*yaml));
  Value main = dyn::yaml::safe_load_file(main_path);
  Root root{record, {}};
  if (const Value* extra_yamls = find_key(record, "extra_yamls"))
    for (auto [token, path] : detail::mapping_of(*extra_yamls, "extra_yamls").items()) {
      std::string extra_path = expand(dyn::str(path));
      root.extras.emplace_back(dyn::str(token), dyn::yaml::safe_load_file(extra_path));
      detail::mapping_of(root.extras.back().second, "the extra datafile '" + extra_path + "'");
    }
  for (auto [name, entry] : detail::mapping_of(main, "the testcase datafile '" + main_path + "'").items())
    make_testcase(root, dyn::str(name), entry);
}

void MakeTriggersVerifications::make_testcase(const Root& root, const std::string& name, const Value& entry) {
  detail::mapping_of(entry, "the testcase " + dyn::repr_text(name));
  detail::refuse_reserved(name, {"tokens", "testcases"}, "the testcase");
  const Value* source = find_key(entry, "source");
  if (!source) {
    detail::log().info("'" + name + "' is missing 'source'");
    return;
  }
  Value implementing = *source;
  if (is_text(find_key(*source, "class"), kTemplateClass))
    if (const Value* cmd = find_key(entry, "cmd")) implementing = *cmd;
  const Value* class_text = find_key(implementing, "class");
  if (!class_text) return;

  Testcase tc{name, *source};
  std::string text = dyn::str(*class_text);
  auto dot = text.rfind('.');
  if (dot == std::string::npos) throw dyn::ValueError("not enough values to unpack (expected 2, got 1)");
  tc.module_path = text.substr(0, dot);
  tc.class_name = text.substr(dot + 1);
  if (const Value* pkg = find_key(implementing, "pkg"))
    tc.module_path = dyn::str(*pkg) + "." + tc.module_path;

  std::string root_package = dyn::str(need(root.record, "root"));
  std::string package_dir = detail::package_directory(root_package);
  std::string root_prefix = before(package_dir, slashed(root_package));
  tc.package_root = before(package_dir, slashed(dyn::str(need(root.record, "mod_name"))));
  tc.module_file = root_prefix + "/" + slashed(tc.module_path);

  std::error_code ec;
  if (fs::is_regular_file(tc.module_file, ec)) {
    Value mod(dyn::import_module(tc.module_path));
    Value cls = dyn::getattr(mod, tc.class_name, Value());
    if (dyn::truthy(cls)) add_generic(root, tc, cls, *mod.as<dyn::Module>());
  }
  find_variants(root, tc);
}

dyn::Dict& MakeTriggersVerifications::testcase_node(const std::string& name) {
  detail::append_once(index().getitem(Value("testcases")), name);
  return detail::child(index(), name);
}

void MakeTriggersVerifications::add_generic(const Root& root, const Testcase& tc, const Value& cls,
                                            dyn::Module& mod) {
  dyn::Dict& node = testcase_node(tc.name);
  std::string source_old = detail::module_source_file(mod);
  auto entry = dyn::Dict::make();
  entry->set(Value("doc"), description(cls));
  entry->set(Value("source_old"), Value(source_old));
  entry->set(Value("contribute"), Value(source_old.find("contrib") != std::string::npos));
  std::string relative = detail::remove_all(source_old, expand(tc.package_root));
  entry->set(Value("url"), Value(detail::testcase_link(root.record, relative)));
  set_schema(*entry, cls);
  entry->set(Value("source"), tc.source);
  node.set(Value("top"), Value(entry));
}

// --- Variants ----------------------------------------------------------------------------------

void MakeTriggersVerifications::find_variants(const Root& root, const Testcase& tc) {
  if (tc.module_path.find('.') == std::string::npos)
    throw dyn::ValueError("not enough values to unpack (expected 2, got 1)");
  std::string generic_dir = fs::path(tc.module_file).parent_path().string();
  std::vector<detail::DirEntry> entries;
  try {
    entries = detail::list_directory(generic_dir);
  } catch (const dyn::OSError&) {
    return;  // no generic directory: neither variants nor extra entries
  }
  for (const auto& e : entries)
    if (e.is_dir && !detail::listed(IGNORE_DIR, e.name)) walk_token_dir(root, tc, generic_dir, e.name);
  merge_extras(root, tc);
}

// Walks one token directory beside the generic module. Each walked directory is tested by its path
// components below the generic directory (never by a search in its whole path, which would depend
// on where the library lies): one named like an ignored directory is passed over, and a token
// enters the variant's token path when it is one of those components.
void MakeTriggersVerifications::walk_token_dir(const Root& root, const Testcase& tc,
                                               const std::string& generic_dir, const std::string& name) {
  std::string token_dir = generic_dir + "/" + name;
  std::vector<std::string> token_dir_parts = detail::split_path(token_dir);
  std::string package_path = tc.module_path.substr(0, tc.module_path.rfind('.'));
  std::string module_name = tc.module_path.substr(tc.module_path.rfind('.') + 1);
  Tokens collected = {name};
  walk_down(token_dir, [&](const std::string& dir, const std::vector<detail::DirEntry>& entries) {
    std::vector<std::string> below = detail::split_path(dir.substr(generic_dir.size() + 1));
    for (const auto& part : below)
      if (detail::listed(IGNORE_DIR, part)) return;
    for (const Value& part : find_diff(token_dir_parts, detail::split_path(dir)))
      if (part.is_str()) collected.push_back(part.as_str());
    Tokens variant;
    for (const auto& token : collected) {
      if (token == "qelvi" && !variant.empty()) variant.pop_back();
      if (std::find(below.begin(), below.end(), token) != below.end()) variant.push_back(token);
    }
    bool holds_module = std::any_of(entries.begin(), entries.end(), [&](const detail::DirEntry& e) {
      return !e.is_dir && e.name == module_name;
    });
    if (!holds_module) return;
    // Loaded by the name of the directory it lies in, which is also its token path but where a
    // platform directory stands below another token.
    std::string dotted = package_path;
    for (const auto& part : below) dotted += "." + part;
    Value mod(dyn::import_module(dotted + "." + module_name));
    Value cls = dyn::getattr(mod, tc.class_name, Value());
    if (dyn::truthy(cls)) add_variant(root, tc, variant, cls, *mod.as<dyn::Module>());
  });
}

void MakeTriggersVerifications::add_variant(const Root& root, const Testcase& tc, const Tokens& tokens,
                                            const Value& cls, dyn::Module& mod) {
  dyn::Dict* node = &testcase_node(tc.name);
  auto entry = dyn::Dict::make();
  entry->set(Value("doc"), description(cls));
  entry->set(Value("source"), tc.source);
  set_schema(*entry, cls);
  std::string relative = detail::remove_all(detail::module_source_file(mod), expand(tc.package_root));
  if (is_text(find_key(root.record, "mod_name"), "parser"))
    if (auto at = relative.find("parser/"); at != std::string::npos) relative.erase(at, 7);
  entry->set(Value("url"), Value(detail::testcase_link(root.record, relative)));
  entry->set(Value("groups"), Value(dyn::List::make()));
  dyn::Dict* parent = node;
  for (const auto& token : tokens) {
    parent = node;
    node = &detail::child(*node, token);
    note_token(token);
  }
  parent->set(Value(tokens.back()), Value(entry));
}

// --- Extra datafiles ---------------------------------------------------------------------------

void MakeTriggersVerifications::merge_extras(const Root& root, const Testcase& tc) {
  bool verifications = type_ == "verifications";
  for (const auto& [token, content] : root.extras) {
    const Value* extra = find_key(content, tc.name);
    if (!extra) continue;
    dyn::Dict* node = index().find(Value(tc.name)) ? &detail::child(index(), tc.name) : nullptr;
    if (!node) {
      if (!verifications) continue;
      throw dyn::Exception("\n  The class used for '" + tc.name +
                           "' does not exist.\n  Most likely scenario is it was renamed without updating the "
                           "verification_datafiles.");
    }
    if (node->find(Value(token))) {
      dyn::Dict& variant = detail::child(*node, token);
      variant.update(detail::mapping_of(*extra, "the extra entry of " + dyn::repr_text(tc.name)));
      variant.setdefault(Value("groups"), Value(dyn::List::make()));
      continue;
    }
    if (verifications)
      throw dyn::Exception("\n  The " + token + " verification_datafile cannot have '" + tc.name +
                           "'.\n  Details: The parser used by '" + tc.name + "' does not exist for " + token +
                           "\n");
    add_trigger_entry(root, tc, token, *extra);
  }
}

// A trigger entry made from an extra datafile alone. Its link is made from the "source_old" that
// the extra entry gives; without one the entry has no "url".
void MakeTriggersVerifications::add_trigger_entry(const Root& root, const Testcase& tc,
                                                  const std::string& token, const Value& extra) {
  auto entry = dyn::Dict::make();
  entry->set(Value("doc"), Value(""));
  entry->set(Value("source"), tc.source);
  entry->update(detail::mapping_of(extra, "the extra entry of " + dyn::repr_text(tc.name)));
  entry->setdefault(Value("groups"), Value(dyn::List::make()));
  entry->set(Value("contribute"), Value(dyn::contains(entry->getitem(Value("source")), Value("contrib"))));
  const Value* source_old = entry->find(Value("source_old"));
  std::string relative = source_old ? detail::remove_all(dyn::str(*source_old), tc.package_root) : "";
  note_token(token);
  if (source_old) entry->set(Value("url"), Value(detail::testcase_link(root.record, relative)));
  detail::child(index(), tc.name).set(Value(token), Value(entry));
}

}  // namespace zavik::json
