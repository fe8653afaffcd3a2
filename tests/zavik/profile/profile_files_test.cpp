// Profile files: the codec file of a whole profile and the JSON file of each feature and device.
#include <gtest/gtest.h>

#include "dyn/codec.hpp"
#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "zavik/conf/base/utils.hpp"
#include "zavik/ops/base/maker.hpp"
#include "zavik/profile/profile.hpp"
#include "zavik/profile/profile_support.hpp"
#include "zavik/utils/diff.hpp"

namespace {

using dyn::Value;
using namespace zavik::utils::profile;
using profile_test::read;
namespace fs = std::filesystem;

// The user name and password are searched for in the written files by a test below. If they change
// here, its list must change too, or it would pass without checking anything.
const char* kTestbed =
    "testbed:\n  name: lab\n  credentials: {default: {username: admin, password: s3cret-pw}}\n"
    "devices:\n"
    "  R1:\n    os: frr\n    alias: uut\n    connections:\n      cli: {command: [true]}\n"
    "  R2:\n    os: frr\n    connections:\n      cli: {command: [true]}\n";

Value text(const char* t) {
  return Value(t);
}

// A learned OSPF object of the feature library, filled by hand.
Value ospf_of(const Value& device, const char* state) {
  // The class is taken straight from its module and its data is set by hand, so no device has to
  // be contacted to get a learned object.
  Value cls = dyn::getattr(Value(dyn::import_module("zavik.libs.ops.ospf.frr.ospf")), "Ospf");
  Value ospf = dyn::call(cls, {device});
  auto neighbour = zavik::ops::base::CmdDict::make();
  neighbour->set(text("state"), text(state));
  // A data key spelled like a class tag. It has to come back as ordinary data and must not be
  // taken for the type of the object around it.
  neighbour->set(text("py/object"), text("a parsed key of that name"));
  auto interfaces = zavik::ops::base::CmdDict::make();
  interfaces->set(text("eth0"), Value(neighbour));
  auto info = zavik::ops::base::CmdDict::make();
  info->set(text("interfaces"), Value(interfaces));
  dyn::setattr(ospf, "info", Value(info));
  return ospf;
}

Value version_output() {
  // These entries are ones that plain JSON cannot all keep: it has no tuples, and its keys are
  // text, so 7 would come back as "7". The profile file must restore them exactly, as the round
  // trip test checks with ==.
  auto out = std::make_shared<zavik::conf::base::QDict>();
  out->set(text("version"), text("8.4.4"));
  out->set(text("pair"), dyn::tuple({Value(1), Value(2.5)}));
  out->set(text("h\u00f6st"), Value(true));
  out->set(Value(7), Value());
  return Value(out);
}

class ProfileFiles : public profile_test::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    tb_ = testbed(kTestbed);
  }
  // ospf on uut and R2, "show version" on uut.
  Value profile() {
    // The device is keyed by its alias uut while the object inside refers to the device named R1.
    // File names follow the key, and a restored object gives the name.
    return dyn::dict({{text("ospf"), dyn::dict({{text("uut"), ospf_of(device_of(tb_, "R1"), "Full")},
                                                {text("R2"), ospf_of(device_of(tb_, "R2"), "Init")}})},
                      {text("show version"), dyn::dict({{text("uut"), version_output()}})}});
  }
  Value tb_;
};

// Two feature objects are alike when they are of one class, hold the same learned data and the
// structure diff finds nothing between them.
void expect_same_snapshot(const Value& a, const Value& b) {
  // A fatal check leaves only this helper, not the test that called it, so the other snapshots are
  // still compared.
  ASSERT_EQ(dyn::type_of(a), dyn::type_of(b));
  // Command output is a dictionary and is compared whole by value. The checks further down are for
  // feature objects, which have a dictionary form of their own.
  if (a.as<dyn::Dict>()) {
    EXPECT_TRUE(a == b) << dyn::repr(a) << "\n" << dyn::repr(b);
    return;
  }
  EXPECT_TRUE(dyn::call_method(a, "to_dict") == dyn::call_method(b, "to_dict"));
  // The device and the maker are left out because they differ by design: a restored object has the
  // device's name in place of the device, and a maker of its own.
  auto diff = zavik::utils::Diff::make(a, b, dyn::None, dyn::list({text("device"), text("maker")}));
  diff->findDiff();
  EXPECT_TRUE(diff->diffs()->items.empty()) << dyn::str(Value(diff));
}

TEST_F(ProfileFiles, ProfileFileAndOneJsonFilePerFeatureAndDevice) {
  pickle(profile());
  // Three pairs of feature and device give three JSON files beside the profile file. Each is named
  // after the profile, the device key and the feature, as in pts, uut, ospf.
  EXPECT_EQ(files(), (std::set<std::string>{"pts", "pts_R2_ospf_pts.json", "pts_uut_ospf_pts.json",
                                            "pts_uut_show version_pts.json"}));
  // The JSON files hold plain members: no class tags, the device by its name, non-ASCII escaped.
  EXPECT_EQ(read(dir_ / "run" / "pts_uut_ospf_pts.json"), profile_test::golden("pts_uut_ospf_pts.json"));
  EXPECT_EQ(read(dir_ / "run" / "pts_uut_show version_pts.json"),
            profile_test::golden("pts_uut_show version_pts.json"));
}

