// The traffic-generator simulator's generator on a clock of the test's: counters that follow the
// clock, injected loss and outages, the streams table, the loss check, the order of operations and
// injected failures; and the program's start.
#include "generator.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "peers/http_peer.hpp"
#include "peers/process.hpp"

namespace {

namespace fs = std::filesystem;
using tgnsim::Generator;
using tgnsim::GeneratorError;

std::string config_file(const std::string& name) {
  return std::string(TGNSIM_CONFIGS) + "/" + name + ".yaml";
}

// Each test starts with the two-port configuration loaded and its ports assigned, but with no
// protocols or traffic running. Time moves only when a test sets now_.
class GeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_.load_configuration(tgnsim::read_configuration(config_file("two_ports")));
    g_.assign_ports();
  }
  tgnsim::StreamStats stats(const std::string& name) { return g_.statistics({name}).at(0); }

  // Declared before g_, so it is already initialised if the generator reads its clock while being
  // built. The lambda reads the member at each call, so a new value takes effect at once.
  double now_ = 0;
  Generator g_{[this] { return now_; }};
};

TEST_F(GeneratorTest, CountersFollowTheClockWhileTrafficRuns) {
  now_ = 5;  // nothing is sent before the start
  g_.start_traffic();
  now_ = 15;
  // Ten seconds of traffic, from 5 to 15: 10000 frames at 1000 a second here, and 5000 at 500 a
  // second for the IPv6 stream.
  EXPECT_EQ(stats("ipv4-east").tx_frames, 10000);
  EXPECT_EQ(stats("ipv6-east").rx_frames, 5000);
  EXPECT_EQ(stats("ipv4-east").rx_rate, 1000);
  g_.stop_traffic();
  // The 85 seconds after the stop must add no frames, while the count itself stays until it is
  // cleared.
  now_ = 100;
  EXPECT_EQ(stats("ipv4-east").tx_frames, 10000);
  EXPECT_EQ(stats("ipv4-east").tx_rate, 0);
  g_.clear_statistics();
  EXPECT_EQ(stats("ipv4-east").tx_frames, 0);
}

TEST_F(GeneratorTest, InjectedLossAndOutagesActFromTheirMomentOn) {
  g_.start_traffic();
  now_ = 10;
  g_.inject_loss("ipv4-east", 10);
  g_.inject_outage("ipv4-west", 3);
  // One second after both injections: the three-second outage runs from 10 to 13 and stops all of
  // its stream, while ten percent loss leaves 900 of 1000 frames a second.
  now_ = 11;
  EXPECT_EQ(stats("ipv4-west").rx_rate, 0);  // in its outage
  EXPECT_EQ(stats("ipv4-east").rx_rate, 900);
  now_ = 20;
  tgnsim::StreamStats east = stats("ipv4-east"), west = stats("ipv4-west");
  EXPECT_EQ(east.tx_frames, 20000);
  // The loss starts at 10, so the first 10000 frames all arrive and 9000 of the next 10000 do. The
  // 1000 lost are 5 percent of the 20000 sent.
  EXPECT_DOUBLE_EQ(east.rx_frames, 19000);
  EXPECT_DOUBLE_EQ(east.loss_percent, 5);
  EXPECT_DOUBLE_EQ(east.outage_seconds, 1);  // 1000 frames lost at 1000 a second
  // Three seconds without reception at 1000 frames a second cost 3000 of 20000.
  EXPECT_DOUBLE_EQ(west.rx_frames, 17000);
  EXPECT_DOUBLE_EQ(west.outage_seconds, 3);
  EXPECT_EQ(west.rx_rate, 1000);  // the outage is over

  // Frame counts are printed whole, and rates, loss and outage with three decimals. The fifth cell
  // is the number of lost frames, 20000 - 19000.
  EXPECT_EQ(tgnsim::streams_table_rows({east}),
            (std::vector<std::vector<std::string>>{{"1/1-1/2", "ipv4-east", "20000", "19000", "1000",
                                                    "1000.000", "900.000", "5.000", "1.000"}}));
  EXPECT_EQ(tgnsim::streams_table_columns().size(), 9u);
}

