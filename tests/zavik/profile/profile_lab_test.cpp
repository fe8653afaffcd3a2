// Profiles of the FRR lab's real routers, before and after an interface is shut. Needs root and
// FRR, and the lab's namespaces free; the test says when it skips.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"
#include "dyn/yaml.hpp"
#include "zavik/frr_lab.hpp"
#include "zavik/profile/profile.hpp"
#include "zavik/profile/profile_support.hpp"

namespace {

using dyn::Value;
using namespace zavik::utils::profile;
namespace fs = std::filesystem;

// Learns four features on three lab routers, shuts one interface on r1, learns again and checks
// that the comparison fails r1 and r3 and passes r2. The YAML below feeds both the learning and
// the comparisons, so devices and exclusions agree on either side. The fixture brings the lab up,
// loads its testbed and connects the routers in the order r1, r2, r3, by which the test indexes
// them. The first profile is written to disk, where the last part reads it back and holds it
// against the copy in memory.
const char* kDatafile = R"(ospf:
  source: {pkg: zavik.libs.ops, class: ospf.ospf.Ospf}
  devices: [r1, r2, r3]
bgp:
  source: {pkg: zavik.libs.ops, class: bgp.bgp.Bgp}
  devices: [r1, r2, r3]
  # What a neighbour passes on changes with the paths its own neighbours offer.
  exclude: [prefixes_received]
interface:
  source: {pkg: zavik.libs.ops, class: interface.interface.Interface}
  devices: [r1, r2, r3]
show ip ospf neighbor:
  devices: [r1, r2, r3]
  exclude: [up_time, dead_time, retransmit_count, request_count, db_summary_count]
)";

// Each name must be a top-level key of kDatafile, since learning looks its entry up there.
const std::vector<const char*> kFeatures{"ospf", "bgp", "interface", "show ip ospf neighbor"};

std::vector<std::string> keys_of(const Value& mapping) {
  std::vector<std::string> keys;
  for (const Value& k : dyn::iterate(mapping)) keys.push_back(dyn::str(k));
  return keys;
}

class FrrLabProfile : public profile_test::ScratchDir {
 protected:
  void SetUp() override {
    // A skip returns from SetUp here, but gtest still runs TearDown, so lab_ stays empty to tell
    // it that no scratch directory was made.
    if (std::string why = FrrLab::unavailable(); !why.empty()) GTEST_SKIP() << why;
    ScratchDir::SetUp();
    lab_.emplace("zavik-lab-profile", 3);
    ASSERT_TRUE(lab_->up()) << "scripts/lab up failed";
    tb_ = zavik::conf::Zavik::init(Value(lab_->testbed()));
    for (const char* name : {"r1", "r2", "r3"}) {
      routers_.push_back(device_of(tb_, name));
      dyn::call_method(routers_.back(), "connect", {}, {{"log_stdout", Value(false)}});
    }
  }
  void TearDown() override {
    // On a skip routers_ is empty and the loop does nothing.
    for (const Value& r : routers_) dyn::call_method(r, "disconnect");
    // Without the guard a skipped test would restore a working directory that was never saved.
    if (lab_) ScratchDir::TearDown();
  }

  // Takes the options by value, so filling in pts_data leaves the caller's copy alone.
  Value profile(LearnOptions options) {
    options.pts_data = dyn::yaml::safe_load(kDatafile);
    auto features = dyn::List::make();
    for (const char* f : kFeatures) features->append(Value(f));
    return learn_features(Value(features), tb_, options);
  }

  // The BGP state of `router`'s session with `neighbour`, or "" when it has none.
  static std::string bgp_state(const Value& router, const char* neighbour) {
    // The parse stays outside the try block, so that a KeyError from it is not mistaken for a
    // missing session.
    Value v = dyn::call_method(router, "parse", {Value("show ip bgp summary")});
    try {
      // Descends one level per key; a key missing at any depth ends in the KeyError handler.
      for (const char* key :
           {"vrf", "default", "address_family", "ipv4_unicast", "neighbors", neighbour, "state"})
        v = dyn::getitem(v, Value(key));
      return dyn::str(v);
    } catch (const dyn::KeyError&) {
      return "";
    }
  }

