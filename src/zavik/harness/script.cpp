/*
 * Builds the test script of a harness run and defines the script class, its common sections and
 * its source of random order. `make_testscript` takes the parsed options, loads the datafiles,
 * turns the selections into lists or predicates, picks the random source and stores the results as
 * attributes of a new script. `load_zavik_datafiles` is a second way in for a script that already
 * exists: it takes paths or mappings, passes each through `_load` and then checks them with
 * `_validate_datafiles`. Both ways fill the same six datafile attributes, which are the meeting
 * point with the code that reads the script.
 */
#include "zavik/harness/script.hpp"

#include <random>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/cmdline/argparse.hpp"
#include "tolvar/datastructures/logic.hpp"
#include "tolvar/datastructures/logicparser.hpp"
#include "tolvar/kadret/commons.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/harness/datafile/loader.hpp"
#include "zavik/harness/setupsteps_traffic.hpp"

namespace zavik::harness {

using dyn::Value;

namespace {

constexpr const char* kModule = "zavik.harness.script";

// The random order's source: `random()` gives the next float in [0, 1).
class RandomSource : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // The default argument is evaluated at each construction, so every source made without a seed
  // draws a new one. Two sources with the same seed give the same sequence.
  explicit RandomSource(std::uint64_t seed = std::random_device{}()) : engine_(seed) {}
  // Each call advances the engine, so the order in which callers draw numbers is part of what a
  // seed reproduces.
  double next() { return std::uniform_real_distribution<double>(0.0, 1.0)(engine_); }
  bool has_own_attrs() const override { return false; }

