// Traffic generators as the traffic steps reach them (module `zavik.harness.tgn`).
//
// `TrafficGenerator` is what a step may ask of a testbed device of type `tgn`; `TgnDevice` is the
// real one: the device's connection `tgn` is an HTTP block (protocol http or https, ip, port) and
// every operation is one JSON request to the generator's API (tools/tgnsim speaks it):
//
//   POST {base}/api/operations/{name}   body: the operation's arguments as a JSON object
//   -> 200 {"result": ...}  or  4xx/5xx {"error": "why"}
//
// Contract
// - Every failure of an operation, whatever its cause (the generator refused, no answer, an answer
//   that is not JSON, an argument of the wrong kind), is raised as ZavikTgnError naming the
//   operation and the device. Nothing else leaves an operation.
// - Option values reach the operations as the user gave them (dyn values, often texts from the
//   command line); each operation converts and checks its own: a time is a number of seconds (a
//   number or a numeric text; none is no time), a tolerance a number.
// - `wait_time` is the time the generator is given to settle after an operation: the request is
//   made, then the device waits that long through its `Sleeper`, which tests replace to move a
//   virtual clock instead of sleeping.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dyn/value.hpp"

namespace zavik::harness {

// A traffic profile: the generator's streams table, every cell a text.
struct StreamsTable {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
};

// What the traffic steps call on a traffic generator. Arguments are the users' option values,
// unchanged.
class TrafficGenerator {
 public:
  virtual ~TrafficGenerator() = default;

  virtual std::string name() const = 0;
  // Returns once the generator answers.
  virtual void connect() = 0;
  virtual bool is_connected() = 0;

  virtual void load_configuration(const dyn::Value& configuration, const dyn::Value& wait_time) = 0;
  // Assigns the generator's physical ports to the virtual ports of its configuration.
  virtual void assign_ports(const dyn::Value& wait_time) = 0;
  virtual void start_all_protocols(const dyn::Value& wait_time) = 0;
  virtual std::vector<std::string> get_traffic_stream_names() = 0;
  virtual void generate_traffic_streams(const std::vector<std::string>& traffic_streams,
                                        const dyn::Value& wait_time) = 0;
  virtual void apply_traffic(const dyn::Value& wait_time) = 0;
  virtual void send_arp(const dyn::Value& wait_time) = 0;
  virtual void send_ns(const dyn::Value& wait_time) = 0;
  virtual void start_traffic(const dyn::Value& wait_time) = 0;
  virtual void clear_statistics(const dyn::Value& wait_time) = 0;
  // Creates the traffic items view named "ZAVIK", trying `view_create_iteration` times,
  // `view_create_interval` seconds apart.
  virtual void create_zavik_statistics_view(const dyn::Value& view_create_interval,
                                            const dyn::Value& view_create_iteration,
                                            const dyn::Value& disable_tracking,
                                            const dyn::Value& disable_port_pair) = 0;
  // Returns once every checked stream is within its tolerances, looking up to `check_iteration`
  // times, `check_interval` seconds apart; raises naming the streams beyond them otherwise.
  // `outage_dict` is the traffic streams data ({traffic_streams: {name: {max_outage,
  // loss_tolerance, rate_tolerance}}}), whose values win over the general tolerances.
  virtual void check_traffic_loss(const dyn::Value& max_outage, const dyn::Value& loss_tolerance,
                                  const dyn::Value& rate_tolerance, const dyn::Value& check_iteration,
                                  const dyn::Value& check_interval, const dyn::Value& traffic_streams,
                                  const dyn::Value& outage_dict) = 0;
  // The current traffic profile; none when the generator has no table to give.
  virtual std::optional<StreamsTable> create_traffic_streams_table(const dyn::Value& set_golden,
                                                                   const dyn::Value& clear_stats,
                                                                   const dyn::Value& clear_stats_time) = 0;
  // Returns when the two profiles hold the same streams with losses and receive rates within the
  // tolerances (percentage points of loss, percent of the golden rate); raises listing every
  // difference otherwise.
  virtual void compare_traffic_profile(const StreamsTable& profile1, const StreamsTable& profile2,
                                       const dyn::Value& loss_tolerance,
                                       const dyn::Value& rate_tolerance) = 0;
  virtual void stop_all_protocols(const dyn::Value& wait_time) = 0;
  virtual void stop_traffic(const dyn::Value& wait_time) = 0;
  virtual void remove_configuration(const dyn::Value& wait_time) = 0;
};

// Waits a number of seconds.
using Sleeper = std::function<void(double seconds)>;
void sleep_seconds(double seconds);

// A testbed device of type `tgn` reached through its HTTP connection `tgn`.
class TgnDevice : public TrafficGenerator {
 public:
  // `device` is the framework device (its `name`, its `connect`); `alias` is the name under which
  // the connection is held.
  explicit TgnDevice(dyn::Value device, Sleeper sleeper = sleep_seconds, std::string alias = "tgn");