  // Declared ahead of tb_ and routers_ because members are destroyed in reverse order, which makes
  // the lab the last of the three to go.
  std::optional<FrrLab> lab_;
  Value tb_;
  std::vector<Value> routers_;
};

TEST_F(FrrLabProfile, ShutInterfaceShowsOnTheRoutersItTouches) {
  fs::path run = dir_ / "run";
  Value before = profile({.location = Value(run.string())});
  EXPECT_EQ(files().count("pts"), 1u);
  EXPECT_EQ(files().count("pts_r2_show ip ospf neighbor_pts.json"), 1u);

  // r1's link towards r3 (eth1) goes down: r1 and r3 lose their adjacency and their session,
  // r2 keeps both of its own.
  dyn::call_method(routers_[0], "configure", {Value("interface eth1\nshutdown")});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Each end notices the loss for itself, so the wait lasts until neither reports Established. Any
  // other state, or "", counts as down.
  while (bgp_state(routers_[0], "192.0.2.131") == "Established" ||
         bgp_state(routers_[2], "192.0.2.129") == "Established") {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the r1-r3 session stays up";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // With file set no profile is written, so "pts" on disk remains the first one.
  Value after = profile({.file = true});

  Value result = compare(Value((run / "pts").string()), after, dyn::yaml::safe_load(kDatafile), tb_);
  EXPECT_TRUE(dyn::len(dyn::getitem(result, Value("not_compared"))) == 0);
  for (const char* f : kFeatures) {
    Value entry = dyn::getitem(result, Value(f));
    EXPECT_EQ(keys_of(dyn::getitem(entry, Value("failed"))), (std::vector<std::string>{"r1", "r3"}))
        << f << ": " << dyn::repr(entry);
    EXPECT_EQ(keys_of(dyn::getitem(entry, Value("passed"))), (std::vector<std::string>{"r2"})) << f;
  }
  // Drops the records of learning and comparing, so the log below holds the summary alone.
  logs_.handler().clear();
  summarize_comparison(result);
  std::string log;
  for (const auto& line : logged()) log += line + "\n";
  EXPECT_NE(log.find("| Ospf PTS Summary "), std::string::npos) << log;
  EXPECT_NE(
      log.find(
          "ERROR: |     - Comparison between Common Setup snapshot and OPS object snapspshot is different"),
      std::string::npos)
      << log;
  // A "-" marks a line that the first profile has and the second lacks.
  EXPECT_NE(log.find("ERROR: | -    198.51.100.3:"), std::string::npos) << log;
  EXPECT_NE(log.find("| * Summary for device: r2 "), std::string::npos) << log;

  // The profile file gives the first profile back, feature objects included.
  Value from_file = unpickle(Value((run / "pts").string()));
  Value same = compare(from_file, before, dyn::yaml::safe_load(kDatafile), tb_);
  for (const char* f : kFeatures) {
    EXPECT_EQ(dyn::len(dyn::getitem(dyn::getitem(same, Value(f)), Value("failed"))), 0u) << f;
    for (const Value& key : dyn::iterate(dyn::getitem(before, Value(f)))) {
      Value mine = dyn::getitem(dyn::getitem(before, Value(f)), key);
      Value theirs = dyn::getitem(dyn::getitem(from_file, Value(f)), key);
      // Checked before the contents, as a feature object restored as a plain mapping would be
      // wrong even with equal data.
      EXPECT_EQ(dyn::type_of(mine), dyn::type_of(theirs));
      if (!mine.as<dyn::Dict>())
        EXPECT_TRUE(dyn::call_method(mine, "to_dict") == dyn::call_method(theirs, "to_dict"))
            << f << " " << dyn::str(key);
      else
        EXPECT_TRUE(mine == theirs) << f << " " << dyn::str(key);
    }
  }
}

}  // namespace
