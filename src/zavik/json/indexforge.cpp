/*
 * JSON indexes are built from YAML datafiles and written to output files. A build command picks
 * kinds, collect_jobs() turns their table entries into jobs that each hold a maker, and run_jobs()
 * has workers fill, serialise and write the indexes. WalkingMaker descends the directory tree of
 * each root package, tracking tokens and passing module files to add_module(), while MakeModels
 * works from fixed feature lists. Makers read their datafile on construction, so an unreadable
 * datafile or an unknown kind stops a command before any job runs.
 */
#include "zavik/json/indexforge.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/files.hpp"
#include "dyn/json.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/yaml.hpp"
#include "tolvar/pcall.hpp"
#include "zavik/json/indexforge_support.hpp"
#include "zavik/library_package.hpp"

namespace zavik::json {

namespace fs = std::filesystem;
using detail::find_key;
using detail::need;
using dyn::Value;

std::string expand(std::string_view text) {
  static constexpr std::string_view kMarker = "$env(VIRTUAL_ENV)";
  std::string out(text);
  // Text without the marker returns early, so VIRTUAL_ENV has to be set only where it is really
  // used.
  if (out.find(kMarker) == std::string::npos) return out;
  const char* value = std::getenv("VIRTUAL_ENV");
  if (!value) throw dyn::KeyError(Value("VIRTUAL_ENV"));
  // The search resumes behind the inserted value, so a value that itself contains the marker is
  // not expanded again. With VIRTUAL_ENV set to "/v", "$env(VIRTUAL_ENV)/x" becomes "/v/x" and the
  // search goes on at index 2.
  for (std::size_t at = 0; (at = out.find(kMarker, at)) != std::string::npos; at += std::strlen(value))
    out.replace(at, kMarker.size(), value);
  return out;
}

// --- IndexMaker --------------------------------------------------------------------------------

IndexMaker::IndexMaker(const std::string& datafile, Value output)
    : output_(std::move(output)), datafile_path_(datafile) {
  // No maker can be built without VIRTUAL_ENV, whether or not its datafile mentions the variable.
  dyn::check_assertion(std::getenv("VIRTUAL_ENV") != nullptr);
  datafile_ = dyn::yaml::safe_load_file(datafile);
  // Called for its check alone: the later lookups need the top level to be a mapping.
  detail::mapping_of(datafile_, "the index datafile '" + datafile + "'");
}

// Relies on output_ holding a Dict, which the constructors of WalkingMaker and MakeModels both
// pass in.
dyn::Dict& IndexMaker::index() {
  return *output_.as<dyn::Dict>();
}

// A null result means that there is nothing to walk. The warning is logged here, so the caller
// only has to return.
const Value* IndexMaker::root_directories() {
  const Value* roots = find_key(datafile_, "root_directories");
  if (!roots)
    detail::log().warning("The index datafile '" + datafile_path_ +
                          "' lists no root_directories: the index is empty");
  return roots;
}

// Needs the "tokens" list that empty_token_index() puts in place. The index of MakeModels starts
// without one, so this and node_at() with a path are not for it.
void IndexMaker::note_token(const std::string& token) {
  detail::append_once(index().getitem(Value("tokens")), token);
}

// With key "k" and path {"a", "b"} the result is the node at k, a, b, and both tokens are noted.
// An empty path gives the node of the key itself.
dyn::Dict& IndexMaker::node_at(const std::string& key, const Tokens& path) {
  dyn::Dict* node = &detail::child(index(), key);
  for (const auto& token : path) {
    node = &detail::child(*node, token);
    note_token(token);
  }
  return *node;
}

namespace {

Value empty_token_index() {
  return dyn::dict({{Value("tokens"), Value(dyn::List::make())}});
}

}  // namespace

// --- WalkingMaker ------------------------------------------------------------------------------

WalkingMaker::WalkingMaker(const std::string& datafile, Tables tables)
    : IndexMaker(datafile, empty_token_index()), tables_(tables) {}

void WalkingMaker::make() {
  const Value* roots = root_directories();
  if (!roots) return;
  for (auto [name, record] : detail::mapping_of(*roots, "root_directories").items()) {
    detail::log().info("Learning '" + dyn::str(name) + "'");
    // The members set from here on describe the root being walked. They must be complete before
    // start_root() and recursive_find(), because module names and source links are derived from
    // them.
    root_ = record;
    detail::mapping_of(record, "the root record " + dyn::repr(name));
    root_package_ = dyn::str(need(record, "root"));
    // Trailing slashes are then dropped, so that the paths joined from this one hold no double
    // slash. The size test keeps a root of "/" from becoming empty.
    module_loc_ = detail::package_directory(root_package_);
    while (module_loc_.size() > 1 && module_loc_.ends_with('/')) module_loc_.pop_back();
    start_root();
    recursive_find(module_loc_, {});
  }
}

// The token list holds the token directories passed on the way down. If only "t1" is a token
// level, a file in feature/t1 reaches add_module() with {"t1"}, and a file directly in feature
// gets an empty list.
void WalkingMaker::recursive_find(const std::string& item, const Tokens& token) {
  for (const auto& entry : detail::list_directory(item)) {
    std::string path = item + "/" + entry.name;
    if (entry.is_dir) {
      // An ignored directory is skipped together with everything below it.
      if (detail::listed(tables_.ignore_dir, entry.name)) continue;
      if (!is_token_level(path)) {
        recursive_find(path, token);
        continue;
      }
      // A copy is extended, so the directories and files that follow on this level still see the
      // shorter list.
      Tokens deeper = token;
      deeper.push_back(entry.name);
      recursive_find(path, deeper);
    } else if (entry.is_file && !detail::listed(tables_.ignore_file, entry.name) &&
               detail::is_module_file_name(entry.name)) {
      add_module(path, token);
    }
  }
}

namespace {

// The dotted name below `root_package` of a path below `root_dir` (both walked from the root, so
// the root directory is the path's prefix): each directory a package, "/" for ".".
std::string dotted_below(const std::string& root_package, const std::string& root_dir,
                         const std::string& path) {
  // With package "r" and root directory "/p/r", the path "/p/r/a/b" leaves "/a/b" and gives
  // "r.a.b". Other characters, dots included, are copied unchanged, and the root directory itself
  // gives just the package name.
  std::string name = root_package;
  for (char c : std::string_view(path).substr(root_dir.size())) name += c == '/' ? '.' : c;
  return name;
}

}  // namespace

Value WalkingMaker::load_file_module(const std::string& item) {
  return Value(dyn::import_module(dotted_below(root_package_, module_loc_, item)));
}

bool WalkingMaker::is_abstract_dir(const std::string& dir) {
  return detail::has_token_marker(dotted_below(root_package_, module_loc_, dir));
}

// The module's name below the root package, without its token components. If "r.a.t1" carries the
// token marker, "r.a.t1.b" under root "r" gives "a.b".
std::string WalkingMaker::get_mod_name(dyn::Module& mod) {
  std::string_view rest = mod.name();
  // A module outside the root package, and the root package itself, keep their full name.
  if (!rest.starts_with(root_package_ + ".")) return std::string(rest);
  rest.remove_prefix(root_package_.size());
  std::string kept, prefix = root_package_;
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the dot before the next component
    std::string part(rest.substr(0, rest.find('.')));
    rest.remove_prefix(part.size());
    // The prefix grows by dropped components too, because the marker is looked up by full dotted
    // name.
    prefix += "." + part;
    if (detail::has_token_marker(prefix)) continue;
    if (!kept.empty()) kept += '.';
    kept += part;
  }
  return kept;
}