  std::string name() const override;
  // Connects the device through its connection `tgn` (a connection already open is kept), then
  // asks the generator whether it answers.
  void connect() override;
  bool is_connected() override;

  void load_configuration(const dyn::Value& configuration, const dyn::Value& wait_time) override;
  void assign_ports(const dyn::Value& wait_time) override;
  void start_all_protocols(const dyn::Value& wait_time) override;
  std::vector<std::string> get_traffic_stream_names() override;
  void generate_traffic_streams(const std::vector<std::string>& traffic_streams,
                                const dyn::Value& wait_time) override;
  void apply_traffic(const dyn::Value& wait_time) override;
  void send_arp(const dyn::Value& wait_time) override;
  void send_ns(const dyn::Value& wait_time) override;
  void start_traffic(const dyn::Value& wait_time) override;
  void clear_statistics(const dyn::Value& wait_time) override;
  void create_zavik_statistics_view(const dyn::Value& view_create_interval,
                                    const dyn::Value& view_create_iteration,
                                    const dyn::Value& disable_tracking,
                                    const dyn::Value& disable_port_pair) override;
  void check_traffic_loss(const dyn::Value& max_outage, const dyn::Value& loss_tolerance,
                          const dyn::Value& rate_tolerance, const dyn::Value& check_iteration,
                          const dyn::Value& check_interval, const dyn::Value& traffic_streams,
                          const dyn::Value& outage_dict) override;
  std::optional<StreamsTable> create_traffic_streams_table(const dyn::Value& set_golden,
                                                           const dyn::Value& clear_stats,
                                                           const dyn::Value& clear_stats_time) override;
  void compare_traffic_profile(const StreamsTable& profile1, const StreamsTable& profile2,
                               const dyn::Value& loss_tolerance, const dyn::Value& rate_tolerance) override;
  void stop_all_protocols(const dyn::Value& wait_time) override;
  void stop_traffic(const dyn::Value& wait_time) override;
  void remove_configuration(const dyn::Value& wait_time) override;

  // One operation of the generator's API with its arguments (a dict); its result.
  dyn::Value request(const std::string& operation, const dyn::Value& arguments = dyn::Value());

 private:
  // Runs `operation` with `arguments`, then waits `wait_time`.
  void settle_after(const std::string& operation, const dyn::Value& arguments, const dyn::Value& wait_time);

  dyn::Value device_, connection_;
  Sleeper sleeper_;
  std::string alias_;
};

// The testbed's devices of type `tgn`, in the testbed's order.
std::vector<dyn::Value> traffic_generator_devices(const dyn::Value& testbed);

// The differences between two traffic profiles, one text each; empty when they match.
std::vector<std::string> profile_differences(const StreamsTable& current, const StreamsTable& golden,
                                             double loss_tolerance, double rate_tolerance);

// A time option as seconds: a number or a numeric text; none or an empty text is 0.
// ZavikTgnError naming `what` for anything else, or a negative time.
double seconds_of(const dyn::Value& value, const std::string& what);

}  // namespace zavik::harness
