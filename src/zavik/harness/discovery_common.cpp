// The subsections of the common setup and cleanup (discovery.hpp).
#include <algorithm>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/re.hpp"
#include "dyn/text.hpp"
#include "tolvar/kadret/base.hpp"
#include "tolvar/kadret/processors.hpp"
#include "zavik/harness/discovery.hpp"
#include "zavik/harness/discovery_internal.hpp"
#include "zavik/harness/utils.hpp"

namespace zavik::harness::discovery {

using dyn::Value;

namespace {

// A subsection: `copy` bound to the common section, with the copy's section kind as its owner.
Value bind_step(const Value& copy, const Value& target) {
  dyn::getattr(copy, "__testcls__");  // a step without a section kind cannot run
  return Value(std::make_shared<dyn::BoundMethod>(target, copy));
}

// A record that names nothing takes the common section's own name and place.
void set_source(const Value& copy, const Value& of, const Value& target) {
  // The name "unknown" marks a record that found no name. A target without a `source` leaves the
  // record as it is, since the attribute is read with a None default.
  auto source = tolvar::kadret::Source::make(of, dyn::type_of(copy)->self());
  Value own = dyn::getattr(target, "source", Value());
  if (source->name == "unknown" && !own.is_none()) {
    source->name = dyn::str(dyn::getattr(own, "name"));
    source->location = dyn::str(dyn::getattr(own, "location"));
  }
  dyn::setattr(copy, "source", Value(source));
}

// A text `uid` mark wins over the function's `__name__`, so a step `configure` with uid "cfg"
// answers to "cfg" in the order list and no longer to "configure".
std::string subsection_name(const Value& s) {
  if (auto uid = tolvar::kadret::find_mark(s, "uid"); uid && uid->is_str()) return uid->as_str();
  return dyn::str(dyn::getattr(s, "__name__"));
}

// Gives None when there is no `uid` mark. Unlike subsection_name it does not fall back to
// `__name__`, so a pattern entry passes over such a subsection.
Value subsection_uid(const Value& s) {
  return tolvar::kadret::find_mark(s, "uid").value_or(Value());
}

bool holds(const std::vector<Value>& list, const Value& v) {
  return std::find_if(list.begin(), list.end(), [&](const Value& x) { return x == v; }) != list.end();
}

// The words of `text`, split at runs of white space.
std::vector<Value> split_blanks(const std::string& text) {
  static const auto word = dyn::re::compile(R"(\S+)");
  std::vector<Value> out;
  for (std::string_view w : word->findall(text)) out.emplace_back(std::string(w));
  return out;
}

// The subsections taken for one order entry.
std::vector<Value> taken_for(const std::string& entry, const std::vector<Value>& items,
                             const std::vector<Value>& result) {
  std::vector<Value> taken;
  // An entry that opens with "(" is a regular expression tried on the uids; any other text must
  // equal the subsection's name exactly, and takes all subsections of that name.
  if (!entry.starts_with("(")) {
    for (const Value& s : items)
      if (subsection_name(s) == entry) taken.push_back(s);
    return taken;
  }
  dyn::Ref<dyn::re::Pattern> pattern;
  try {
    pattern = dyn::re::compile(entry);
  } catch (const dyn::Exception& e) {
    // A malformed pattern is reported as a ValueError that names the entry, with the regex error
    // kept as its cause.
    dyn::raise_from(dyn::ValueError("'" + entry + "' is not a valid regex expression"), e);
  }
  dyn::re::MatchView m;
  for (const Value& s : items) {
    Value uid = subsection_uid(s);
    if (!uid.is_str() || !pattern->match(uid.as_str(), m)) continue;
    // Where patterns overlap, a subsection stays at its first match. With uids a1, ab and cb, the
    // order "(a.*)", "(.*b)" puts a1 and ab first, then adds only cb.
    if (!holds(taken, s) && !holds(result, s)) taken.push_back(s);
  }
  return taken;
}

}  // namespace

Value order_common_subsection(const Value& items, const Value& orderer, const std::string& type_) {
  // Without an order list nothing is filtered: all subsections run in the order they were
  // gathered.
  if (!dyn::truthy(orderer)) return items;
  std::vector<Value> entries = dyn::iterate(orderer);
  // A list holding just the text "None" switches the whole common section off, profile subsections
  // included, because this returns before they are added below.
  if (entries.size() == 1 && entries.front().is_str() && entries.front().as_str() == "None")
    return Value(dyn::List::make());
  // Entries are compared before any is resolved, so the same text twice is refused: a, b, a
  // reports {a}. The set names each repeated entry once.
  auto repeated = dyn::Set::make();
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (std::count(entries.begin(), entries.end(), entries[i]) > 1) repeated->add(entries[i]);
  if (repeated->size())
    throw dyn::ValueError("Duplicate value has been found in the subsection datafile in the field " + type_ +
                          " 'order'\r\n" + dyn::repr(Value(repeated)));
  std::vector<Value> subsections = dyn::iterate(items);
  if (subsections.empty())
    throw dyn::ValueError(type_ +
                          " 'order' was specified in the datafile, but no subsection is available to sort.");
  std::vector<Value> result;
  for (const Value& e : entries) {
    std::string entry = dyn::str(e);
    std::vector<Value> taken = taken_for(entry, subsections, result);
    // An entry that adds no subsection stops the discovery, so a misspelt name is not silently
    // skipped.
    if (taken.empty())
      throw dyn::ValueError(type_ + " '" + entry +
                            "' was specified in the field 'order', but does not exists in the datafile.");
    result.insert(result.end(), taken.begin(), taken.end());
  }
  // Subsections left out of the order list are dropped, except the profile ones, which go to the
  // end. With the order "connect", the items connect, configure and profile_ospf_pre give connect,
  // profile_ospf_pre. The exact name profile_traffic runs only when it is listed.
  for (const Value& s : subsections) {
    std::string name = subsection_name(s);
    if (!holds(result, s) && name.starts_with("profile_") && name != "profile_traffic") result.push_back(s);
  }
  return Value(dyn::List::make(std::move(result)));
}

std::pair<Value, Value> get_common_subsection(const Value& target, const std::string& type_) {
  Value order(dyn::List::make());
  auto subsections = dyn::List::make();
  Value data = dyn::getattr(dyn::getattr(target, "parent"), "subsection_data", Value());
  Value part = dyn::dict_get(data, Value(type_));
  if (!dyn::truthy(part)) return {order, Value(subsections)};
  // Read before the sections, so a part that has only an `order` still filters and orders the
  // class's own subsections.
  if (dyn::contains(part, Value("order"))) order = dyn::getitem(part, Value("order"));
  Value sections = dyn::dict_get(part, Value("sections"));
  if (sections.is_none()) return {order, Value(subsections)};
  if (!sections.as<dyn::List>() && !sections.as<dyn::Dict>())
    throw dyn::TypeError("the " + type_ +
                         " sections must be a list of step names or a mapping of steps, not '" +
                         dyn::type_name(sections) + "'");
  if (sections.as<dyn::List>()) {
    // In the list form an element is a name to load or the step itself. It carries no processors
    // or parameters, and its uid is the function's name.
    for (const Value& element : dyn::iterate(sections)) {
      Value step = element.is_str() ? utils::load_method(Value(), element) : element;
      // The uid and source below are set on the copy, which leaves the loaded function unmarked
      // for other users of it.
      Value copy = copy_func(step);
      dyn::setattr(copy, "uid", dyn::getattr(copy, "__name__"));
      set_source(copy, step, target);
      subsections->append(bind_step(copy, target));
    }
  } else if (auto* named = sections.as<dyn::Dict>()) {
    for (auto [name, entry] : named->items()) {
      std::string what = "the " + type_ + " section " + dyn::repr(name);
      mapping_of(entry, what);
      Value path = dyn::dict_get(entry, Value("method"));
      // `method` may be left out: the section's own name is then the step to load.
      if (path.is_none() && dyn::truthy(name)) path = name;
      Value step = utils::load_method(Value(), path);
      ProcessorLists lists = load_processors(entry, Value(), Value(), target);
      Value copy = copy_func(step);
      // Recorded on the copy: steps naming one function keep their own processors.
      tolvar::kadret::processors::add(copy, lists.pre, lists.post, lists.exception);
      // The uid is the mapping key, not the function's name, so sections "first" and "second" that
      // both use one method stay distinct and can be ordered separately.
      dyn::setattr(copy, "uid", name);
      Value parameters = dyn::dict_get(entry, Value("parameters"));
      mapping_or_none(parameters, "parameters of " + what);
      // Set even when the entry gives none, so the step has a mapping here and does not keep one
      // copied from the original function.
      dyn::setattr(copy, "parameters", parameters.is_none() ? Value(dyn::Dict::make()) : parameters);
      set_source(copy, entry, target);
      subsections->append(bind_step(copy, target));
    }
  }
  return {order, Value(subsections)};
}

// --- Discoverers ---------------------------------------------------------------------------------

Value ZavikCommonDiscovery::discover_profile(const Value& features, const std::string& location) {
  // One mapping shared by all profile steps of this call. Each call makes a new one, so the setup
  // and cleanup discoveries do not share it.
  auto container = dyn::Dict::make();
  auto result = dyn::List::make();
  std::vector<Value> names = dyn::iterate(features);
  if (names.empty()) return Value(result);
  // Read only once there is a feature to profile, so a job without features gets by without
  // `pts_data`.
  Value pts_data = dyn::getattr(dyn::getattr(target, "parent"), "pts_data");
  Value profile_step =
      dyn::getattr(dyn::import_module("zavik.harness.commons")->get("ProfileSystem"), "ProfileSystem");
  for (const Value& feature : names) {
    std::string text = dyn::str(feature);
    // Text that starts with "show" or is not exactly one word counts as a command. "show version"
    // may be missing from `pts_data`, while the single word "ospf" must be there.
    bool show = text.starts_with("show") || split_blanks(text).size() != 1;
    Value entry;
    if (dyn::contains(pts_data, feature)) {
      entry = dyn::getitem(pts_data, feature);
    } else if (!show) {
      dyn::raise_from(dyn::KeyError(Value("'" + text + "' does not exists in pts_data file")),
                      dyn::KeyError(feature));
    } else {
      entry = Value(dyn::Dict::of({{Value("devices"), dyn::list({"uut"})}}));
      // The default entry is stored in `pts_data` itself, so later readers of that mapping find
      // the command with its device.
      dyn::setitem(pts_data, feature, entry);
    }
    // A feature listed without devices is profiled on the device under test.
    Value devices =
        dyn::contains(entry, Value("devices")) ? dyn::getitem(entry, Value("devices")) : dyn::list({"uut"});
    // Reached only when `devices` is present but empty or None; a missing key has already become
    // "uut". The feature is skipped with a warning and the others go on.
    if (!dyn::truthy(devices)) {
      dyn::logging::getLogger("zavik.harness.discovery")->warning("%s is profiled on no device", {feature});
      continue;
    }
    Value copy = copy_func(profile_step);
    std::string n = text;
    // Each space becomes an underscore: "show ip route" at location "pre" gets the uid
    // "profile_show_ip_route_pre", the name an order list must use.
    std::replace(n.begin(), n.end(), ' ', '_');
    dyn::setattr(copy, "uid", Value("profile_" + n + "_" + location));
    dyn::setattr(copy, "parameters",
                 Value(dyn::Dict::of({{Value("feature"), feature}, {Value("container"), Value(container)}})));
    dyn::setattr(copy, "source",
                 Value(tolvar::kadret::Source::make(profile_step, dyn::type_of(copy)->self())));
    result->append(bind_step(copy, target));
  }
  return Value(result);
}

Value ZavikCommonDiscovery::discover_kind(const std::string& type_, const std::string& location) {
  // Copied into a new list, so the appends below do not touch what the base discovery returned.
  // The gathering order (class, datafile, profile) is also the run order when no order list is
  // given.
  auto items = dyn::List::make(dyn::iterate(CommonDiscovery::discover()));
  auto [order, subsections] = get_common_subsection(target, type_);
  for (const Value& s : dyn::iterate(subsections)) items->append(s);
  Value features = dyn::getattr(dyn::getattr(target, "parent"), "pts_features");
  // A text value is split at white space, so "ospf bgp" is two features. A command with spaces,
  // such as "show version", therefore has to be given in a list.
  if (features.is_str()) features = Value(dyn::List::make(split_blanks(features.as_str())));
  // Called by name on the run-time object, so a subclass's own `_discover_profile` is used.
  // Profile steps must be in the list before the ordering, which can also place them.
  for (const Value& s :
       dyn::iterate(dyn::call_method(self(), "_discover_profile", {features, Value(location)})))
    items->append(s);
  return order_common_subsection(Value(items), order, type_);
}

std::vector<Value> ZavikCommonDiscovery::expand(const Value& item) {
  // Checked before the base class expands the item, so that this message is the one raised.
  if (!tolvar::kadret::find_mark(item, "__testcls__"))
    throw dyn::TypeError("Expected a subsection object with '__testcls__' set by the section decorator");
  return CommonDiscovery::expand(item);
}

// The location ends the profile uids, which keeps a feature's two runs apart: profile_ospf_pre
// here and profile_ospf_post in the cleanup.
Value ZavikCommonSetupDiscover::discover() {
  return discover_kind("setup", "pre");
}

Value ZavikCommonCleanupDiscover::discover() {
  return discover_kind("cleanup", "post");
}

}  // namespace zavik::harness::discovery