// The link is built from the current root record, so this must be called while the root that holds
// the module is being walked.
std::string WalkingMaker::source_link(dyn::Module& mod, std::string_view name) {
  int line = detail::first_line(mod, name);
  return detail::library_link(root_, detail::module_source_file(mod), line, tables_.repository);
}

// --- MakeModels --------------------------------------------------------------------------------

const std::vector<std::string_view> MakeModels::AVAILABLE_OPS_CONF_FEATURES = {
    "acl",       "arp",  "bgp",  "dot1x",       "eigrp", "fdb",          "hsrp",    "igmp",
    "interface", "isis", "lisp", "lldp",        "mcast", "mld",          "msdp",    "nd",
    "ntp",       "ospf", "pim",  "prefix_list", "rip",   "route_policy", "routing", "static_routing",
    "stp",       "vlan", "vrf",  "vxlan"};
// A feature listed here would get a document entry with both links empty.
const std::vector<std::string_view> MakeModels::MODELS_ONLY = {};
// These features get an empty "ops" link, and those of ONLY_OPS an empty "conf" link.
const std::vector<std::string_view> MakeModels::ONLY_CONF = {"l2vpn", "segment_routing"};
const std::vector<std::string_view> MakeModels::ONLY_OPS = {"lag", "platform"};

MakeModels::MakeModels(const std::string& datafile) : IndexMaker(datafile, Value(dyn::Dict::make())) {
  // All four settings are read at construction, so a datafile lacking one fails before make() is
  // called.
  conf_repo_ = dyn::str(need(datafile_, "repo_path_conf"));
  ops_repo_ = dyn::str(need(datafile_, "repo_path_ops"));
  branch_ = dyn::str(need(datafile_, "branch"));
  style_ = dyn::str(need(datafile_, "style"));
}

