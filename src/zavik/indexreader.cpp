/*
 * A shipped JSON index is returned as freshly written JSON text, and YAML datafiles are merged
 * into one JSON text. read_index() finds the package and file name for a type in a fixed table,
 * and the get_ functions call it with a fixed type. yaml_to_json() is independent of that table
 * and works on the path list alone. register_module() hands over init_module(), which wraps these
 * functions as attributes of the module.
 */
#include "zavik/indexreader.hpp"

#include <filesystem>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/files.hpp"
#include "dyn/json.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "dyn/yaml.hpp"

namespace zavik::indexreader {

using dyn::Value;

namespace {

struct IndexType {
  std::string_view type, module, file;
};

// Each file is looked for in the directory of the package named beside it. Rows may share a
// package, as triggers and verifications do.
constexpr IndexType kIndexTypes[] = {
    {"parsers", "zavik.libs.parser", "parsers.json"}, {"ops", "zavik.libs.ops", "ops.json"},
    {"triggers", "zavik.json", "triggers.json"},      {"verifications", "zavik.json", "verifications.json"},
    {"apis", "zavik.libs.sdk.apis", "apis.json"},
};

dyn::logging::Logger& log() {
  // Created on first use, so nothing depends on the order in which static objects are initialised.
  static dyn::Ref<dyn::logging::Logger> logger = dyn::logging::getLogger("zavik.indexreader");
  return *logger;
}

}  // namespace

Value read_index(std::string_view arg) {
  const IndexType* row = nullptr;
  // The type names in the table are distinct, so at most one row matches. The comparison is exact,
  // letter case included.
  for (const auto& t : kIndexTypes)
    if (t.type == arg) row = &t;
  if (!row) throw dyn::Exception(std::string(arg) + " is not a valid type.");
  Value package(dyn::import_module(row->module));
  std::string dir = dyn::str(dyn::getitem(dyn::getattr(package, "__path__"), Value(0)));
  std::string path = (std::filesystem::path(dir) / row->file).string();
  std::error_code ec;
  // With the error code, a path that cannot be examined counts as missing instead of throwing.
  if (!std::filesystem::is_regular_file(path, ec)) {
    log().warning(std::string(row->file) +
                  " does not exist, make sure you are running with latest version of " +
                  std::string(row->module));
    return Value(dyn::Dict::make());
  }
  // Parsing before writing means that a malformed index raises here and is not handed on as text.
  return Value(dyn::json::dumps(dyn::json::loads(dyn::read_file(path))));
}

Value get_parsers_json() {
  return read_index("parsers");
}
Value get_ops_json() {
  return read_index("ops");
}
Value get_triggers_json() {
  return read_index("triggers");
}
Value get_verifications_json() {
  return read_index("verifications");
}
Value get_apis_json() {
  return read_index("apis");
}

std::string yaml_to_json(std::optional<std::string_view> paths) {
  if (!paths || paths->empty()) return "{}";
  auto result = dyn::Dict::make();
  std::string_view rest = *paths;
  // For "a.yaml:b.yaml" the first turn takes "a.yaml" and finds a colon, and the second takes the
  // remainder and ends the loop. After a trailing colon one more turn runs with an empty piece.
  for (bool more = true; more;) {
    auto colon = rest.find(':');
    more = colon != std::string_view::npos;
    std::string piece(rest.substr(0, colon));
    rest.remove_prefix(more ? colon + 1 : rest.size());
    Value content = dyn::yaml::safe_load_file(piece);
    auto* mapping = content.as<dyn::Dict>();
    if (!mapping)
      throw dyn::TypeError("the datafile '" + piece + "' holds " + dyn::repr(content) + ", not a mapping");
    // Existing keys get new values and none is added or removed: {"x": 1} becomes {"x": {"com":
    // 1}}.
    for (const Value& key : mapping->keys())
      mapping->set(key, dyn::dict({{Value("com"), mapping->getitem(key)}}));
    // A path listed twice is loaded twice but keeps a single entry.
    result->set(Value(piece), content);
  }
  return dyn::json::dumps(Value(result));
}

namespace {

Value reader(const char* name, Value (*read)()) {
  auto f = dyn::Function::make(name, {}, [read](dyn::Args&) { return read(); });
  f->set_module("zavik.indexreader");
  return Value(f);
}

void init_module(dyn::Module& m) {
  m.set("logger", Value(dyn::logging::getLogger("zavik.indexreader")));
  auto index_reader =
      dyn::Function::make("_indexreader", {{"arg"}}, [](dyn::Args& a) { return read_index(dyn::str(a[0])); });
  index_reader->set_module("zavik.indexreader");
  m.set("_indexreader", Value(index_reader));
  m.set("get_parsers_json", reader("get_parsers_json", get_parsers_json));
  m.set("get_ops_json", reader("get_ops_json", get_ops_json));
  m.set("get_triggers_json", reader("get_triggers_json", get_triggers_json));
  m.set("get_verifications_json", reader("get_verifications_json", get_verifications_json));
  m.set("get_apis_json", reader("get_apis_json", get_apis_json));
  auto to_json = dyn::Function::make("yaml_to_json", {{"paths"}}, [](dyn::Args& a) {
    return Value(
        yaml_to_json(a[0].is_none() ? std::nullopt : std::optional<std::string_view>(a[0].as_str())));
  });
  to_json->set_module("zavik.indexreader");
  m.set("yaml_to_json", Value(to_json));
}

}  // namespace

void register_module() {
  dyn::register_module({"zavik.indexreader", false, init_module});
}

}  // namespace zavik::indexreader
