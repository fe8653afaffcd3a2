#include "zavik/harness/script.hpp"

#include <random>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "tolvar/cli/argparse.hpp"
#include "tolvar/datastructures/logic.hpp"
#include "tolvar/datastructures/logicparser.hpp"
#include "tolvar/kadret/commons.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/harness/datafile/loader.hpp"

namespace zavik::harness {

using dyn::Value;

namespace {

constexpr const char* kModule = "zavik.harness.script";

// The random order's source: `random()` gives the next float in [0, 1).
class RandomSource : public dyn::Object {
  DYN_CLASS_DECL
 public:
  explicit RandomSource(std::uint64_t seed = std::random_device{}()) : engine_(seed) {}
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

bool is_predicate_text(const std::string& word) {
  for (const char* head : {"And(", "Or(", "Not("})
    if (word.rfind(head, 0) == 0) return true;
  return false;
}

// A predicate that holds for a groups list holding `name`.
Value holds_group(Value name) {
  return Value(dyn::Function::make("in_groups", {{"groups"}},
                                   [name](dyn::Args& a) { return Value(dyn::contains(a[0], name)); }));
}

Value selection(tolvar::cli::Namespace& args, std::string_view dest, bool groups) {
  Value given = args.get(dest);
  if (given.is_none()) return Value();
  std::vector<Value> words = given.as<dyn::List>()->items;
  if (words.size() == 1 && is_predicate_text(words.front().as_str()))
    return tolvar::datastructures::parse_logic(words.front().as_str());
  if (!groups) return given;
  std::vector<Value> conditions;
  for (const Value& w : words) conditions.push_back(holds_group(w));
  return Value(tolvar::datastructures::Or::make(std::move(conditions)));
}

Value loaded_datafile(tolvar::cli::Namespace& args, std::string_view dest, datafile::DatafileKind kind) {
  Value path = args.get(dest);
  return path.is_none() ? Value(dyn::Dict::make()) : datafile::load_datafile(kind, path.as_str());
}

dyn::Class* common_class(dyn::Module& m, const char* name, dyn::Class* base, const char* doc) {
  dyn::Class* k = dyn::Class::make(name, {base}, m.name());
  k->set_member("uid", Value(name));
  k->set_doc(doc);
  m.set(name, k->self());
  return k;
}

}  // namespace

DYN_DEFINE_CLASS_ALLOC(TestScript, "TestScript", kModule, tolvar::kadret::TestScript::class_object())

dyn::Ref<TestScript> make_testscript(tolvar::cli::Namespace& args, const Value& testbed) {
  auto script = std::make_shared<TestScript>();
  script->init_script(dyn::import_module(kModule), Value());
  using datafile::DatafileKind;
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
  if (!seed.is_none())
    random = Value(std::make_shared<RandomSource>(static_cast<std::uint64_t>(seed.as_int())));
  else if (dyn::truthy(args.get("random")))
    random = Value(std::make_shared<RandomSource>());
  script->setattr("random", random);
  if (!testbed.is_none()) script->parameters().set(Value("testbed"), conf::Zavik::init(testbed));
  return script;
}

void init_script_module(dyn::Module& m) {
  m.set("TestScript", TestScript::class_object()->self());
  common_class(m, "common_setup", tolvar::kadret::CommonSetup::class_object(), "Zavik Common Setup");
  common_class(m, "common_cleanup", tolvar::kadret::CommonCleanup::class_object(), "Zavik Common Cleanup");
}

}  // namespace zavik::harness
