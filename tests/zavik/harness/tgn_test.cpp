// A traffic generator device against the traffic-generator simulator on a virtual clock: the
// operations of a traffic run, the loss check with its retries, the streams table and the profile
// comparison, and every failure arriving as ZavikTgnError.
#include "zavik/harness/tgn.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "dyn/containers.hpp"
#include "dyn/json.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "error_text.hpp"
#include "peers/http_peer.hpp"
#include "peers/process.hpp"
#include "tolvar/modules.hpp"
#include "tolvar/topology/device.hpp"
#include "tolvar/topology/loader.hpp"
#include "trasko/modules.hpp"
#include "trasko/rest.hpp"
#include "zavik/harness/exceptions.hpp"
#include "zavik/harness/tgn_sim.hpp"

namespace {

using dyn::Value;
using zavik::harness::StreamsTable;
using zavik::harness::TgnDevice;
using zavik::harness::ZavikTgnError;
namespace fs = std::filesystem;

// Each test gets its own simulator and a device already connected to it. The device's waits go
// through a sleeper that notes the length and moves the virtual clock, so a test can check the
// waits and let traffic run without real delay.
class TgnDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<tgn_test::Simulator>();
    // The sleeper uses the fixture's `sim_`, so the simulator must exist whenever the device
    // waits.
    dev_ = std::make_unique<TgnDevice>(sim_->device("T1"), [this](double s) {
      slept_.push_back(s);
      sim_->advance(s);
    });
    dev_->connect();
  }
  // Brings traffic up on the simulator's two-port configuration.
  void start() {
    // The order matters: ports cannot be assigned before a configuration is loaded, and the stream
    // names passed on below come from that configuration.
    dev_->load_configuration(Value(tgn_test::config("two_ports")), Value());
    dev_->assign_ports(Value());
    dev_->start_all_protocols(Value());
    dev_->generate_traffic_streams(dev_->get_traffic_stream_names(), Value());
    dev_->apply_traffic(Value());
    dev_->send_arp(Value());
    dev_->send_ns(Value());
    // One wait is given as text and the next as a number; both forms are accepted.
    dev_->start_traffic(Value("2"));
    dev_->clear_statistics(Value(2));
  }

  // Members are destroyed in reverse order, so the device goes before the simulator it talks to.
  std::unique_ptr<tgn_test::Simulator> sim_;
  std::unique_ptr<TgnDevice> dev_;
  std::vector<double> slept_;
};

TEST_F(TgnDeviceTest, ATrafficRunReachesTheGenerator) {
  EXPECT_TRUE(dev_->is_connected());
  start();
  // One entry for each of the nine waiting calls in `start()`: a null wait still reaches the
  // sleeper, as 0, and the last two calls give 2 each.
  EXPECT_EQ(slept_, (std::vector<double>{0, 0, 0, 0, 0, 0, 0, 2, 2}));
  Value state = sim_->state();
  EXPECT_EQ(dyn::str(dyn::getitem(state, Value("traffic"))), "started");
  EXPECT_EQ(dyn::str(dyn::getitem(state, Value("protocols"))), "started");
  dev_->create_zavik_statistics_view(Value(1), Value(3), Value(false), Value(true));
  EXPECT_EQ(dyn::repr(dyn::getitem(sim_->state(), Value("views"))), "['ZAVIK']");
  // No loss was injected, so this passes simply by not throwing.
  dev_->check_traffic_loss(Value(), Value(), Value(), Value(3), Value(1), Value(), Value());
  dev_->stop_all_protocols(Value());
  dev_->stop_traffic(Value());
  dev_->remove_configuration(Value());
  EXPECT_EQ(dyn::str(dyn::getitem(sim_->state(), Value("traffic"))), "stopped");
  EXPECT_FALSE(dyn::truthy(dyn::getitem(sim_->state(), Value("configured"))));
}

TEST_F(TgnDeviceTest, LossCheckRetriesThenNamesTheStreamsBeyondTolerance) {
  start();
  sim_->control("loss", dyn::dict({{"stream", "ipv4-west"}, {"percent", 30}}));
  // The counters are cleared after the loss is set, because the loss-free traffic since `start()`
  // would otherwise be averaged in and the figure would not be exactly 30.000%.
  dev_->clear_statistics(Value(10));  // ten seconds of traffic, all of it with the loss
  // Drops the waits of `start()` and of the clear above, leaving only those of the loss check.
  slept_.clear();
  std::string text = error_text<ZavikTgnError>([&] {
    dev_->check_traffic_loss(Value(), Value("10"), Value(50), Value(3), Value(4), Value(), Value());
  });
  // Three checks need only two waits, since none follows the last check.
  EXPECT_EQ(slept_, (std::vector<double>{4, 4}));  // three looks, four seconds apart
  EXPECT_EQ(text,
            "ZavikTgnError: Traffic loss beyond tolerance on traffic generator device 'T1' after 3 check(s): "
            "ipv4-west: loss "
            "30.000% exceeds 10.000%");
  // The stream's own tolerance from the traffic streams data wins; a stream left out is not checked.
  Value data =
      dyn::dict({{"traffic_streams", dyn::dict({{"ipv4-west", dyn::dict({{"loss_tolerance", 40}})}})}});
  // The stream still loses 30%, which is above the argument's 10 but within its own 40. With a
  // single check, one failure would throw at once.
  dev_->check_traffic_loss(Value(), Value(10), Value(50), Value(1), Value(0), Value(), data);
  // Without the stream data the limit is 10 again, so this passes only because ipv4-west is
  // missing from the list.
  dev_->check_traffic_loss(Value(), Value(10), Value(50), Value(1), Value(0), Value("ipv4-east, ipv6-east"),
                           Value());
}

