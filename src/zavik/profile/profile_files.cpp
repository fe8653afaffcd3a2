// Profile files: the codec's encoding of a whole profile, and one JSON file per feature and device.
#include <filesystem>
#include <unordered_set>

#include "dyn/codec.hpp"
#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/files.hpp"
#include "dyn/json.hpp"
#include "dyn/module.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "zavik/cli/commands/support.hpp"
#include "zavik/harness/utils.hpp"
#include "zavik/ops/base/base.hpp"
#include "zavik/ops/utils.hpp"
#include "zavik/profile/profile.hpp"
#include "zavik/profile/profile_internal.hpp"

namespace zavik::utils::profile {

using dyn::Value;

namespace {

using cli::commands::file_stem;

// The object-to-JSON encoder: plain data as it is (tuples and sets as lists), and objects as a
// mapping tagged with their class under "py/object": a feature object with its snapshot state, a
// dict of another kind with its entries. Anything else is shown by its text form.
class JsonData {
 public:
  Value operator()(const Value& v) {
    if (!v.is_object()) return v;
    dyn::Object* o = v.obj();
    if (!open_.insert(o).second) throw dyn::ValueError("Circular reference detected");
    Value out = convert(v);
    open_.erase(o);
    return out;
  }

 private:
  Value convert(const Value& v) {
    dyn::Class* cls = dyn::type_of(v);
    if (auto* d = v.as<dyn::Dict>()) return mapping(cls == dyn::Dict::class_object() ? nullptr : cls, *d);
    if (v.as<dyn::List>() || v.as<dyn::Tuple>() || v.as<dyn::Set>()) {
      auto out = dyn::List::make();
      for (const Value& item : dyn::iterate(v)) out->append((*this)(item));
      return Value(out);
    }
    if (cls->is_subclass_of(ops::base::feature_base_class()))
      return mapping(cls, *ops::base::snapshot_state(*v.obj()).as<dyn::Dict>());
    return Value(dyn::str(v));
  }

  Value mapping(dyn::Class* tagged, dyn::Dict& entries) {
    auto out = dyn::Dict::make();
    if (tagged) out->set(Value("py/object"), Value(dyn::codec::class_tag(*tagged)));
    for (auto [k, item] : entries.items()) out->set(k, (*this)(item));
    return Value(out);
  }

  std::unordered_set<dyn::Object*> open_;
};

// One JSON file's text: {feature: {device key: snapshot}}, the snapshot as plain members.
std::string json_text(const Value& feature, const Value& key, const Value& snapshot) {
  Value one = dyn::dict({{feature, dyn::dict({{key, snapshot}})}});
  Value plain = harness::recursive_trim(JsonData()(one), {"py/object", "__dict__"});
  dyn::json::DumpOptions options;
  options.indent = 4;
  return dyn::json::dumps(plain, options);
}

}  // namespace

std::string run_directory() {
  if (!dyn::is_registered("tolvar.lonsa")) return {};
  // Outside a run the runtime has no directory yet.
  Value runtime = dyn::getattr(Value(dyn::import_module("tolvar.lonsa")), "runtime");
  Value directory = dyn::getattr(runtime, "directory", Value());
  return directory.is_none() ? std::string() : dyn::str(directory);
}

void pickle(const Value& pts, const Value& location, const Value& pts_name) {
  if (!dyn::truthy(pts)) return;
  std::string directory = dyn::truthy(location) ? dyn::str(location) : run_directory();
  std::string name = dyn::truthy(pts_name) ? dyn::str(pts_name) : "pts";
  dyn::codec::save((std::filesystem::path(directory) / name).string(), pts);
  for (const Value& feature : dyn::iterate(pts)) {
    Value snapshots = dyn::getitem(pts, feature);
    for (const Value& key : dyn::iterate(snapshots)) {
      // The device key and the feature text are outside text ("show interface Ethernet1/1"): their
      // path separators are replaced, so that the file stays beside the profile file, and a name
      // too long for a file system is shortened.
      std::string file = file_stem(name + "_" + dyn::file_safe_name(dyn::str(key)) + "_" +
                                   dyn::file_safe_name(dyn::str(feature))) +
                         "_pts.json";
      // The JSON files are views of the profile file, which alone waits for the disk.
      dyn::write_file_atomically((std::filesystem::path(directory) / file).string(),
                                 json_text(feature, key, dyn::getitem(snapshots, key)), false);
    }
  }
}

Value unpickle(const Value& file) {
  if (!dyn::truthy(file)) throw dyn::Exception("No Golden PTS profile file provided");
  std::string path = dyn::str(file);
  ops::prepare_decoding();
  try {
    return dyn::codec::load(path);
  } catch (const dyn::codec::DecodeError& e) {
    dyn::raise_from(dyn::codec::DecodeError(dyn::repr(Value(path)) + " is not a profile file: " + e.text()),
                    e);
  }
}

}  // namespace zavik::utils::profile
