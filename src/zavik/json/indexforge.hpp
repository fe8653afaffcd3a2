// The library index builder (module zavik.json.indexforge), a maintainers' tool: one index maker
// per kind of device-library content, the job table of the seven indexes, and the build commands
// that run the makers side by side, each in a worker process of its own, and write one JSON file
// per index.
//
//   std::vector<Job> jobs = collect_jobs(kinds_of_make_all(), DATAFILES());
//   make_all();  // from a working directory beside the checkouts named in DATAFILES
//
// Libraries are read, not run as scripts: a walking maker lists the package directory of each root
// package of its datafile (the tree that write_package_tree lays out for the shipped libraries, or
// any tree of the same shape), maps each module file to its dotted name and loads that module
// through the module catalog. What a maker reads of a module is what the catalog holds: its members
// (classes and functions with their own documentation and defining module), the token marker
// `__abstract_token` of token packages, and the module's source record (its source file and the
// first line of each definition), from which the source links are made.
//
// Module files carry no suffix: the catalog names a module's file "{package dir}/{name}" and a
// package's "{dir}/__init__". A directory below a root that no registered package owns is walked
// as a namespace package: it loads as nothing, carries no token marker.
//
// Failures: a maker catches nothing of its own (the few items it passes over are named below); a
// datafile, module or package that fails ends the maker, and its index file is not written. Index
// files are written whole or not at all, so the previous file stays as it was.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dyn/value.hpp"

namespace dyn {
class Class;
class Dict;
class Module;
}  // namespace dyn

namespace zavik::json {

using Tokens = std::vector<std::string>;

// Every occurrence of "$env(VIRTUAL_ENV)" in `text` replaced by the environment's VIRTUAL_ENV.
std::string expand(std::string_view text);

// The protocol every index maker follows: made with the path of its index datafile, `make()` fills
// `output()`, which the worker then writes.
class IndexMaker {
 public:
  virtual ~IndexMaker() = default;
  IndexMaker(const IndexMaker&) = delete;
  IndexMaker& operator=(const IndexMaker&) = delete;

  virtual void make() = 0;
  const dyn::Value& datafile() const { return datafile_; }
  const dyn::Value& output() const { return output_; }

 protected:
  // Requires VIRTUAL_ENV in the environment (an empty value counts): AssertionError without a
  // message otherwise, before the datafile is opened. Reads the datafile by the safe YAML rules;
  // one whose top level is not a mapping is refused (ValueError).
  IndexMaker(const std::string& datafile, dyn::Value output);

  dyn::Dict& index();
  // The datafile's root records, or null when it lists none: the library the datafile stands for
  // does not exist, so the index stays empty, with a warning.
  const dyn::Value* root_directories();
  // Appends `token` to the index's "tokens" list unless it is there.
  void note_token(const std::string& token);
  // The node of the index under `key` and then each token of `path` (noted in "tokens"), made as
  // needed.
  dyn::Dict& node_at(const std::string& key, const Tokens& path);

  dyn::Value datafile_;
  dyn::Value output_;

 private:
  std::string datafile_path_;
};

// The frame of the makers that walk a library's package tree: the loop over `root_directories`
// (logging "Learning '{name}'"), the walk, the file-to-module step and the source link.
class WalkingMaker : public IndexMaker {
 public:
  void make() override;

  // The root record being walked (the last one after `make`), and its package directory.
  const dyn::Value& root() const { return root_; }
  const std::string& module_loc() const { return module_loc_; }

 protected:
  struct Tables {
    std::span<const std::string_view> ignore_dir, ignore_file;
    std::string_view repository;  // the checkout directory that source links are relative to
  };
  WalkingMaker(const std::string& datafile, Tables tables);

  // Walks the directory `item`, in the file system's listing order; `token` is the token path of
  // the directories above it, outermost first.
  void recursive_find(const std::string& item, const Tokens& token);
  // Whether a (not ignored) directory below the root is a token level.
  virtual bool is_token_level(const std::string& dir) = 0;
  // The per-file hook: records the module of the file `item`.
  virtual void add_module(const std::string& item, const Tokens& tokens) = 0;
  virtual void start_root() {}