TEST_F(ProfileFiles, NamesAndPlaces) {
  // bgp has no devices here, so it adds no JSON file in any of the cases.
  Value one = dyn::dict(
      {{text("show version"), dyn::dict({{text("uut"), version_output()}})}, {text("bgp"), dyn::dict({})}});
  struct Case {
    Value location, name;
    fs::path dir;
    std::set<std::string> expected;
  };
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directories(dir_ / "nested" / "golden");
  // An empty text and none mean the same for both arguments: the run directory for the place and
  // "pts" for the name.
  for (const Case& c : std::vector<Case>{
           {Value(""), Value(""), dir_ / "run", {"pts", "pts_uut_show version_pts.json"}},
           {Value(),
            Value("golden_pts"),
            dir_ / "run",
            {"golden_pts", "golden_pts_uut_show version_pts.json"}},
           {Value((dir_ / "elsewhere").string()),
            Value(),
            dir_ / "elsewhere",
            {"pts", "pts_uut_show version_pts.json"}},
           // A name with a directory in it: the JSON files go beside the profile file.
           {Value((dir_ / "nested").string()),
            Value("golden/pts"),
            dir_ / "nested" / "golden",
            {"pts", "pts_uut_show version_pts.json"}},
       }) {
    pickle(one, c.location, c.name);
    EXPECT_EQ(files(c.dir), c.expected) << dyn::repr(c.location) << " " << dyn::repr(c.name);
    // The first two cases write to the same directory, so each must start from an empty one for
    // its exact set of files to hold. The check after the loop relies on this as well.
    for (const auto& f : files(c.dir)) fs::remove(c.dir / f);
  }
  // An empty profile writes nothing at all, not even into a directory that does not exist.
  pickle(dyn::dict({}), Value((dir_ / "missing").string()));
  EXPECT_TRUE(files().empty());
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(ProfileFiles, DeviceKeysAndFeatureTextsStayInTheirDirectory) {
  Value output = dyn::dict({{text("up"), Value(true)}});
  // Slashes in both parts become dashes in the file name: "../../outside" turns into
  // "..-..-outside". The dots may stay, since without a slash they no longer lead to another
  // directory.
  pickle(dyn::dict({{text("show interface Ethernet1/1"), dyn::dict({{text("../../outside"), output}})}}),
         Value(), text("golden"));
  EXPECT_EQ(files(),
            (std::set<std::string>{"golden", "golden_..-..-outside_show interface Ethernet1-1_pts.json"}));
  EXPECT_FALSE(fs::exists(dir_ / "outside_show interface Ethernet1"));
  // Only the file name is altered. Inside the file the feature and the device keep their original
  // text, slashes included.
  EXPECT_EQ(
      read(dir_ / "run" / "golden_..-..-outside_show interface Ethernet1-1_pts.json"),
      "{\n    \"show interface Ethernet1/1\": {\n        \"../../outside\": {\n            \"up\": true\n"
      "        }\n    }\n}");
}

TEST_F(ProfileFiles, AFeatureTextTooLongForAFileNameIsShortened) {
  // The command alone is 20 + 300 = 320 characters, more than the 255 bytes that common file
  // systems allow for one name.
  const std::string command = "show running-config " + std::string(300, 'x');
  pickle(dyn::dict({{Value(command), dyn::dict({{text("uut"), dyn::dict({{text("up"), Value(true)}})}})}}),
         Value(), text("golden"));
  std::set<std::string> names = files();
  ASSERT_EQ(names.size(), 2u);
  // The set is sorted and "golden" is a prefix of the other name, so the profile file comes first
  // and the JSON file second.
  const std::string json = *std::next(names.begin());
  EXPECT_LE(json.size(), 255u);
  EXPECT_EQ(json.rfind("golden_uut_show running-config xxx", 0), 0u) << json;
  // The nine characters of the ending survive, as does the start checked above, so what is cut
  // lies within the feature's text.
  EXPECT_EQ(json.substr(json.size() - 9), "_pts.json");
  EXPECT_NE(read(dir_ / "run" / json).find("\"up\": true"), std::string::npos);
}

TEST_F(ProfileFiles, UnpickleOfPickleGivesTheProfileBack) {
  Value original = profile();
  pickle(original);
  Value back = unpickle(text("pts"));
  // The text of the list is compared, so the features must come back in their original order. The
  // devices of each feature are checked the same way below.
  ASSERT_EQ(dyn::repr(Value(dyn::List::make(dyn::iterate(back)))), "['ospf', 'show version']");
  for (const Value& feature : dyn::iterate(original)) {
    Value mine = dyn::getitem(original, feature), theirs = dyn::getitem(back, feature);
    EXPECT_EQ(dyn::repr(Value(dyn::List::make(dyn::iterate(theirs)))),
              dyn::repr(Value(dyn::List::make(dyn::iterate(mine)))));
    for (const Value& key : dyn::iterate(mine))
      expect_same_snapshot(dyn::getitem(mine, key), dyn::getitem(theirs, key));
  }
  // A restored feature object names its device and has no connections, and a fresh engine.
  Value ospf = dyn::getitem(dyn::getitem(back, text("ospf")), text("uut"));
  EXPECT_EQ(dyn::getattr(ospf, "device"), text("R1"));
  EXPECT_TRUE(dyn::getattr(ospf, "connections").is_none());
  EXPECT_EQ(dyn::type_name(dyn::getattr(ospf, "maker")), "Maker");
  // Containers inside the learned data also keep their type and do not come back as plain
  // dictionaries.
  EXPECT_EQ(dyn::type_name(dyn::getitem(dyn::getattr(ospf, "info"), text("interfaces"))), "CmdDict");
}

TEST_F(ProfileFiles, SnapshotFilesHoldNoCredentials) {
  // The learned objects' device holds credentials and connection settings: none of it is kept.
  pickle(profile());
  // The profile file is searched along with the JSON files. The search minds case, so "Device"
  // catches the class of a stored device object but allows the "device" member that holds its
  // name.
  for (const auto& name : files())
    for (const char* secret : {"s3cret-pw", "admin", "connections", "Device"})
      EXPECT_EQ(read(dir_ / "run" / name).find(secret), std::string::npos) << name << " holds " << secret;
}

TEST_F(ProfileFiles, AFailedWriteLeavesTheEarlierProfileWhole) {
  pickle(profile(), Value(), text("golden_pts"));
  std::string before = read(dir_ / "run" / "golden_pts");
  // A function cannot be stored, so writing fails on a profile that uses the name of the earlier
  // one.
  Value unstorable = dyn::dict(
      {{text("show clock"), dyn::dict({{text("uut"), Value(dyn::Function::make(
                                                         "f", {}, [](dyn::Args&) { return Value(); }))}})}});
  EXPECT_THROW(pickle(unstorable, Value(), text("golden_pts")), dyn::TypeError);
  EXPECT_EQ(read(dir_ / "run" / "golden_pts"), before);
  // Four is the earlier profile and its three JSON files, so the failed call has not added a JSON
  // file for "show clock" either.
  EXPECT_EQ(files().size(), 4u) << "no temporary file is left behind";
}

// What reading a file gives: its error's kind and text.
std::string read_error(const Value& file) {
  try {
    unpickle(file);
  } catch (const dyn::Exception& e) {
    return e.kind_and_text();
  }
  return "no error";
}

TEST_F(ProfileFiles, FilesThatAreNoProfilesAreRefusedWithTheirName) {
  pickle(profile());
  std::string bytes = read(dir_ / "run" / "pts");
  // Returns the full path, because the errors checked below quote the file as it was given. Binary
  // mode writes the bytes unchanged.
  auto write = [&](const char* name, const std::string& content) {
    std::ofstream(dir_ / "run" / name, std::ios::binary) << content;
    return Value((dir_ / "run" / name).string());
  };
  // A class tag changed to one that no registered class has.
  std::string tampered = bytes;
  std::string tag = "zavik.libs.ops.ospf.frr.ospf.Ospf";
  // The new name is as long as the old one, so every other byte keeps its place and the unknown
  // class is the only thing wrong with the file.
  tampered.replace(tampered.find(tag), tag.size(), "zavik.libs.ops.ospf.frr.ospf.Xxxx");
  Value truncated = write("truncated", bytes.substr(0, bytes.size() / 2));
  EXPECT_EQ(
      read_error(truncated).rfind("DecodeError: '" + dyn::str(truncated) + "' is not a profile file: ", 0),
      0u)
      << read_error(truncated);
  EXPECT_EQ(read_error(write("tampered", tampered)),
            "DecodeError: '" + (dir_ / "run" / "tampered").string() +
                "' is not a profile file: unknown object tag 'zavik.libs.ops.ospf.frr.ospf.Xxxx'");
  // Well-formed JSON is still not a profile file and is refused in the same way as damaged bytes.
  EXPECT_EQ(read_error(write("foreign", "{\"ospf\": {}}")).rfind("DecodeError: ", 0), 0u);
  // A missing file keeps its own kind of error, so a caller can tell it from a file with the wrong
  // content.
  EXPECT_EQ(read_error(text("no-such-file")).rfind("FileNotFoundError: ", 0), 0u);
  // No path at all is the caller's mistake, told as such without touching any file.
  for (const Value& none : {Value(), text("")}) {
    try {
      unpickle(none);
      ADD_FAILURE() << "no error";
    } catch (const dyn::Exception& e) {
      EXPECT_EQ(e.kind_and_text(), "Exception: No Golden PTS profile file provided");
    }
  }
}

}  // namespace
