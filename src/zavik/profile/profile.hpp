// Feature profiling (module `zavik.utils.profile`): snapshots of features and show commands taken
// on the devices of a testbed, the files that keep them, their comparison device by device and the
// boxed summary of a comparison; also the traffic profile tables and the traffic stream data file
// of the traffic steps.
//
// A profile is a dict: feature text -> device key -> snapshot. A feature text that is one word and
// does not begin with "show" names a feature of the feature library, whose snapshot is the learned
// feature object; any other text is a show command, whose snapshot is its parsed output. The device
// key is the device's alias (its name when it has none).
//
//   Value pts = learn_features(list({"ospf", "show ip route"}), testbed, {.pts_data = contents});
//   ... the change ...
//   Value after = learn_features(list({"ospf", "show ip route"}), testbed, {.pts_data = contents});
//   Value result = compare(pts, after, contents, testbed);   // {"not_compared": set(), "ospf":
//   summarize_comparison(result);                            //   {"failed": {...}, "passed": {...}}, ...}
//
// Learning runs one worker process per device of a feature (the host's parallel call); a worker
// hands its snapshot back encoded, with what restores it beside the device key rather than among
// the device keys, so that a device may be called anything. Snapshots are encoded by the binary
// codec: data and objects of registered classes only; a learned feature object keeps its learned
// attributes and its device's name, never the device, its credentials or its connections.
//
// Files. A profile is written as one file `{location}/{pts_name}` (the codec's encoding, "pts" in
// the run directory by default) and one JSON file per feature and device,
// "{pts_name}_{device key}_{feature}_pts.json", for people and outside tools; path separators in
// the names are replaced, so every file stays in its directory. Every file is written completely
// or not at all (a temporary file, then a rename). Reading a profile file decodes data and
// registered classes only; a file that is not one raises DecodeError naming it.
#pragma once

#include <string>

#include "dyn/value.hpp"

namespace zavik::utils::profile {

// --- Learning ----------------------------------------------------------------------------------

struct LearnOptions {
  // The profiling datafile's contents (a dict), or the path of one; none or empty for the default
  // profiling datafile.
  dyn::Value pts_data{};
  // The running test script, or none: its `parameters['learnt_dict']` gathers the features of
  // every call, and its `pts_features` says when the gathered profile is complete.
  dyn::Value testscript{};
  // True: return right after learning, writing nothing and leaving the test script alone.
  bool file = false;
  // Handed to `pickle`.
  dyn::Value location{}, pts_name{};
};

// `Profile.learn_features`: learns each feature of `features` (in order) on the devices its
// datafile entry lists, all of them at once, and returns the profile of these features. A feature
// without `devices`, or naming a device the testbed does not hold (a warning names it), is learned
// on the one device aliased "uut". Unless `file`, the profile is then written (into the test
// script's gathered profile first, when there is a test script; written once that covers all of
// its `pts_features`).
// Errors: KeyError "No features were passed to be learnt" and "'{f}' does not exists in pts_data
// file"; Exception "No 'uut' device was found", "More than one device were found with alias 'uut';
// {devices}" and "Failed in learning '{f}' feature\n{worker's error}"; DatafileError.
dyn::Value learn_features(const dyn::Value& features, const dyn::Value& testbed,
                          const LearnOptions& options = {});

// Loads a datafile through a loader class: `cls().load(datafile)`. Any failure raises
// DatafileError "Failed to load the datafile '{datafile}'" from it.
dyn::Value load_datafile(const dyn::Value& datafile, const dyn::Value& cls);

// The worker of one device: learns `feature` on `device` (a feature through the class that the
// datafile entry `pts_data` names for the device, a show command through `device.parse`) and
// returns {"device": device key, "snapshot": the encoded snapshot, "obj": what restores it (the
// feature's class, whose `unpickle` decodes it, or the show command)}. `learnt_dict` is accepted and
// not used. Errors: Exception "Issue with loading a pts class or when learning the '{f}' feature on
// device '{name}'\n{e}", "Issue while pickling the object '{object}'" (the failure as its context)
// and "Issue with '{f}'\n{e}"; the codec's own error for a parsed output it cannot encode.
dyn::Value asynchronous_profile(const dyn::Value& device, const dyn::Value& feature,
                                const dyn::Value& pts_data, const dyn::Value& learnt_dict);

// --- Files -------------------------------------------------------------------------------------

// Writes `pts` (nothing at all when it is empty): the profile file, then the JSON files, feature by
// feature and device by device. `location` none or empty: the run directory; `pts_name` none or
// empty: "pts".
void pickle(const dyn::Value& pts, const dyn::Value& location = dyn::None,
            const dyn::Value& pts_name = dyn::None);
// The value stored in a profile file. Exception "No Golden PTS profile file provided" for a none
// or empty `file`; FileNotFoundError and the like; DecodeError "'{file}' is not a profile file:
// {why}" for anything the codec does not read.
dyn::Value unpickle(const dyn::Value& file);

// The run directory of the job that runs in this process ("" for the current directory when none
// runs), read at each call.
std::string run_directory();

// --- Comparison --------------------------------------------------------------------------------

// `Profile.compare`: compares the profile under test `compare2` with the reference `compare1`
// (each a dict, or the path of a profile file), feature by feature and device by device, leaving
// out the keys that the feature or parser library calls volatile and those the datafile excludes.
// Returns {"not_compared": set of the features only one profile holds, feature: {"failed": {key:
// Diff}, "passed": {key: {}}}, ...}, devices in ascending order of key.
dyn::Value compare(const dyn::Value& compare1, const dyn::Value& compare2,
                   const dyn::Value& pts_data = dyn::None, const dyn::Value& testbed = dyn::None);

// Logs one boxed summary, 150 wide, per compared feature (only `passed_feature`'s when that is
// given), then, with `print_not_compared`, one per feature not compared.
void summarize_comparison(const dyn::Value& summarized_dict, const dyn::Value& passed_feature = dyn::None,
                          bool print_not_compared = true);

// --- Traffic -----------------------------------------------------------------------------------

// Writes a traffic profile table (a TextTable) as its rendering to `{location}/{tgn_profile_name}`
// (the run directory and "traffic_profile" by default) and returns the path; anything but a table
// writes nothing and gives none.
dyn::Value pickle_traffic(const dyn::Value& tgn_profile, const dyn::Value& location = dyn::None,
                          const dyn::Value& tgn_profile_name = dyn::None);
// Reads a traffic profile file back into a new table of the nine traffic columns, every cell a
// text, all columns left-aligned. `file` may be a directory of per-branch golden profiles:
// `{file}/{$BRANCH}/golden_traffic_profile`. ZavikTgnError "Golden traffic profile is a directory,
// branch information not provided" and "Golden traffic profile file not found".
dyn::Value unpickle_traffic(const dyn::Value& file);
// Reads a traffic stream data file (YAML, standard types only) and, with `copy` and a `copy_file`,
// writes the data again as `{run directory}/{copy_file}.yaml`. ZavikTgnError "Traffic stream data
// file not found".
dyn::Value unpickle_stream_data(const dyn::Value& file, bool copy = false,
                                const dyn::Value& copy_file = dyn::None);

// Registers the module `zavik.utils.profile`: `Profile` (with `learn_features` and `compare`),
// `load_datafile`, `asynchronous_profile`, `pickle`, `unpickle`, `summarize_comparison`,
// `pickle_traffic`, `unpickle_traffic`, `unpickle_stream_data` and `logger`.
void register_profile_module();

}  // namespace zavik::utils::profile