void MakeModels::make() {
  detail::log().info("Learning 'Models'");
  if (style_ == "github") {
    // The filled links replace the members that add_entry() reads, so this has to happen before
    // the first entry is added.
    conf_repo_ = detail::fill_branch(Value(conf_repo_), Value(branch_));
    ops_repo_ = detail::fill_branch(Value(ops_repo_), Value(branch_));
  } else if (style_ != "bitbucket") {
    // Raised before the loops, so an unknown style leaves the index empty.
    throw dyn::ValueError("the link style " + dyn::repr_text(style_) +
                          " is neither 'bitbucket' nor 'github'");
  }
  // The flags say which links an entry gets, conf first and then ops.
  for (auto feature : AVAILABLE_OPS_CONF_FEATURES) add_entry(feature, true, true);
  for (auto feature : MODELS_ONLY) add_entry(feature, false, false);
  for (auto feature : ONLY_CONF) add_entry(feature, true, false);
  for (auto feature : ONLY_OPS) add_entry(feature, false, true);
}

void MakeModels::add_entry(std::string_view feature, bool conf, bool ops) {
  // Under "github" the branch is already in the base links; under "bitbucket" it follows the feature.
  std::string suffix = std::string(feature) + (style_ == "bitbucket" ? branch_ : "");
  std::string file = "_models/" + std::string(feature) + ".pdf";
  // For "bgp" with repository "R" and branch "B", the conf link is "R/conf/bgp" under "github" and
  // "R/conf/bgpB" under "bitbucket". No separator is inserted, so the branch setting has to bring
  // its own. A link that does not apply is empty text, so the three members are present in each
  // entry.
  index().set(Value(feature), dyn::dict({{Value("file"), Value(file)},
                                         {Value("conf"), Value(conf ? conf_repo_ + "/conf/" + suffix : "")},
                                         {Value("ops"), Value(ops ? ops_repo_ + "/ops/" + suffix : "")}}));
}

// --- Jobs and build commands -------------------------------------------------------------------

const Datafiles& DATAFILES() {
  // Each pair is a datafile and the index written from it. The paths are relative, so the build
  // commands depend on the directory they are started in.
  static const Datafiles table = {
      {"parsers",
       {{"../zavikparser/sdk_generator/github/parser_datafile.yaml",
         "../zavikparser/sdk_generator/outputs/github_parser.json"}}},
      {"apis",
       {{"../zaviklibs/pkgs/sdk-pkg/api_generator/github/api_datafile.yaml",
         "../zaviklibs/pkgs/sdk-pkg/api_generator/output/github_apis.json"}}},
      {"ops",
       {{"../zaviklibs/pkgs/ops-pkg/ops_generator/github/ops_datafile.yaml",
         "../zaviklibs/pkgs/ops-pkg/ops_generator/output/github_ops.json"}}},
      {"models",
       {{"../zavik/docs/sdk_generator/github/models.yaml",
         "../zavik/docs/sdk_generator/outputs/github_models.json"}}},
      {"triggers",
       {{"../zavik/docs/sdk_generator/github/trigger_datafile.yaml",
         "../zavik/docs/sdk_generator/outputs/github_triggers.json"}}},
      {"verifications",
       {{"../zavik/docs/sdk_generator/github/verification_datafile.yaml",
         "../zavik/docs/sdk_generator/outputs/github_verifications.json"}}},
      {"clean",
       {{"../zaviklibs/pkgs/clean-pkg/sdk_generator/github/clean_datafile.yaml",
         "../zaviklibs/pkgs/clean-pkg/sdk_generator/output/github_clean.json"}}},
  };
  return table;
}

std::string index_text(const Value& index) {
  dyn::json::DumpOptions options;
  // Sorted keys make the text independent of the order in which members were added, so equal
  // indexes give equal files.
  options.sort_keys = true;
  return dyn::json::dumps(index, options);
}

void worker(const Job& payload) {
  // The index is completed before the file system is touched, so a maker that raises leaves an
  // existing output as it was.
  payload.maker->make();
  fs::path output(payload.output);
  // A bare file name such as "x.json" has no parent, and there is nothing to create.
  if (output.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(output.parent_path(), ec);
    if (ec) dyn::raise_os_error(ec.value(), output.parent_path().string());
  }
  // The atomic write keeps a half-written index from appearing under the output name.
  dyn::write_file_atomically(payload.output, index_text(payload.maker->output()));
}

std::shared_ptr<IndexMaker> make_maker(const std::string& kind, const std::string& datafile) {
  if (kind == "parsers") return std::make_shared<MakeParsers>(datafile);
  if (kind == "apis") return std::make_shared<MakeApis>(datafile);
  if (kind == "ops") return std::make_shared<MakeOps>(datafile);
  if (kind == "clean") return std::make_shared<MakeClean>(datafile);
  if (kind == "models") return std::make_shared<MakeModels>(datafile);
  // One class serves both kinds and is told which of them to build.
  if (kind == "triggers" || kind == "verifications")
    return std::make_shared<MakeTriggersVerifications>(datafile, kind);
  throw dyn::KeyError(Value(kind));
}

