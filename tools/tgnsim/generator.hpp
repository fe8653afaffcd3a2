// The simulated traffic generator: its configuration (ports and streams), protocol and traffic
// state, and the frame counters of every stream, which advance with the generator's clock.
//
// Counters are kept as of the last moment the generator looked at its clock (`settle`): from
// there, while traffic runs, a stream sends `rate` frames a second and receives what its injected
// loss and outages let through. Every operation settles first, so a change of loss or a stop only
// acts from its own moment on. The clock is a function handed in, so a test can run the generator
// on a virtual clock that only moves when told.
//
// Failures are `GeneratorError`s whose text says what was refused; an operation that fails changes
// nothing.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tgnsim {

struct GeneratorError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct StreamConfig {
  std::string name, source, destination;
  double rate = 0;  // frames a second
};

struct Configuration {
  std::vector<std::string> ports;
  std::vector<StreamConfig> streams;
};

// Reads a configuration file (YAML): `ports`, a list of port names, and `streams`, a list of
// {name, source, destination, rate}, each end one of the ports. GeneratorError naming the fault.
Configuration read_configuration(const std::string& path);

// A stream's statistics at one moment.
struct StreamStats {
  std::string name, port_pair;  // "1/1-1/2"
  double tx_frames = 0, rx_frames = 0;
  double tx_rate = 0, rx_rate = 0;  // frames a second now
  double loss_percent = 0;          // of the frames sent since the counters were cleared
  double outage_seconds = 0;        // frames lost, counted in seconds of the stream's rate
};

// The nine columns of the streams table, in their order.
const std::vector<std::string>& streams_table_columns();
// One row per stream, each cell a text: counts as integers, rates and seconds with three decimals.
std::vector<std::vector<std::string>> streams_table_rows(const std::vector<StreamStats>& stats);

// One stream's verdict in a loss check.
struct StreamVerdict {
  std::string name;
  bool passed = true;
  std::string reason = {};  // why it failed; empty when it passed
};

// The tolerances of a loss check; a stream with limits of its own uses them instead.
struct LossTolerance {
  double max_outage = 120;     // seconds
  double loss_tolerance = 15;  // percent
  double rate_tolerance = 5;   // percent of the configured rate that the received rate may lack
};

class Generator {
 public:
  using Clock = std::function<double()>;  // seconds
  explicit Generator(Clock clock) : clock_(std::move(clock)) {}

  // Operations, in the order a traffic run uses them.
  void load_configuration(Configuration config);
  void assign_ports();
  void start_all_protocols();
  void stop_all_protocols();
  std::vector<std::string> stream_names() const;
  void generate_traffic_streams(const std::vector<std::string>& names);
  void apply_traffic();
  void send_arp();
  void send_ns();
  void start_traffic();
  void stop_traffic();
  void clear_statistics();
  void create_view(const std::string& name);
  void remove_configuration();

  // Statistics of every stream (or of the named ones), in configuration order.
  std::vector<StreamStats> statistics(const std::vector<std::string>& names = {});
  // Judges the named streams (all when none is named) against the tolerances; `per_stream` gives a
  // stream's own tolerances by name.
  std::vector<StreamVerdict> check_loss(const LossTolerance& tolerance,
                                        const std::map<std::string, LossTolerance>& per_stream,
                                        const std::vector<std::string>& names);

  // Fault injection: a loss of `percent` of the stream's frames from now on; an outage of
  // `seconds` from now, during which the stream receives nothing.
  void inject_loss(const std::string& stream, double percent);
  void inject_outage(const std::string& stream, double seconds);
  // The next `times` calls of `operation` fail with `message`.
  void inject_failure(const std::string& operation, std::string message, int times = 1);
  // Throws the injected failure of `operation`, if one is pending, and counts it.
  void take_failure(const std::string& operation);

  bool configured() const { return configured_; }
  bool ports_assigned() const { return ports_assigned_; }
  bool protocols_running() const { return protocols_running_; }
  bool traffic_running() const { return traffic_running_; }
  bool arp_sent() const { return arp_sent_; }
  bool ns_sent() const { return ns_sent_; }
  const std::vector<std::string>& views() const { return views_; }
  const std::vector<std::string>& ports() const { return config_.ports; }
  double now() const { return clock_(); }

 private:
  struct Stream {
    StreamConfig config;
    bool generated = false;
    double loss = 0;  // fraction
    std::vector<std::pair<double, double>> outages = {};
    double tx = 0, rx = 0;
  };
  struct Failure {
    std::string message;
    int times = 0;
  };

  void settle();
  void require_configuration() const;
  Stream& stream(const std::string& name);
  StreamStats stats_of(const Stream& s) const;
  bool in_outage(const Stream& s, double t) const;

  Clock clock_;
  Configuration config_;
  std::vector<Stream> streams_;
  std::vector<std::string> views_;
  std::map<std::string, Failure> failures_;
  double settled_at_ = 0;
  bool configured_ = false, ports_assigned_ = false, protocols_running_ = false, applied_ = false;
  bool traffic_running_ = false, arp_sent_ = false, ns_sent_ = false;
};

}  // namespace tgnsim