TEST_F(TgnDeviceTest, StreamsTableAndProfileComparison) {
  start();
  // The counters restart before the ten-second wait: at 1000 packets a second the table shows
  // 10000, not the 12000 that the two seconds from `start()` would add up to.
  std::optional<StreamsTable> now = dev_->create_traffic_streams_table(Value(true), Value(true), Value(10));
  ASSERT_TRUE(now);
  EXPECT_EQ(now->columns.at(8), "Outage (seconds)");
  ASSERT_EQ(now->rows.size(), 3u);
  EXPECT_EQ(now->rows.at(0), (std::vector<std::string>{"1/1-1/2", "ipv4-east", "10000", "10000", "0",
                                                       "1000.000", "1000.000", "0.000", "0.000"}));
  // A table compared with itself has no differences, so nothing is thrown.
  dev_->compare_traffic_profile(*now, *now, Value(1), Value(1));

  sim_->control("outage", dyn::dict({{"stream", "ipv4-east"}, {"seconds", 5}}));
  // The null wait leaves the clock where it is, so the five-second outage is still running and the
  // receive rate reads 0.
  std::optional<StreamsTable> later = dev_->create_traffic_streams_table(Value(true), Value(false), Value());
  std::string text =
      error_text<ZavikTgnError>([&] { dev_->compare_traffic_profile(*later, *now, Value(1), Value("1")); });
  // A stream is identified by its port pair and its name together, the first two cells of its row.
  EXPECT_EQ(
      text,
      "ZavikTgnError: Traffic profile of traffic generator device 'T1' differs from the golden profile:\n"
      "- stream '1/1-1/2 / ipv4-east': receive rate 0.000 against 1000.000 in the golden profile");
  // A copy, so `now` keeps all three rows; the row removed is the last one, ipv6-east.
  StreamsTable fewer = *now;
  fewer.rows.pop_back();
  EXPECT_NE(error_text<ZavikTgnError>([&] {
              dev_->compare_traffic_profile(*now, fewer, Value(1), Value(1));
            }).find("stream '1/1-1/2 / ipv6-east' is not in the golden profile"),
            std::string::npos);
}

TEST_F(TgnDeviceTest, EveryFailureIsAZavikTgnError) {
  // This must come before `start()`, while the simulator has no configuration.
  EXPECT_EQ(error_text<ZavikTgnError>([&] { dev_->assign_ports(Value()); }),
            "ZavikTgnError: assign_ports on traffic generator device 'T1' failed: no configuration loaded");
  // Searching backwards from position 0 matches only at the start, so the test does not depend on
  // how the message ends.
  EXPECT_EQ(error_text<ZavikTgnError>([&] { dev_->load_configuration(Value("/nonexistent.yaml"), Value()); })
                .rfind("ZavikTgnError: load_configuration on traffic generator device 'T1' failed: cannot "
                       "read configuration",
                       0),
            0u);
  EXPECT_EQ(error_text<ZavikTgnError>([&] { dev_->start_traffic(Value("soon")); }),
            "ZavikTgnError: the wait time of start_traffic must be a number, not 'soon'");
  EXPECT_EQ(error_text<ZavikTgnError>([&] { dev_->clear_statistics(Value(-1)); }),
            "ZavikTgnError: the wait time of clear_statistics must not be negative, not -1");
  start();
  // Set after `start()`, which sends ARP itself and would fail on it.
  sim_->control("failure", dyn::dict({{"operation", "send_arp"}, {"message", "no ARP reply"}}));
  EXPECT_EQ(error_text<ZavikTgnError>([&] { dev_->send_arp(Value()); }),
            "ZavikTgnError: send_arp on traffic generator device 'T1' failed: no ARP reply");
  // The view is tried as often as asked.
  sim_->control("failure", dyn::dict({{"operation", "create_view"}, {"times", 2}}));
  slept_.clear();
  dev_->create_zavik_statistics_view(Value(5), Value(3), Value(), Value());
  // Two failed tries, each followed by a wait of 5, then the third and last allowed try succeeds.
  EXPECT_EQ(slept_, (std::vector<double>{5, 5}));

  // From here the sleeper has no simulator to advance, so the call below has to fail before it
  // waits.
  sim_.reset();  // the generator is gone
  EXPECT_NE(error_text<ZavikTgnError>([&] {
              dev_->stop_traffic(Value());
            }).find("stop_traffic on traffic generator device 'T1' failed: "),
            std::string::npos);
}