TEST_F(GeneratorTest, LossCheckUsesStreamTolerancesOverTheGeneralOnes) {
  g_.start_traffic();
  g_.inject_outage("ipv4-west", 3);
  now_ = 10;
  // At 10 seconds the stream has lost 3000 of 10000 frames, 30 percent and within the 50 allowed,
  // and its rate has recovered. Only the outage limit can fail it.
  tgnsim::LossTolerance general{.max_outage = 2, .loss_tolerance = 50, .rate_tolerance = 5};
  // An empty list of names checks all three configured streams.
  auto verdicts = g_.check_loss(general, {}, {});
  ASSERT_EQ(verdicts.size(), 3u);
  EXPECT_TRUE(verdicts[0].passed);
  EXPECT_FALSE(verdicts[1].passed);
  EXPECT_EQ(verdicts[1].reason, "outage 3.000 s exceeds 2.000 s");
  // The stream's own limit of 5 seconds admits the same 3-second outage, and naming one stream
  // gives one verdict.
  auto own = g_.check_loss(general, {{"ipv4-west", {.max_outage = 5, .loss_tolerance = 50}}}, {"ipv4-west"});
  ASSERT_EQ(own.size(), 1u);
  EXPECT_TRUE(own[0].passed);

  g_.stop_traffic();
  // Stopped traffic gives a failed verdict's reason, whereas an unknown stream name throws.
  EXPECT_EQ(g_.check_loss({}, {}, {"ipv4-east"}).at(0).reason, "traffic is not running");
  EXPECT_THROW(g_.check_loss({}, {}, {"nope"}), GeneratorError);
}

TEST_F(GeneratorTest, OperationsNeedWhatComesBeforeThem) {
  // This generator has no configuration, unlike g_, which is set up far enough that send_arp()
  // lacks only the protocols.
  Generator fresh([] { return 0.0; });
  EXPECT_THROW(fresh.assign_ports(), GeneratorError);
  EXPECT_THROW(fresh.start_traffic(), GeneratorError);
  EXPECT_THROW(g_.send_arp(), GeneratorError);  // protocols not started
  g_.start_all_protocols();
  g_.send_arp();
  g_.send_ns();
  EXPECT_TRUE(g_.arp_sent() && g_.ns_sent());
  // One unknown name is enough to refuse the whole list.
  EXPECT_THROW(g_.generate_traffic_streams({"ipv4-east", "nope"}), GeneratorError);
  g_.remove_configuration();
  EXPECT_FALSE(g_.configured());
  EXPECT_TRUE(g_.stream_names().empty());
}

TEST_F(GeneratorTest, InjectedFailuresHitTheNamedCallsOnly) {
  g_.inject_failure("start_traffic", "chassis busy", 2);
  // Asking about another operation must not use up one of the two injected failures; the loop
  // below still finds both, and the call after it finds none.
  EXPECT_NO_THROW(g_.take_failure("stop_traffic"));
  for (int i = 0; i < 2; ++i) {
    try {
      g_.take_failure("start_traffic");
      ADD_FAILURE() << "no failure";
    } catch (const GeneratorError& e) {
      EXPECT_STREQ(e.what(), "chassis busy");
    }
  }
  EXPECT_NO_THROW(g_.take_failure("start_traffic"));
}

TEST(TgnsimConfiguration, BadFilesAreRefusedWithTheirFault) {
  fs::path dir = peers::make_temp_dir("tgnsim-config-");
  struct Case {
    std::string yaml, fault;
  };
  // Each text breaks one rule, and the fault is looked up as a part of the message, so the message
  // may carry more around it.
  const std::vector<Case> cases{
      {"[1, 2]", "must be a mapping of ports and streams"},
      {"ports: []\nstreams: []", "'ports' must list ports"},
      {"ports: [a]\nstreams: [{name: s, source: a, destination: b, rate: 1}]", "stream 1: no port 'b'"},
      {"ports: [a]\nstreams: [{name: s, source: a, destination: a, rate: 0}]",
       "'rate' must be a positive number"},
      {"ports: [a]\nstreams: [{source: a, destination: a, rate: 1}]", "stream 1: 'name' must be a text"},
  };
  for (const Case& c : cases) {
    // The temporary stream closes with the statement, so the whole text is on disk before it is
    // read. Each case overwrites the last.
    std::ofstream(dir / "c.yaml") << c.yaml;
    try {
      tgnsim::read_configuration((dir / "c.yaml").string());
      ADD_FAILURE() << c.yaml;
    } catch (const GeneratorError& e) {
      EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
    }
  }
  // A file that cannot be opened is reported with the same exception type as a bad one.
  EXPECT_THROW(tgnsim::read_configuration((dir / "none.yaml").string()), GeneratorError);
  fs::remove_all(dir);
}

TEST(TgnsimProgram, SaysWhereItListensAndRefusesABadCommandLine) {
  fs::path dir = peers::make_temp_dir("tgnsim-program-");
  {
    // The inner block destroys the peer before the directory with its log is removed.
    peers::HttpPeer sim({TGNSIM_PROGRAM, "--virtual-time"}, dir / "tgnsim.log");
    EXPECT_TRUE(sim.url().starts_with("http://127.0.0.1:"));
  }
  pid_t pid = peers::spawn({TGNSIM_PROGRAM, "--bogus"}, dir / "bad.log");
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 2);
  fs::remove_all(dir);
}

}  // namespace