// Jobs follow the order of the kinds and, within a kind, the order of its entries: a kind with two
// entries gives two jobs. The makers are constructed here, not in the workers.
std::vector<Job> collect_jobs(std::span<const std::string_view> kinds, const Datafiles& table) {
  std::vector<Job> jobs;
  for (std::string_view kind : kinds) {
    auto row = std::find_if(table.begin(), table.end(), [&](const KindEntries& k) { return k.kind == kind; });
    if (row == table.end()) throw dyn::KeyError(Value(kind));
    for (const auto& entry : row->entries)
      jobs.push_back({make_maker(row->kind, entry.datafile), entry.output});
  }
  return jobs;
}

void run_jobs(const std::vector<Job>& jobs) {
  tolvar::run_workers(jobs.size(), [&](std::size_t i) {
    worker(jobs[i]);
    // A job delivers its result through its output file, so there is nothing to return.
    return Value();
  });
}

namespace {

constexpr std::string_view kParserKinds[] = {"parsers"};
constexpr std::string_view kLibraryKinds[] = {"apis", "ops", "clean"};
constexpr std::string_view kDocumentationKinds[] = {"models", "triggers", "verifications"};
// Repeats the names of the three lists above. A kind added to one of them has to be added here as
// well, or make_all() leaves it out.
constexpr std::string_view kAllKinds[] = {"parsers", "apis",     "ops",          "clean",
                                          "models",  "triggers", "verifications"};

}  // namespace

// The views refer to constant arrays that last as long as the program, so callers may keep them.
std::span<const std::string_view> kinds_of_make_zavikparser() {
  return kParserKinds;
}
std::span<const std::string_view> kinds_of_make_zaviklibs() {
  return kLibraryKinds;
}
std::span<const std::string_view> kinds_of_make_zavik() {
  return kDocumentationKinds;
}
std::span<const std::string_view> kinds_of_make_all() {
  return kAllKinds;
}

void make_zavikparser(const Datafiles& table) {
  run_jobs(collect_jobs(kParserKinds, table));
}
void make_zaviklibs(const Datafiles& table) {
  run_jobs(collect_jobs(kLibraryKinds, table));
}
void make_zavik(const Datafiles& table) {
  run_jobs(collect_jobs(kDocumentationKinds, table));
}
void make_all(const Datafiles& table) {
  run_jobs(collect_jobs(kAllKinds, table));
}

// --- The module --------------------------------------------------------------------------------

void configure_logging() {
  auto& root = dyn::logging::root();
  // Logging that is already set up stays untouched, its level included. Otherwise INFO records go
  // to standard output in the form "INFO:name:message", which makes the makers' progress messages
  // visible.
  if (root.handlers()->size() > 0) return;
  auto handler = dyn::logging::StreamHandler::make(stdout);
  handler->setFormatter(dyn::logging::Formatter::make("%(levelname)s:%(name)s:%(message)s"));
  root.addHandler(handler);
  root.setLevel(dyn::logging::INFO);
}

namespace {

// The wrapped command takes no arguments and works on the built-in table, while C++ callers can
// pass a table of their own.
Value command(const char* name, void (*run)(const Datafiles&)) {
  auto f = dyn::Function::make(name, {}, [run](dyn::Args&) {
    run(DATAFILES());
    return Value();
  });
  f->set_module("zavik.json.indexforge");
  return Value(f);
}

// The result maps each kind to a dict from datafile to output. It is a copy, so changing it from a
// script does not change what the commands build.
Value datafiles_value() {
  auto table = dyn::Dict::make();
  for (const auto& [kind, entries] : DATAFILES()) {
    auto paths = dyn::Dict::make();
    for (const auto& e : entries) paths->set(Value(e.datafile), Value(e.output));
    table->set(Value(kind), Value(paths));
  }
  return Value(table);
}

void init_indexforge_module(dyn::Module& m) {
  // Filling the module sets up logging as a side effect, before a command can be called.
  configure_logging();
  m.set("logger", Value(dyn::logging::getLogger("zavik.json.indexforge")));
  m.set("DATAFILES", datafiles_value());
  m.set("make_zavikparser", command("make_zavikparser", make_zavikparser));
  m.set("make_zaviklibs", command("make_zaviklibs", make_zaviklibs));
  m.set("make_zavik", command("make_zavik", make_zavik));
  m.set("make_all", command("make_all", make_all));
}

}  // namespace

void register_modules() {
  libs::register_library_module("zavik.json", libs::data_dir() + "/json", "zavik.json", true, nullptr);
  dyn::register_module({"zavik.json.indexforge", false, init_indexforge_module});
}

}  // namespace zavik::json