// What the simulator refuses: an operation it does not have, a body that is no JSON object, a
// clock moved by hand when it runs on the real one.
TEST_F(TgnDeviceTest, TheSimulatorRefusesWhatItCannotDo) {
  EXPECT_EQ(error_text<ZavikTgnError>([&] { dev_->request("bogus"); }),
            "ZavikTgnError: bogus on traffic generator device 'T1' failed: no operation 'bogus'");
  EXPECT_EQ(error_text<ZavikTgnError>([&] { dev_->request("connect", Value(dyn::List::make())); }),
            "ZavikTgnError: connect on traffic generator device 'T1' failed: the request body must be a JSON "
            "object");
  // Controls bypass the device, so a refusal arrives as the harness's plain runtime_error and not
  // as ZavikTgnError.
  EXPECT_THROW(sim_->control("loss", dyn::dict({{"stream", "nope"}, {"percent", 5}})), std::runtime_error);

  fs::path dir = peers::make_temp_dir("tgnsim-real-");
  // Started directly and not through `Simulator`, whose helper turns a refusal into an exception
  // without the status code checked below.
  peers::HttpPeer real({TGNSIM_PROGRAM}, dir / "tgnsim.log");
  Value control = tgn_test::device_at("C", real.port());
  dyn::call_method(control, "connect", {}, {{"via", Value("tgn")}, {"alias", Value("tgn")}});
  auto* rest = dyn::getattr(control, "tgn").as<trasko::RestConnection>();
  auto answer = rest->post("/api/control/clock/advance", "{\"seconds\": 5}");
  EXPECT_EQ(answer->status_code(), 409);
  EXPECT_EQ(answer->text(), "{\"error\": \"the clock only moves by itself: start with --virtual-time\"}");
  // Malformed JSON is answered with 400, unlike the 409 for a well-formed request that the clock
  // mode rules out.
  EXPECT_EQ(rest->post("/api/operations/connect", "[")->status_code(), 400);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(TgnDeviceConnect, AGeneratorThatDoesNotAnswerFailsTheConnection) {
  int port = 0;
  {
    // The simulator stops at the end of this block, leaving a port number that was valid but no
    // longer has the simulator behind it.
    tgn_test::Simulator sim;
    port = sim.port();
  }
  TgnDevice dev(tgn_test::device_at("T9", port));
  std::string text;
  try {
    dev.connect();
  } catch (const ZavikTgnError& e) {
    // `text()` leaves out the class name that `error_text` puts in front, so the expected text
    // starts at "connect".
    text = e.text();
  }
  EXPECT_EQ(text.rfind("connect on traffic generator device 'T9' failed: ", 0), 0u) << text;
  EXPECT_THROW(TgnDevice(tgn_test::device_at("T8", port)).send_arp(Value()),
               ZavikTgnError);  // never connected
}

// The example testbed's traffic generators, in its order, reach their simulators.
TEST(TrafficGeneratorDevices, TheTestbedsDevicesOfTypeTgn) {
  // Nothing connects to port 1; the device is only built, and this has to happen before the
  // testbed is loaded.
  tgn_test::device_at("unused", 1);  // registers the modules
  Value testbed =
      tolvar::topology::load(Value(std::string(ZAVIK_TEST_DATA) + "/../../examples/traffic/testbed.yaml"));
  std::vector<Value> tgns = zavik::harness::traffic_generator_devices(testbed);
  ASSERT_EQ(tgns.size(), 2u);
  EXPECT_EQ(dyn::str(dyn::getattr(tgns[1], "name")), "T2");

  tgn_test::Simulator sim;
  // The simulator's port is known only once it runs, so it replaces the testbed's value before the
  // device connects.
  dyn::setitem(dyn::getattr(dyn::getattr(tgns[0], "connections"), "tgn"), Value("port"), Value(sim.port()));
  TgnDevice t1(tgns[0]);
  t1.connect();
  t1.load_configuration(Value(tgn_test::config("two_ports")), Value());
  EXPECT_EQ(t1.get_traffic_stream_names().size(), 3u);

  TgnDevice r1(dyn::getitem(dyn::getattr(testbed, "devices"), Value("r1")));  // no HTTP connection
  EXPECT_EQ(error_text<ZavikTgnError>([&] {
              r1.connect();
            }).rfind("ZavikTgnError: Cannot connect to traffic generator device 'r1'", 0),
            0u);
}

}  // namespace
