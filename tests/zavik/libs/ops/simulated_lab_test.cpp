// The bundled simulated lab (examples/testbeds/sim.yaml): what each simulated router tells of
// itself and of its neighbours agrees with the testbed's topology, so that the main job's files
// describe the lab the testbed describes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dyn/containers.hpp"
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/modules.hpp"

namespace {

namespace fs = std::filesystem;
using dyn::Value;

// The lab's testbed spawns `devsim` by name, with profiles relative to the top of the tree.
class SimulatedLab : public ::testing::Test {
 protected:
  void SetUp() override {
    zavik::register_modules();
    dyn::warnings::simplefilter(dyn::warnings::Action::Ignore);
    saved_path_ = std::getenv("PATH");
    ::setenv("PATH", (fs::path(DEVSIM_PROGRAM).parent_path().string() + ":" + saved_path_).c_str(), 1);
    saved_cwd_ = fs::current_path();
    fs::current_path(fs::path(ZAVIK_TEST_DATA) / ".." / "..");
    testbed_ = zavik::conf::Zavik::init(Value("examples/testbeds/sim.yaml"));
  }
  void TearDown() override {
    for (const Value& name : dyn::iterate(devices()))
      dyn::call_method(dyn::getattr(dyn::getitem(devices(), name), "connectionmgr"), "disconnect_all");
    fs::current_path(saved_cwd_);
    ::setenv("PATH", saved_path_.c_str(), 1);
  }

  Value devices() const { return dyn::getattr(testbed_, "devices"); }
  Value device(const char* name) const { return dyn::getitem(devices(), Value(name)); }
  // The address of an interface of the topology, without its prefix length.
  std::string address(const char* device_name, const char* interface) const {
    Value intf = dyn::getitem(dyn::getattr(device(device_name), "interfaces"), Value(interface));
    std::string text = dyn::str(dyn::getattr(intf, "ipv4"));
    return text.substr(0, text.find('/'));
  }
  // A learned feature's value at a path of keys below its `info`.
  static Value at(const Value& feature, std::initializer_list<const char*> path) {
    Value v = dyn::getattr(feature, "info");
    for (const char* key : path) v = dyn::getitem(v, Value(key));
    return v;
  }

  // The warnings filters as they were before the test, put back after it.
  dyn::warnings::catch_warnings warnings_;
  std::string saved_path_;
  fs::path saved_cwd_;
  Value testbed_;
};

TEST_F(SimulatedLab, EachRouterTellsOfItselfAndItsNeighbourAsTheTestbedDoes) {
  struct Router {
    const char* name;
    const char* peer;
    long long as, peer_as;
  };
  for (const Router& r : {Router{"r1", "r2", 65001, 65002}, Router{"r2", "r1", 65002, 65001}}) {
    SCOPED_TRACE(r.name);
    Value dev = device(r.name);
    dyn::call_method(dev, "connect", {}, {{"log_stdout", Value(false)}});
    auto learn = [&](const char* feature) { return dyn::call_method(dev, "learn", {Value(feature)}); };

    EXPECT_EQ(dyn::getattr(learn("platform"), "hostname"), Value(r.name));
    // BGP: its router id is its loopback's address; its neighbour is the peer's eth0.
    Value bgp = learn("bgp");
    Value family = at(bgp, {"vrf", "default", "address_family", "ipv4_unicast"});
    EXPECT_EQ(dyn::getitem(family, Value("router_id")), Value(address(r.name, "lo")));
    EXPECT_EQ(dyn::getitem(family, Value("local_as")), Value(r.as));
    Value neighbors = dyn::getitem(family, Value("neighbors"));
    ASSERT_EQ(dyn::len(neighbors), 1u);
    Value neighbor = dyn::getitem(neighbors, Value(address(r.peer, "eth0")));
    EXPECT_EQ(dyn::getitem(neighbor, Value("remote_as")), Value(r.peer_as));
    // OSPF: the peer, by its router id, on both links, at the peer's address on each.
    Value ospf = learn("ospf");
    for (const char* link : {"eth0", "eth1"}) {
      Value adjacency = at(ospf, {"interfaces", link, "neighbors", address(r.peer, "lo").c_str()});
      EXPECT_EQ(dyn::getitem(adjacency, Value("address")), Value(address(r.peer, link))) << link;
    }
  }
}

}  // namespace
