// The traffic-generator simulator in tests: started on a virtual clock, with framework devices of
// type tgn whose connection `tgn` reaches it, and the simulator's controls (clock, loss, outages,
// failures) and state.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/json.hpp"
#include "dyn/object.hpp"
#include "peers/http_peer.hpp"
#include "peers/process.hpp"
#include "tolvar/modules.hpp"
#include "tolvar/topology/device.hpp"
#include "trasko/modules.hpp"
#include "trasko/rest.hpp"

#if !defined(TGNSIM_PROGRAM) || !defined(TGNSIM_CONFIGS)
#error "a suite that starts the traffic-generator simulator is declared with uses_tgnsim()"
#endif

namespace tgn_test {

inline std::string config(const std::string& name) {
  return std::string(TGNSIM_CONFIGS) + "/" + name + ".yaml";
}

// A framework device named `name`, of type tgn, whose connection `tgn` is the simulator at `port`.
inline dyn::Value device_at(const std::string& name, int port) {
  static bool registered = [] {
    tolvar::register_modules();
    trasko::register_modules();
    return true;
  }();
  (void)registered;
  dyn::Value connections = dyn::dict(
      {{"tgn",
        dyn::dict(
            {{"protocol", "http"}, {"ip", "127.0.0.1"}, {"port", dyn::Value(port)}, {"timeout", 10}})}});
  return dyn::call(dyn::Value(tolvar::topology::Device::class_object()->self()), {dyn::Value(name)},
                   {{"connections", connections}, {"type", dyn::Value("tgn")}});
}

// The simulator on a virtual clock that moves only when told (`advance`), or on the real one.
class Simulator {
 public:
  explicit Simulator(bool virtual_time = true) : dir_(peers::make_temp_dir("tgnsim-")) {
    std::vector<std::string> argv{TGNSIM_PROGRAM};
    if (virtual_time) argv.push_back("--virtual-time");
    peer_ = std::make_unique<peers::HttpPeer>(argv, dir_ / "tgnsim.log");
    dyn::Value control = device_at("control", peer_->port());
    dyn::call_method(control, "connect", {}, {{"via", dyn::Value("tgn")}, {"alias", dyn::Value("tgn")}});
    rest_ = dyn::getattr(control, "tgn");
  }
  ~Simulator() {
    peer_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  int port() const { return peer_->port(); }
  dyn::Value device(const std::string& name) const { return device_at(name, port()); }

  // POST /api/control/{what}; the simulator's refusal as a std::runtime_error.
  void control(const std::string& what, const dyn::Value& body) { post("/api/control/" + what, body); }
  // POST /api/operations/{name}: the generator's operation, as a job's traffic steps run it.
  void operation(const std::string& name, const dyn::Value& body = dyn::Value(dyn::Dict::make())) {
    post("/api/operations/" + name, body);
  }
  void advance(double seconds) { control("clock/advance", dyn::dict({{"seconds", seconds}})); }
  dyn::Value state() {
    return dyn::getitem(rest_.as<trasko::RestConnection>()->get("/api/state")->json(), dyn::Value("result"));
  }
  std::string log() const { return peer_->log(); }

 private:
  void post(const std::string& path, const dyn::Value& body) {
    auto response = rest_.as<trasko::RestConnection>()->post(path, dyn::json::dumps(body));
    if (response->status_code() != 200) throw std::runtime_error(response->text());
  }

  std::filesystem::path dir_;
  std::unique_ptr<peers::HttpPeer> peer_;
  dyn::Value rest_;
};

}  // namespace tgn_test
