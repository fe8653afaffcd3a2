// Traffic generators driven through Tcl (module `zavik.harness.tgn`, the Tcl family): a
// connection opened under an alias whose operations are procedures of the shipped Tcl library
// (tgn_library.tcl), run in the process's Tcl interpreter and speaking the generator's HTTP API.
//
// Contract
// - Every failure of an operation (a Tcl error, the library missing, no answer) is raised as
//   ZavikTgnError with the library's message.
// - The device keeps the `tgn_keys` settings copied onto it apart from its own fields: a setting
//   named like a built-in field (`name`, `type`, `connect`, ...) never replaces that field.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "dyn/value.hpp"

namespace zavik::harness {

// The operations of a Tcl family connection.
class TclTrafficConnection {
 public:
  virtual ~TclTrafficConnection() = default;
  virtual void learn_traffic_streams() = 0;
  virtual void start_routing() = 0;
  virtual void initialize_tgn_ArpNdPim() = 0;
  virtual void start_traffic() = 0;
  virtual void get_current_packet_rate(bool first_sample) = 0;
  virtual void get_reference_packet_rate() = 0;
  // Returns when every traffic stream, as the generator measures it now, is within the device's
  // loss tolerance: the share of its frames lost, and its receive rate against its configured
  // rate. A loss already there when the rate samples were taken fails it too.
  virtual void check_traffic_loss() = 0;
  virtual void stop_traffic() = 0;
};

// A testbed device of type tgn as the Tcl family sees it.
class TclGenerator {
 public:
  virtual ~TclGenerator() = default;
  virtual std::string name() const = 0;
  // The `tgn_keys` settings held by the device.
  virtual void set_setting(const std::string& key, dyn::Value value) = 0;
  // AttributeError naming the device when it holds no such setting.
  virtual dyn::Value setting(const std::string& key) const = 0;
  // Opens the connection `via` under `alias`, loading `config` when it is not none.
  virtual void connect(const std::string& via, const std::string& alias, const dyn::Value& config) = 0;
  // The connection open under `alias`; AttributeError when there is none.
  virtual TclTrafficConnection& connection(const std::string& alias) = 0;
  virtual bool is_connected() = 0;
};

// Loads the Tcl library into the process's interpreter (once).
void load_tgn_tcl_library();

// A Tcl family connection to the generator at `base_url`.
class TclTgnConnection : public TclTrafficConnection {
 public:
  // `loss_tolerance` gives the percentage of a stream's frames (and of its rate) that may be lost,
  // read at each check.
  TclTgnConnection(std::string base_url, std::function<dyn::Value()> loss_tolerance);

  // Connects, loading the configuration file `config` and assigning ports when it is not empty.
  void open(const std::string& config);

  void learn_traffic_streams() override;
  void start_routing() override;
  void initialize_tgn_ArpNdPim() override;
  void start_traffic() override;
  void get_current_packet_rate(bool first_sample) override;
  void get_reference_packet_rate() override;
  void check_traffic_loss() override;
  void stop_traffic() override;

 private:
  // Runs the library's procedure with the base URL and `arguments`; its result.
  std::string run(const std::string& procedure, const std::vector<std::string>& arguments = {});

  std::string base_url_;
  std::function<dyn::Value()> loss_tolerance_;
};

// A framework device of type tgn whose connections are Tcl family connections: `connect` opens
// the device's HTTP connection `via` under `alias` and reaches the generator through it; a later
// step finds the connection again under the same alias.
class TclTgnDevice : public TclGenerator {
 public:
  explicit TclTgnDevice(dyn::Value device) : device_(std::move(device)) {}

  std::string name() const override;
  void set_setting(const std::string& key, dyn::Value value) override { settings_[key] = std::move(value); }
  dyn::Value setting(const std::string& key) const override;
  void connect(const std::string& via, const std::string& alias, const dyn::Value& config) override;
  TclTrafficConnection& connection(const std::string& alias) override;
  bool is_connected() override;

 private:
  std::string held_url(const std::string& alias) const;
  TclTgnConnection& attach(const std::string& alias, const std::string& base_url);

  dyn::Value device_;
  std::map<std::string, dyn::Value> settings_;
  std::map<std::string, std::unique_ptr<TclTgnConnection>> connections_;
};

}  // namespace zavik::harness