  // The module of a file below the root directory, loaded.
  dyn::Value load_file_module(const std::string& item);
  // A directory below the root whose package carries the token marker.
  bool is_abstract_dir(const std::string& dir);
  // The module's dotted name below the root package, without the token packages' components.
  std::string get_mod_name(dyn::Module& mod);
  // The source link of the definition named `name` in `mod` (OSError when its line is unknown).
  std::string source_link(dyn::Module& mod, std::string_view name);
  const std::string& root_package() const { return root_package_; }

 private:
  Tables tables_;
  dyn::Value root_;
  std::string root_package_, module_loc_;
};

// The parser index: per show command and token path, the parser class that answers it. Every
// directory below a root is a token level.
class MakeParsers : public WalkingMaker {
 public:
  static constexpr std::string_view IGNORE_DIR[] = {".git", "__pycache__", "template", "tests"};
  static constexpr std::string_view IGNORE_FILE[] = {"__init__", "base", "utils"};

  explicit MakeParsers(const std::string& datafile);
  // The root package being walked.
  const std::string& package() const { return root_package(); }

  // The parser classes that `mod` defines, in ascending order of the names it holds them under.
  static std::vector<dyn::Class*> find_parsers(dyn::Module& mod);
  // The schema text of a parser's schema mapping (None stays None).
  static dyn::Value format_schema(const dyn::Value& d, int tab = 0);
  // The command identifier: blanks and bars to "_", braces removed.
  static std::string command_uid(std::string_view command);

 protected:
  bool is_token_level(const std::string&) override { return true; }
  void add_module(const std::string& item, const Tokens& tokens) override;
  void add_parser(dyn::Class* parser, const std::string& cli, const Tokens& tokens, dyn::Module& mod);
};

// The device API index: per public function, its token path ("com" for the common ones).
class MakeApis : public WalkingMaker {
 public:
  static constexpr std::string_view IGNORE_DIR[] = {".git", "__pycache__", "template", "tests"};
  static constexpr std::string_view IGNORE_FILE[] = {"__init__", "base", "common"};

  explicit MakeApis(const std::string& datafile);

 protected:
  bool is_token_level(const std::string& dir) override { return is_abstract_dir(dir); }
  void add_module(const std::string& item, const Tokens& tokens) override;
  virtual void find_functions(dyn::Module& mod, const Tokens& tokens);
  // Records the public functions that `mod` defines, `mod_name` being its token-free name.
  void record_functions(dyn::Module& mod, const Tokens& tokens, const std::string& mod_name);
};

// The clean-stage index: the device API index of the modules whose token-free name is
// "stages.stages".
class MakeClean : public MakeApis {
 public:
  using MakeApis::MakeApis;

 protected:
  void find_functions(dyn::Module& mod, const Tokens& tokens) override;
};

// The feature-model index: per feature (the module's own name) and token path, the class recorded
// last, written at every level of the path.
class MakeOps : public WalkingMaker {
 public:
  static constexpr std::string_view IGNORE_DIR[] = {".git", "__pycache__", "template", "tests", "utils"};
  static constexpr std::string_view IGNORE_FILE[] = {"__init__", "base", "common"};

  explicit MakeOps(const std::string& datafile);

 protected:
  bool is_token_level(const std::string& dir) override { return is_abstract_dir(dir); }
  void add_module(const std::string& item, const Tokens& tokens) override;
  void find_ops(dyn::Module& mod, const Tokens& tokens);
};

// The feature-model document index: one entry per feature of the fixed tables, with its document
// and its configuration-model and feature-model links.
class MakeModels : public IndexMaker {
 public:
  static const std::vector<std::string_view> AVAILABLE_OPS_CONF_FEATURES;
  static const std::vector<std::string_view> MODELS_ONLY;
  static const std::vector<std::string_view> ONLY_CONF;
  static const std::vector<std::string_view> ONLY_OPS;

  // Reads the required keys repo_path_conf, repo_path_ops, branch and style (KeyError).
  explicit MakeModels(const std::string& datafile);
  void make() override;

