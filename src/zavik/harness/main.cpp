#include "zavik/harness/main.hpp"

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "tolvar/cli/argparse.hpp"

namespace zavik::harness {

using dyn::Value;
using tolvar::cli::ArgSpec;

namespace {

constexpr const char* kModule = "zavik.harness.main";

bool declared(const tolvar::cli::ArgumentParser& parser, std::string_view option) {
  for (const auto& a : parser.actions())
    for (const auto& s : a.option_strings)
      if (s == option) return true;
  return false;
}

ArgSpec file_option(const char* help) {
  return {.help = help, .metavar = "FILE"};
}

ArgSpec selection_option(const char* help) {
  return {.nargs = Value("+"), .help = help, .metavar = "NAME"};
}

}  // namespace

dyn::Class* Zavik::class_object() {
  static dyn::Class* c = [] {
    dyn::Class* k = dyn::Class::builtin("Zavik", kModule, {dyn::Object::class_object()},
                                        [] { return std::make_shared<Zavik>(); });
    k->def("__init__", {{"self"}, {"parser", Value()}}, [](dyn::Args& a) {
      if (!a[1].is_none()) declare_options(*dyn::self_as<tolvar::cli::ArgumentParser>(a[1]));
      return Value();
    });
    return k;
  }();
  return c;
}

void declare_options(tolvar::cli::ArgumentParser& p) {
  if (declared(p, "--trigger-datafile")) return;
  p.add_argument({"--trigger-datafile"}, file_option("the triggers to run"));
  p.add_argument({"--verification-datafile"}, file_option("the verifications to run around the triggers"));
  p.add_argument({"--subsection-datafile"}, file_option("the steps of the common setup and cleanup"));
  p.add_argument({"--mapping-datafile"},
                 file_option("the devices of the testbed to use and how to reach them"));
  p.add_argument({"--config-datafile"}, file_option("the configuration to apply in the common setup"));
  p.add_argument({"--pts-datafile"}, file_option("the features to profile"));
  p.add_argument({"--pts-features"}, {.nargs = Value("*"),
                                      .default_value = Value(dyn::List::make()),
                                      .help = "the features and show commands to profile",
                                      .metavar = "NAME"});
  p.add_argument({"--pts-golden-config"}, file_option("the golden profile to compare the profiles with"));
  p.add_argument({"--trigger-uids"}, selection_option("the triggers to run: their uids, or one predicate"));
  p.add_argument({"--trigger-groups"},
                 selection_option("the trigger groups to run: names, or one predicate"));
  p.add_argument({"--verification-uids"},
                 selection_option("the verifications to run: their uids, or one predicate"));
  p.add_argument({"--verification-groups"},
                 selection_option("the verification groups to run: names, or one predicate"));
  p.add_argument({"--random"}, {.action = "store_true", .help = "run the triggers in a random order"});
  p.add_argument({"--random-seed"}, {.type = tolvar::cli::int_type(),
                                     .help = "the seed of the random order (implies --random)",
                                     .metavar = "N"});
}

void init_main_module(dyn::Module& m) {
  m.set("Zavik", Zavik::class_object()->self());
}

}  // namespace zavik::harness
