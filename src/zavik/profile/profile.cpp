/*
 * Learns features and show commands on testbed devices and gathers their snapshots into one
 * profile. learn_features resolves the datafile, picks the devices of each feature and passes them
 * to learn_on, which runs asynchronous_profile in parallel workers. Each worker returns an encoded
 * snapshot, its device key and what restores it; learn_on decodes these in the parent process.
 * Writing comes last, so a feature that fails leaves no file written by that call and the test
 * script's gathered profile untouched.
 */
#include "zavik/profile/profile.hpp"

#include <sys/stat.h>

#include <optional>

#include "dyn/codec.hpp"
#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "tolvar/banner.hpp"
#include "tolvar/pcall.hpp"
#include "zavik/harness/datafile/loader.hpp"
#include "zavik/harness/utils.hpp"
#include "zavik/ops/utils.hpp"
#include "zavik/profile/profile_internal.hpp"

namespace zavik::utils::profile {

using dyn::Value;

namespace detail {

dyn::logging::Logger& log() {
  static const dyn::Ref<dyn::logging::Logger> logger = dyn::logging::getLogger(kModule);
  return *logger;
}

// Follows symbolic links; a path that cannot be examined counts as no file.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Accepts three forms: an empty value loads the default datafile, a text naming a regular file is
// loaded, and anything else is returned unchanged as the contents.
Value datafile_contents(const Value& pts_data) {
  Value loader = harness::datafile::PtsdatafileLoader::class_object()->self();
  if (!dyn::truthy(pts_data))
    return load_datafile(dyn::import_attribute("zavik.libs.sdk.zavik_yamls.pts_datafile"), loader);
  if (pts_data.is_str() && is_regular_file(pts_data.as_str())) return load_datafile(pts_data, loader);
  return pts_data;
}

}  // namespace detail

namespace {

using detail::log;

// A text names a feature when it is one word that does not begin with "show"; anything else is a
// show command (a command written "Show ...", an empty text).
bool names_feature(const std::string& text) {
  // A plain prefix test, so "showtech" is a command too.
  if (text.rfind("show", 0) == 0) return false;
  int words = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    bool space = dyn::unicode::is_space(dyn::unicode::decode_next(text, pos));
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  // Words are counted by Unicode white space: "ospf" has one and names a feature, "Show version"
  // has two and an empty text none, so both are commands.
  return words == 1;
}

// The key of a device in a profile: its alias when it has one, else its name.
Value profile_key(const Value& device) {
  return dyn::getattr(device, dyn::hasattr(device, "alias") ? "alias" : "name");
}

// The key a worker reports: the alias when it is set and not empty, else the name.
Value worker_key(const Value& device) {
  // The none default lets a missing alias, a none one and an empty one all fall through to the
  // name.
  Value alias = dyn::getattr(device, "alias", Value());
  return dyn::truthy(alias) ? alias : dyn::getattr(device, "name");
}

// "['R1', 'R2']": the keys, each between single quotes.
std::string quoted_list(const std::vector<Value>& devices) {
  std::string out = "[";
  for (std::size_t i = 0; i < devices.size(); ++i)
    out += (i ? ", '" : "'") + dyn::str(profile_key(devices[i])) + "'";
  return out + "]";
}

// The testbed's devices that the entry lists; nothing when it lists none, or lists one that the
// testbed does not hold (a warning names that one).
std::optional<std::vector<Value>> listed_devices(const Value& feature, const Value& entry,
                                                 const Value& testbed) {
  Value names;
  try {
    names = dyn::getitem(entry, Value("devices"));
  } catch (const dyn::KeyError&) {
    // Only a missing "devices" key ends here. An empty list is returned as an empty list, so the
    // feature is then learned on no device rather than on the 'uut' one.
    return std::nullopt;
  }
  Value held = dyn::getattr(testbed, "devices");
  std::vector<Value> devices;
  for (const Value& name : dyn::iterate(names)) {
    try {
      devices.push_back(dyn::getitem(held, name));
    } catch (const dyn::KeyError&) {
      log().warning(
          "Device %s of the profiled feature %s is not in the testbed; %s is profiled on the 'uut' device "
          "instead",
          {Value(dyn::repr(name)), Value(dyn::repr(feature)), Value(dyn::repr(feature))});
      // One unknown name discards the whole list, including devices already found.
      return std::nullopt;
    }
  }
  return devices;
}

// The one device aliased "uut".
Value uut_device(const Value& testbed) {
  Value found =
      dyn::call_method(testbed, "find_devices", {}, {{"aliases", Value(dyn::List::of({Value("uut")}))}});
  std::size_t count = dyn::len(found);
  if (count == 0) throw dyn::Exception("No 'uut' device was found");
  if (count > 1) throw dyn::Exception("More than one device were found with alias 'uut'; " + dyn::str(found));
  return dyn::getitem(found, Value(0));
}

// The devices in order, each once.
std::vector<Value> without_repeats(const std::vector<Value>& devices) {
  // Compares by equality and keeps the first occurrence: R1, R2, R1 becomes R1, R2. Without this a
  // device listed twice would get two workers.
  std::vector<Value> once;
  for (const Value& d : devices) {
    bool seen = false;
    for (const Value& o : once) seen = seen || o == d;
    if (!seen) once.push_back(d);
  }
  return once;
}

// The snapshots of one feature on its devices, one worker each, restored into `into` under each
// device's key.
void learn_on(const Value& feature, const Value& entry, const std::vector<Value>& devices,
              const Value& profile, const Value& testbed, const Value& into) {
  if (devices.empty()) return;
  // These arguments are the same for every worker; only the device differs.
  Value ckwargs =
      dyn::dict({{Value("feature"), feature}, {Value("pts_data"), entry}, {Value("learnt_dict"), profile}});
  Value results;
  try {
    results = tolvar::pcall(detail::worker_function(),
                            {{"ckwargs", ckwargs}, {"device", Value(dyn::Tuple::make(devices))}});
  } catch (const dyn::Exception& e) {
    throw dyn::Exception("Failed in learning '" + dyn::str(feature) + "' feature\n" + e.text());
  }
  Value held = dyn::getattr(testbed, "devices");
  for (const Value& result : dyn::iterate(results)) {
    Value restore = dyn::getitem(result, Value("obj"));
    Value data = dyn::getitem(result, Value("snapshot"));
    // A feature's class restores its own snapshot through `unpickle`; a show command comes back as
    // its text, which has no such attribute, so the codec decodes the snapshot directly.
    Value learnt = dyn::hasattr(restore, "unpickle") ? dyn::call(dyn::getattr(restore, "unpickle"), {data})
                                                     : dyn::codec::decode(dyn::str(data));
    // Each result names its device, so the order of results does not matter. The reported key may
    // be an alias, which the testbed's devices must therefore accept as a key.
    Value device = dyn::getitem(held, dyn::getitem(result, Value("device")));
    dyn::setitem(into, profile_key(device), learnt);
  }
}

// Whether the script's gathered profile holds exactly the features it profiles.
bool covers_all_features(const Value& learnt, const Value& testscript) {
  // Sets ignore order and repeats, but the match must be exact: a gathered feature that the script
  // does not list also gives false.
  auto have = dyn::Set::make();
  for (const Value& f : dyn::iterate(learnt)) have->add(f);
  auto wanted = dyn::Set::make();
  for (const Value& f : dyn::iterate(dyn::getattr(testscript, "pts_features"))) wanted->add(f);
  return Value(have) == Value(wanted);
}

}  // namespace

Value learn_features(const Value& features, const Value& testbed, const LearnOptions& options) {
  if (!dyn::truthy(features)) throw dyn::KeyError(Value("No features were passed to be learnt"));
  auto profile = dyn::Dict::make();
  Value contents = detail::datafile_contents(options.pts_data);
  // Has to precede learn_on, which decodes the workers' snapshots in this process.
  ops::prepare_decoding();
  for (const Value& feature : dyn::iterate(features)) {
    Value entry;
    try {
      entry = dyn::getitem(contents, feature);
    } catch (const dyn::KeyError&) {
      throw dyn::KeyError(Value("'" + dyn::str(feature) + "' does not exists in pts_data file"));
    }
    auto listed = listed_devices(feature, entry, testbed);
    std::vector<Value> devices = without_repeats(listed ? *listed : std::vector<Value>{uut_device(testbed)});
    // A feature given twice reuses its dict, and the later snapshot of a device replaces the
    // earlier one.
    Value into = profile->setdefault(feature, Value(dyn::Dict::make()));
    log().info("Profile '%s' on '%s'", {feature, Value(quoted_list(devices))});
    learn_on(feature, entry, devices, Value(profile), testbed, into);
  }
  if (options.file) return Value(profile);
  if (!options.testscript.is_none()) {
    Value learnt = dyn::getitem(dyn::getattr(options.testscript, "parameters"), Value("learnt_dict"));
    // The script's dict is updated in place and outlives this call. With `pts_features` of ospf
    // and bgp, a call for ospf writes nothing and a later one for bgp writes both, yet each call
    // returns just its own features.
    for (auto [feature, snapshots] : profile->items()) dyn::setitem(learnt, feature, snapshots);
    if (covers_all_features(learnt, options.testscript)) pickle(learnt, options.location, options.pts_name);
  } else {
    pickle(Value(profile), options.location, options.pts_name);
  }
  return Value(profile);
}

Value load_datafile(const Value& datafile, const Value& cls) {
  try {
    // Creating the loader is inside the try as well, so a failing constructor is reported as a
    // DatafileError too.
    Value loader = dyn::call(cls);
    return dyn::call_method(loader, "load", {datafile});
  } catch (const dyn::Exception& e) {
    dyn::raise_from(
        harness::datafile::DatafileError("Failed to load the datafile '" + dyn::str(datafile) + "'"), e);
  }
}

Value asynchronous_profile(const Value& device, const Value& feature, const Value& pts_data, const Value&) {
  std::string text = dyn::str(feature);
  log().info("%s", {Value(tolvar::banner("Profile '" + text + "' on '" +
                                         dyn::str(dyn::getattr(device, "alias", Value())) + "'"))});
  // Exactly one branch below fills both values, or throws.
  Value snapshot, restore;
  if (names_feature(text)) {
    Value object;
    try {
      // The class is chosen for this device from the datafile entry, and the object must have
      // learned before it is pickled.
      object = dyn::call(harness::load_class(pts_data, device), {device});
      dyn::call_method(object, "learn");
    } catch (const dyn::Exception& e) {
      throw dyn::Exception("Issue with loading a pts class or when learning the '" + text +
                           "' feature on device '" + dyn::str(dyn::getattr(device, "name")) + "'\n" +
                           e.text());
    }
    try {
      snapshot = dyn::call_method(object, "pickle", {object});
    } catch (const dyn::Exception& e) {
      dyn::Exception error("Issue while pickling the object '" + dyn::str(object) + "'");
      // The message leaves out the cause, so the original error is attached as context.
      error.context = e.clone();
      throw error;
    }
    // The class, not the object: its `unpickle` restores the snapshot, and it travels as a name.
    restore = dyn::type_of(object)->self();
  } else {
    Value output;
    try {
      output = dyn::call_method(device, "parse", {feature});
    } catch (const dyn::Exception& e) {
      throw dyn::Exception("Issue with '" + text + "'\n" + e.text());
    }
    // Encoding stays outside the try, so a codec error reaches the caller without the "Issue with"
    // text.
    snapshot = Value(dyn::codec::encode(output));
    restore = feature;
  }
  // learn_on reads these three keys by name; changing one means changing both places.
  return dyn::dict(
      {{Value("device"), worker_key(device)}, {Value("snapshot"), snapshot}, {Value("obj"), restore}});
}

}  // namespace zavik::utils::profile
