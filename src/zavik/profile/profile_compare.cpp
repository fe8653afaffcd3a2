// Profile comparison and its summary.
#include <algorithm>
#include <optional>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "zavik/ops/utils.hpp"
#include "zavik/profile/profile.hpp"
#include "zavik/profile/profile_internal.hpp"
#include "zavik/utils/diff.hpp"
#include "zavik/utils/summary.hpp"

namespace zavik::utils::profile {

using dyn::Value;

namespace {

using detail::log;

// Compares two profiles feature by feature and device by device, then prints the outcome as
// summary boxes. compare loads each side if needed, sets aside the features found on one side
// only, and hands each shared feature to compare_feature, which diffs the two snapshots of a
// device under the list built by exclusions. Each shared feature ends up with a failed dict
// (device key to Diff) and a passed dict (device key to an empty dict), next to the not_compared
// set. summarize_comparison relies on exactly that shape.
constexpr int kSummaryWidth = 150;

// An empty dict is still a dict and passes as a profile without features; any other falsy value
// reaches unpickle, which throws.
Value profile_of(const Value& profile) {
  return profile.is<dyn::Dict>() ? profile : unpickle(profile);
}

void append_all(dyn::List& to, const Value& items) {
  for (const Value& item : dyn::iterate(items)) to.append(item);
}

// `mapping[key]`, or nothing when the key is missing; any other failure passes on.
std::optional<Value> item_if_any(const Value& mapping, const Value& key) {
  try {
    return dyn::getitem(mapping, key);
  } catch (const dyn::KeyError&) {
    return std::nullopt;
  }
}

// The keys left out of one device's comparison of `feature`: the fixed ones, the keys its feature
// (or else its parser) calls volatile on this device, then the datafile's for the feature and the
// datafile's for every feature.
Value exclusions(const Value& feature, const Value& device, const Value& pts_data) {
  auto exclude = dyn::List::make();
  for (const char* key :
       {"device", "maker", "diff_ignore", "callables", "(Current configuration.*)", "ops_schema"})
    exclude->append(Value(key));
  // Only an exception leads on to the parser's list. An empty answer from the feature counts as an
  // answer and adds nothing.
  try {
    append_all(*exclude, ops::get_ops_exclude(feature, device));
  } catch (const dyn::Exception&) {
    try {
      append_all(*exclude, dyn::call(dyn::import_attribute("zavik.libs.parser.utils.get_parser_exclude"),
                                     {feature, device}));
    } catch (const dyn::Exception&) {
      // Neither the feature nor a parser names volatile keys here: only the fixed ones apply.
    }
  }
  // With pts_data {"bgp": {"exclude": ["uptime"]}, "exclude": ["age"]}, the feature "bgp" adds
  // "uptime" and then "age", while any other feature adds "age" alone.
  if (auto entry = item_if_any(pts_data, feature))
    if (auto own = item_if_any(*entry, Value("exclude"))) append_all(*exclude, *own);
  if (auto common = item_if_any(pts_data, Value("exclude"))) append_all(*exclude, *common);
  return Value(exclude);
}

std::vector<Value> sorted_keys(const Value& mapping) {
  // The keys are sorted in a vector of their own, so the mapping keeps its order.
  std::vector<Value> keys = dyn::iterate(mapping);
  std::stable_sort(keys.begin(), keys.end(), [](const Value& a, const Value& b) { return dyn::less(a, b); });
  return keys;
}

// One feature's devices sorted into failed (their Diff) and passed.
Value compare_feature(const Value& feature, const Value& reference, const Value& under_test,
                      const Value& pts_data, const Value& testbed) {
  auto failed = dyn::Dict::make();
  auto passed = dyn::Dict::make();
  // The testbed is read here and nowhere else in a comparison, so it matters only when at least
  // one feature is shared.
  Value devices = dyn::getattr(testbed, "devices");
  // The second profile's keys drive the loop. Each must also exist in the reference and among the
  // testbed's devices, as getitem throws KeyError for a missing key and ends the whole comparison.
  for (const Value& key : sorted_keys(under_test)) {
    Value exclude = exclusions(feature, dyn::getitem(devices, key), pts_data);
    auto diff = Diff::make(dyn::getitem(reference, key), dyn::getitem(under_test, key), dyn::None, exclude);
    diff->findDiff();
    if (!diff->diffs()->items.empty()) {
      failed->set(key, Value(diff));
      log().info("Verify '%s' snapshot with initial snapshot for device '%s'\n    Failed", {feature, key});
    } else {
      // The empty dict is only a placeholder: the summary reads the keys of the passed entries and
      // not their values.
      passed->set(key, Value(dyn::Dict::make()));
    }
  }
  log().info("\n");
  return dyn::dict({{Value("failed"), Value(failed)}, {Value("passed"), Value(passed)}});
}

// The feature name is title-cased for the heading, so "bgp" gives "Bgp PTS Summary".
dyn::Ref<Summary> summary_box(const Value& feature) {
  return std::make_shared<Summary>(dyn::unicode::title(dyn::str(feature)) + " PTS Summary", kSummaryWidth);
}

}  // namespace

Value compare(const Value& compare1_, const Value& compare2_, const Value& pts_data_, const Value& testbed) {
  Value compare1 = profile_of(compare1_);
  Value compare2 = profile_of(compare2_);
  std::vector<Value> features1 = dyn::iterate(compare1), features2 = dyn::iterate(compare2);
  auto not_compared = dyn::Set::make();
  // The two passes collect the features found on one side only. With {bgp, ospf} against {ospf,
  // vlan} the set becomes {bgp, vlan}, and only ospf is compared.
  for (const Value& f : features1)
    if (!dyn::contains(compare2, f)) not_compared->add(f);
  for (const Value& f : features2)
    if (!dyn::contains(compare1, f)) not_compared->add(f);
  auto result = dyn::Dict::make();
  // Set even when the set is empty, because summarize_comparison reads this key without checking
  // for it.
  result->set(Value("not_compared"), Value(not_compared));
  // Resolved once before the loop, so that each feature is compared under the same datafile
  // contents.
  Value pts_data = detail::datafile_contents(pts_data_);
  for (const Value& feature : features1) {
    if (!dyn::contains(compare2, feature)) continue;
    result->set(feature, compare_feature(feature, dyn::getitem(compare1, feature),
                                         dyn::getitem(compare2, feature), pts_data, testbed));
  }
  return Value(result);
}

void summarize_comparison(const Value& summarized_dict, const Value& passed_feature,
                          bool print_not_compared) {
  for (const Value& feature : dyn::iterate(summarized_dict)) {
    if (dyn::truthy(passed_feature) && !(passed_feature == feature)) continue;
    // This entry is a set without failed and passed parts, so it must not reach the lookups below.
    if (feature == Value("not_compared")) continue;
    auto box = summary_box(feature);
    Value entry = dyn::getitem(summarized_dict, feature);
    Value failed = dyn::getitem(entry, Value("failed"));
    for (const Value& key : dyn::iterate(failed)) box->summarize_profile(key, dyn::getitem(failed, key));
    for (const Value& key : dyn::iterate(dyn::getitem(entry, Value("passed")))) box->summarize_profile(key);
    box->print();
  }
  // passed_feature narrows only the boxes above; this part depends on print_not_compared alone.
  Value not_compared = dyn::getitem(summarized_dict, Value("not_compared"));
  if (!dyn::truthy(not_compared) || !print_not_compared) return;
  for (const Value& feature : dyn::iterate(not_compared)) {
    auto box = summary_box(feature);
    box->summarize_section("No comparison performed, it wasn't learnt at this section");
    box->print();
  }
}

}  // namespace zavik::utils::profile