 private:
  std::mt19937_64 engine_;
};

dyn::Class* RandomSource::class_object() {
  static dyn::Class* c = [] {
    dyn::Class* k = dyn::Class::builtin("RandomSource", kModule, {dyn::Object::class_object()});
    k->def("random", {{"self"}},
           [](dyn::Args& a) { return Value(dyn::self_as<RandomSource>(a[0])->next()); });
    return k;
  }();
  return c;
}

// The text must begin with the operator and its bracket. "Or('bgp.*','ospf')" counts as a
// predicate, while a plain name such as "Origin" does not.
bool is_predicate_text(const std::string& word) {
  for (const char* head : {"And(", "Or(", "Not("})
    if (word.rfind(head, 0) == 0) return true;
  return false;
}

// A predicate that holds for a groups list holding `name`.
Value holds_group(Value name) {
  // The name is captured by value because the predicate is called long after this function has
  // returned.
  return Value(dyn::Function::make("in_groups", {{"groups"}},
                                   [name](dyn::Args& a) { return Value(dyn::contains(a[0], name)); }));
}

// Returns None without the option, a parsed predicate for a single predicate text, the list as
// given for uids, and a combined predicate for group names.
Value selection(tolvar::cli::Namespace& args, std::string_view dest, bool groups) {
  Value given = args.get(dest);
  if (given.is_none()) return Value();
  std::vector<Value> words = given.as<dyn::List>()->items;
  // Predicate text is recognised only when it is the sole word. With two or more words each one is
  // taken as a plain name, even if it starts with "And(".
  if (words.size() == 1 && is_predicate_text(words.front().as_str()))
    return tolvar::datastructures::parse_logic(words.front().as_str());
  if (!groups) return given;
  std::vector<Value> conditions;
  for (const Value& w : words) conditions.push_back(holds_group(w));
  // For the names bgp and ospf this is an Or of two conditions, so it holds for the groups list
  // ["ospf", "sanity"] and fails for ["sanity"].
  return Value(tolvar::datastructures::Or::make(std::move(conditions)));
}

// An option that was not given yields a new empty dict, except for the profiling kind, which falls
// back to a default file. A path that was given is loaded as the requested kind.
Value loaded_datafile(tolvar::cli::Namespace& args, std::string_view dest, datafile::DatafileKind kind) {
  Value path = args.get(dest);
  // Without a profiling datafile the features are those of the default one, which the profile step
  // learns from; discovery checks --pts-features against the same entries.
  if (path.is_none() && kind == datafile::DatafileKind::Pts)
    path = dyn::import_attribute("zavik.libs.sdk.zavik_yamls.pts_datafile");
  return path.is_none() ? Value(dyn::Dict::make()) : datafile::load_datafile(kind, path.as_str());
}

// What the common steps and the traffic steps read of the script.
void set_step_settings(TestScript& script, tolvar::cli::Namespace& args) {
  // These are set even when the option was left out, so the attribute exists and may hold None.
  for (const char* name : {"url", "filetransfer_protocol", "debug_plugin"})
    script.setattr(name, args.get(name));
  // Only the names are used here: the parser has already put the default in place when the option
  // is missing.
  for (const auto& [name, fallback] : traffic::traffic_option_defaults())
    script.setattr(name, args.get(name));
  // Without the option the script has no `tgn_keys`, which the Tcl steps report by skipping.
  if (Value keys = args.get("tgn_keys"); !keys.is_none()) script.setattr("tgn_keys", keys);
}

// Makes a subclass of an engine section under the given name, uses that name as its uid as well,
// and publishes it in the module.
dyn::Class* common_class(dyn::Module& m, const char* name, dyn::Class* base, const char* doc) {
  dyn::Class* k = dyn::Class::make(name, {base}, m.name());
  k->set_member("uid", Value(name));
  k->set_doc(doc);
  m.set(name, k->self());
  return k;
}

// Ties the script attribute that holds a datafile to the kind word that is passed to `_load` and
// shown in error messages.
struct DatafileSlot {
  const char* attribute;
  const char* kind;
};

// The datafiles of a script that `load_zavik_datafiles` fills, in its argument order.
constexpr DatafileSlot kSlots[] = {{"mapping_data", "mapping"},       {"triggers", "trigger"},
                                   {"verifications", "verification"}, {"subsection_data", "subsection"},
                                   {"config_data", "config"},         {"pts_data", "pts"}};

// The words accepted here must cover every kind in `kSlots`, since `load_member` passes those
// words on when it is given a path. An unknown word raises ValueError.
datafile::DatafileKind kind_named(const std::string& kind) {
  using datafile::DatafileKind;
  for (auto [name, k] :
       {std::pair{"mapping", DatafileKind::Mapping}, std::pair{"trigger", DatafileKind::Trigger},
        std::pair{"verification", DatafileKind::Verification},
        std::pair{"subsection", DatafileKind::Subsection}, std::pair{"config", DatafileKind::Config},
        std::pair{"pts", DatafileKind::Pts}})
    if (kind == name) return k;
  throw dyn::ValueError("'" + kind + "' is no kind of datafile");
}

// `_load(self, datafile, kind)`: a path is read as a datafile of that kind; a mapping is taken as
// it is; None (or nothing) is an empty datafile.
Value load_member(dyn::Args& a) {
  const Value& given = a[1];
  if (given.is_str()) return datafile::load_datafile(kind_named(dyn::str(a[2])), given.as_str());
  // None and an empty mapping both give a newly made dict; only a mapping with entries is returned
  // as given.
  if (given.is_none() || (given.as<dyn::Dict>() && !dyn::truthy(given))) return Value(dyn::Dict::make());
  if (given.as<dyn::Dict>()) return given;
  throw dyn::TypeError("the " + dyn::str(a[2]) + " datafile must be a path or a mapping, not '" +
                       dyn::type_name(given) + "'");
}

// `_validate_datafiles(self)`: the loaded datafiles are mappings of entries.
Value validate_member(dyn::Args& a) {
  for (const DatafileSlot& slot : kSlots) {
    // An attribute that was never set counts as an empty mapping, so the check also passes on a
    // script whose datafiles have not been loaded.
    Value held = dyn::getattr(a[0], slot.attribute, Value(dyn::Dict::make()));
    if (!held.as<dyn::Dict>())
      throw dyn::TypeError(std::string("the ") + slot.kind + " datafile must be a mapping, not '" +
                           dyn::type_name(held) + "'");
  }
  return Value();
}

// `load_zavik_datafiles(self, testbed, mapping, trigger, verification, subsection, config, pts)`:
// loads each datafile onto the script through its `_load`, then checks them through its
// `_validate_datafiles`. The testbed becomes the script's parameter when it has none.
Value load_datafiles_member(dyn::Args& a) {
  const Value& self = a[0];
  Value params = dyn::getattr(self, "parameters");
  // A testbed already among the parameters is kept, and the argument is then ignored.
  if (!a[1].is_none() && !dyn::contains(params, Value("testbed")))
    dyn::setitem(params, Value("testbed"), a[1]);
  // Arguments 0 and 1 are the script and the testbed, so slot i takes argument i + 2: the mapping
  // datafile is argument 2 and the profiling one argument 7. Calling `_load` by name lets a
  // subclass replace it. If one load raises, the attributes set before it stay set.
  for (std::size_t i = 0; i < std::size(kSlots); ++i)
    dyn::setattr(self, kSlots[i].attribute,
                 dyn::call_method(self, "_load", {a[i + 2], Value(kSlots[i].kind)}));
  dyn::call_method(self, "_validate_datafiles");
  return Value();
}

}  // namespace