 private:
  void add_entry(std::string_view feature, bool conf, bool ops);
  std::string conf_repo_, ops_repo_, branch_, style_;
};

// The trigger index and the verification index (`type` "triggers" or "verifications"): per
// testcase of the libraries' testcase datafiles, its generic implementation and its
// operating-system variants, merged with the extra datafiles of each token.
class MakeTriggersVerifications : public IndexMaker {
 public:
  static constexpr std::string_view IGNORE_DIR[] = {".git", "__pycache__"};
  static constexpr std::string_view CONTEXTS[] = {"cli", "yang", "xml", "rest"};
  static constexpr std::string_view IGNORE_FILE[] = {"__init__"};

  MakeTriggersVerifications(const std::string& datafile, std::string type);
  void make() override;
  const std::string& type() const { return type_; }

  // "Difference between list1 and list2": per position up to the longer list's length, the
  // element of `l2` where it differs from that of `l1` (a missing element is None).
  static std::vector<dyn::Value> find_diff(const std::vector<std::string>& l1,
                                           const std::vector<std::string>& l2);

  struct Root;
  struct Testcase;

 private:
  void make_root(const dyn::Value& record);
  void make_testcase(const Root& root, const std::string& name, const dyn::Value& entry);
  void add_generic(const Root& root, const Testcase& tc, const dyn::Value& cls, dyn::Module& mod);
  void find_variants(const Root& root, const Testcase& tc);
  void walk_token_dir(const Root& root, const Testcase& tc, const std::string& generic_dir,
                      const std::string& name);
  void add_variant(const Root& root, const Testcase& tc, const Tokens& tokens, const dyn::Value& cls,
                   dyn::Module& mod);
  void merge_extras(const Root& root, const Testcase& tc);
  void add_trigger_entry(const Root& root, const Testcase& tc, const std::string& token,
                         const dyn::Value& extra);
  dyn::Dict& testcase_node(const std::string& name);

  std::string type_;
};

// --- Jobs and build commands ------------------------------------------------------------------

// One index to build: its maker (constructed, its datafile read) and the path of its file.
struct Job {
  std::shared_ptr<IndexMaker> maker;
  std::string output;
};

// The job table: per index kind, in this order, its (datafile, output) paths, relative to the
// working directory, whose parent holds the checkouts zavikparser, zaviklibs and zavik.
struct DatafileEntry {
  std::string datafile, output;
};
struct KindEntries {
  std::string kind;
  std::vector<DatafileEntry> entries;
};
using Datafiles = std::vector<KindEntries>;
const Datafiles& DATAFILES();

// Runs the job's maker and writes its index: one line of JSON, keys sorted at every depth, ASCII
// only, no final newline; the output's directories are made as needed. The file is replaced whole
// (a temporary file, then a rename), so a maker that fails leaves the previous file as it was.
void worker(const Job& payload);
// The JSON text of an index file.
std::string index_text(const dyn::Value& index);

// The maker of `kind` for `datafile`; KeyError for an unknown kind.
std::shared_ptr<IndexMaker> make_maker(const std::string& kind, const std::string& datafile);
// One job per entry of each kind, kinds in the order given, entries in the table's order; every
// maker is built here, one after the other. A kind the table lacks raises KeyError.
std::vector<Job> collect_jobs(std::span<const std::string_view> kinds, const Datafiles& table);
// Runs every job in one parallel call, one worker process per job, and returns once all have
// ended. A failed job, or a worker that died or ended without a result, raises its error.
void run_jobs(const std::vector<Job>& jobs);

// The build commands: the parser index; the device API, feature-model and clean-stage indexes; the
// model document, trigger and verification indexes; all seven, in one parallel call.
void make_zavikparser(const Datafiles& table = DATAFILES());
void make_zaviklibs(const Datafiles& table = DATAFILES());
void make_zavik(const Datafiles& table = DATAFILES());
void make_all(const Datafiles& table = DATAFILES());

std::span<const std::string_view> kinds_of_make_zavikparser();
std::span<const std::string_view> kinds_of_make_zaviklibs();
std::span<const std::string_view> kinds_of_make_zavik();
std::span<const std::string_view> kinds_of_make_all();

// Gives the process the logging the tool prints through when it has none: a handler writing
// "LEVEL:logger:message" lines to standard output, at INFO. Loading the module does it.
void configure_logging();

// Registers the package zavik.json (whose directory holds the installed trigger and verification
// indexes) and the module zavik.json.indexforge.
void register_modules();

}  // namespace zavik::json
