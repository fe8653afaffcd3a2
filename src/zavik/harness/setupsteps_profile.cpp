// The feature-profile step: a feature's snapshot in the common setup (checked against a golden
// profile when the job names one), compared with a fresh one in the common cleanup.
//
// The profiling operations come from the module `zavik.utils.profile`, bound as the step module's
// attributes `Profile`, `unpickle` and `summarize_comparison` when that module is part of the
// build, and read from there on every run.
#include <cstdlib>
#include <filesystem>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "tolvar/kadret/commons.hpp"
#include "zavik/harness/setupsteps_internal.hpp"
#include "zavik/utils/summary.hpp"

namespace zavik::harness::setupsteps {

using dyn::Value;
using utils::Summary;

namespace {

// Serves both the registration check and the import in add_profile_step; the step itself reads the
// operations from kModule.
constexpr const char* kProfileModule = "zavik.utils.profile";

// Looks the operation up on the step module at call time, so a replacement set on that module is
// used by the next call. No default is given, so add_profile_step must have put the attribute
// there first.
Value profiling(std::string_view name) {
  return dyn::getattr(Value(dyn::import_module(kModule)), name);
}

// A subclass of CommonSetup counts too. A section that is neither setup nor cleanup still takes
// and stores a snapshot, but compares nothing.
bool is_setup(const Value& self) {
  return dyn::isinstance(self, tolvar::kadret::CommonSetup::class_object());
}
bool is_cleanup(const Value& self) {
  return dyn::isinstance(self, tolvar::kadret::CommonCleanup::class_object());
}

// The parameter `name` of the test script, made an empty dict when absent.
Value run_parameter(const Value& parameters, const char* name) {
  // The new dict is stored before it is handed out, so later sections of the same script get the
  // same object; this is how the setup's snapshot reaches the cleanup. A value already present is
  // returned as it is, even an empty one.
  if (!dyn::contains(parameters, Value(name)))
    dyn::setitem(parameters, Value(name), Value(dyn::Dict::make()));
  return dyn::getitem(parameters, Value(name));
}

// Returns the snapshot as a mapping keyed by feature, although only one feature is asked for. Both
// handlers end the section through a verdict that does not return, which is why nothing follows
// them. The KeyError handler must stay first, because the general one would take that error as
// well.
Value learn(const Value& self, const Value& feature, const Value& testscript, const Value& testbed) {
  std::string f = dyn::str(feature);
  try {
    return dyn::call(dyn::getattr(profiling("Profile"), "learn_features"), {},
                     {{"features", dyn::list({feature})},
                      {"pts_data", harness_value(self, "pts_data")},
                      {"current_instance", dyn::getattr(self, "uid")},
                      {"testbed", testbed},
                      {"testscript", testscript}});
  } catch (const dyn::KeyError&) {
    section_of(self).errored(Value("'" + f + "' does not exists in pts_data file"));
  } catch (const dyn::Exception& e) {
    section_of(self).errored(Value("Issue while profiling '" + f + "' feature"), error_value(e));
  }
}

// The reference goes in as compare1 and the fresh snapshot as compare2; both are mappings that
// hold the feature as a key. The result is keyed the same way, which conclude relies on.
Value compare(const Value& self, const Value& reference, const Value& current, const Value& testbed) {
  return dyn::call(dyn::getattr(profiling("Profile"), "compare"), {},
                   {{"compare1", reference},
                    {"compare2", current},
                    {"pts_data", harness_value(self, "pts_data")},
                    {"testbed", testbed},
                    {"verf_data", harness_value(self, "verifications")}});
}

// Prints the comparison of `feature` and fails the section with `reason` when a device differs.
void conclude(const Value& self, const Value& feature, const Value& result, const std::string& reason) {
  // The table is printed before the verdict, since failed leaves this function and the differences
  // would otherwise go unshown.
  dyn::call(profiling("summarize_comparison"), {},
            {{"summarized_dict", result}, {"passed_feature", feature}, {"print_not_compared", Value(false)}});
  if (dyn::truthy(dyn::getitem(dyn::getitem(result, feature), Value("failed"))))
    section_of(self).failed(Value(reason));
}

// The golden profile's location: a file, or a directory holding "{BRANCH}/golden_pts".
std::string golden_location(const Value& self, const Value& testscript) {
  // With BRANCH set to "main", a given directory "/pts" becomes "/pts/main/golden_pts". A regular
  // file is used as given, and so is any path while BRANCH is unset; whether it can be read is
  // then left to unpickle.
  std::string given = dyn::str(dyn::getattr(testscript, "pts_golden_config"));
  // The error_code overloads turn a failed query into false instead of an exception, so a path
  // that cannot be examined is handled like a missing one.
  std::error_code ignored;
  const char* branch = std::getenv("BRANCH");
  if (std::filesystem::is_regular_file(given, ignored) || !branch) return given;
  std::string joined = (std::filesystem::path(given) / (std::string(branch) + "/golden_pts")).string();
  // Stored before the existence check, so the parent holds the joined path even when the section
  // fails on that check.
  dyn::setattr(dyn::getattr(self, "parent"), "pts_golden_config", Value(joined));
  if (!std::filesystem::exists(joined, ignored))
    section_of(self).failed(
        Value("Golden pts file is not found under the image branch directory '" + joined + "'"));
  log().info("Golden PTS file path is '" + joined + "'");
  return joined;
}

void compare_with_golden(const Value& self, const Value& feature, const Value& current,
                         const Value& testscript, const Value& testbed) {
  std::string location = golden_location(self, testscript);
  Value golden;
  // Only the loading is covered by this try: a failed verdict from conclude further down must not
  // be reported as an unreadable golden file.
  try {
    golden = dyn::call(profiling("unpickle"), {Value(location)});
  } catch (const dyn::Exception& e) {
    section_of(self).failed(Value("Failed in processing the provided golden PTS file '" + location +
                                  "', please verify its a valid file"),
                            error_value(e));
  }
  // A golden profile made without this feature skips the section instead of failing it, and
  // compare is not reached without a reference.
  if (!dyn::contains(golden, feature))
    section_of(self).skipped(Value("No information about '" + dyn::str(feature) + "' in the golden config"));
  conclude(self, feature, compare(self, golden, current, testbed),
           "Comparison between pts_golden_config and snapshot is different, Check the summary table for more "
           "details");
}

void summary_without_golden(const Value& feature, const Value& current) {
  auto summary =
      std::make_shared<Summary>(dyn::unicode::title(dyn::str(feature)) + " PTS Summary", kSummaryWidth);
  for (const Value& key : dyn::iterate(dyn::getitem(current, feature)))
    summary->summarize_section("No comparison to be performed, 'pts_golden_config' is not provided", key);
  summary->print();
  log().info("\n");
}

// ProfileSystem(self, feature, container, testscript, testbed, steps)
Value profile_system(dyn::Args& a) {
  Value self = a[0], feature = a[1], testscript = a[3], testbed = a[4];
  std::string f = dyn::str(feature);
  if (is_setup(self))
    log().info(
        "Take a snapshot of '" + f +
        "' to be compared within the Common Cleanup This verify the feature stability after executing all "
        "the triggers");
  else if (is_cleanup(self))
    log().info(
        "Take a snapshot of '" + f +
        "' and compare it with the snapshot taken in Common Setup. This verify the feature stability after "
        "executing all the triggers ");
  log().info(
      "'pts' data file controls the features to be learnt and on which devices, Check the provided 'pts' "
      "data file");
  log().info("For more information visit Zavik PTS section " + dyn::str(harness_value(self, "url")) +
             "/harness/user/gettingstarted.html#pts");
  Value parameters = dyn::getattr(testscript, "parameters");
  Value pts = run_parameter(parameters, "pts");
  // The common cleanup compares with the common setup's snapshot; a setup that ended before taking
  // it leaves nothing to compare with.
  if (is_cleanup(self) && !(dyn::contains(pts, feature) && dyn::truthy(dyn::getitem(pts, feature))))
    section_of(self).skipped(
        Value("No snapshot of '" + f + "' was taken in the Common Setup to compare with"));
  // The placeholder goes in before learning. If learn then ends the section, the entry stays
  // empty, and the truth test above makes the cleanup skip instead of comparing against nothing.
  if (!dyn::contains(pts, feature)) dyn::setitem(pts, feature, Value(dyn::Dict::make()));
  // Called for its effect alone: it makes sure learnt_dict exists in the script's parameters
  // before learn passes the script on.
  run_parameter(parameters, "learnt_dict");
  Value current = learn(self, feature, testscript, testbed);
  // Stored before the golden comparison, whose failed or skipped verdict would leave this
  // function; the cleanup can then still compare. In the cleanup itself the store must wait, as
  // pts still holds the reference.
  if (!is_cleanup(self)) dyn::setitem(pts, feature, dyn::getitem(current, feature));
  if (is_setup(self)) {
    if (dyn::truthy(dyn::getattr(testscript, "pts_golden_config", Value())))
      compare_with_golden(self, feature, current, testscript, testbed);
    else
      summary_without_golden(feature, current);
  } else if (is_cleanup(self)) {
    Value result = compare(self, pts, current, testbed);
    // Replaced only after compare has read the old snapshot, and before conclude, which may leave
    // with a failed verdict.
    dyn::setitem(pts, feature, dyn::getitem(current, feature));
    conclude(self, feature, result,
             "Comparison between snapshot taken at common setup and the one taken at common cleanup are not "
             "equal, "
             "Check the summary table for more details");
  }
  return Value();
}

}  // namespace

void add_profile_step(dyn::Module& m) {
  if (dyn::is_registered(kProfileModule)) {
    Value profile(dyn::import_module(kProfileModule));
    for (const char* name : {"Profile", "unpickle", "summarize_comparison"})
      m.set(name, dyn::getattr(profile, name));
  }
  // Unmarked: discovery binds the marked copy that `zavik.harness.commons` makes of it.
  auto* holder = dyn::Class::make("ProfileSystem", {dyn::Object::class_object()}, kModule);
  Value step = make_function("ProfileSystem",
                             {{"self"}, {"feature"}, {"container"}, {"testscript"}, {"testbed"}, {"steps"}},
                             profile_system, "", false);
  step.as<dyn::Function>()->set_qualname("ProfileSystem.ProfileSystem");
  // A static method is not bound on access, so the caller passes the section itself as the first
  // argument. The module attribute of the same name is the class, not the function.
  holder->set_member("ProfileSystem", Value(std::make_shared<dyn::StaticMethod>(step)));
  m.set("ProfileSystem", holder->self());
}

}  // namespace zavik::harness::setupsteps