dyn::Class* TestScript::class_object() {
  static dyn::Class* c = [] {
    dyn::Class* k = dyn::Class::builtin("TestScript", kModule, {tolvar::kadret::TestScript::class_object()},
                                        [] { return std::make_shared<TestScript>(); });
    k->def("_load", {{"self"}, {"datafile"}, {"kind"}}, load_member);
    k->def("_validate_datafiles", {{"self"}}, validate_member);
    // The parameter names must keep the order of `kSlots`, because the loader matches them by
    // position. Each datafile may be left out and is then None, while the testbed must be passed.
    std::vector<dyn::Param> params{{"self"}, {"testbed"}};
    for (const char* p : {"mapping_datafile", "trigger_datafile", "verification_datafile",
                          "subsection_datafile", "config_datafile", "pts_datafile"})
      params.push_back({p, Value()});
    k->def("load_zavik_datafiles", std::move(params), load_datafiles_member);
    return k;
  }();
  return c;
}

dyn::Ref<TestScript> make_testscript(tolvar::cli::Namespace& args, const Value& testbed) {
  auto script = std::make_shared<TestScript>();
  script->init_script(dyn::import_module(kModule), Value());
  using datafile::DatafileKind;
  // Each entry gives the script attribute, the option's destination and the kind to load. The
  // first datafile that fails ends the whole call, so no partly filled script is returned.
  for (auto [attr, dest, kind] :
       {std::tuple{"triggers", "trigger_datafile", DatafileKind::Trigger},
        std::tuple{"verifications", "verification_datafile", DatafileKind::Verification},
        std::tuple{"subsection_data", "subsection_datafile", DatafileKind::Subsection},
        std::tuple{"mapping_data", "mapping_datafile", DatafileKind::Mapping},
        std::tuple{"config_data", "config_datafile", DatafileKind::Config},
        std::tuple{"pts_data", "pts_datafile", DatafileKind::Pts}})
    script->setattr(attr, loaded_datafile(args, dest, kind));
  script->setattr("pts_features", args.get("pts_features"));
  script->setattr("pts_golden_config", args.get("pts_golden_config"));
  script->setattr("trigger_uids", selection(args, "trigger_uids", false));
  script->setattr("trigger_groups", selection(args, "trigger_groups", true));
  script->setattr("verification_uids", selection(args, "verification_uids", false));
  script->setattr("verification_groups", selection(args, "verification_groups", true));
  Value seed = args.get("random_seed");
  Value random;
  // The test is against None, so a seed of 0 counts as given. The cast wraps a negative seed: -1
  // becomes 18446744073709551615, which is still a repeatable seed.
  if (!seed.is_none())
    random = Value(std::make_shared<RandomSource>(static_cast<std::uint64_t>(seed.as_int())));
  else if (dyn::truthy(args.get("random")))
    random = Value(std::make_shared<RandomSource>());
  // Without either option this stores None, so the attribute is there in every case.
  script->setattr("random", random);
  set_step_settings(*script, args);
  // The runner's testbed is converted to the object model before it is stored. Without a testbed
  // the parameter is not set here, which leaves `load_zavik_datafiles` free to set it.
  if (!testbed.is_none()) script->parameters().set(Value("testbed"), conf::Zavik::init(testbed));
  return script;
}

void init_script_module(dyn::Module& m) {
  m.set("TestScript", TestScript::class_object()->self());
  common_class(m, "common_setup", tolvar::kadret::CommonSetup::class_object(), "Zavik Common Setup");
  common_class(m, "common_cleanup", tolvar::kadret::CommonCleanup::class_object(), "Zavik Common Cleanup");
}

}  // namespace zavik::harness
