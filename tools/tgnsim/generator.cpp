/*
 * Models traffic streams by arithmetic instead of sending frames. A configuration read from YAML
 * is checked and then loaded, which creates one counter record per stream. settle() brings the
 * counters up to the present, and operations that change loss or the running state call it before
 * the change, so that past time is counted under the old state. Statistics settle first and derive
 * loss and outage from the counters; the loss check judges those figures. Protocols and traffic
 * need assigned ports, and ARP and NS need running protocols.
 */
#include "generator.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/files.hpp"
#include "dyn/text.hpp"
#include "dyn/yaml.hpp"

namespace tgnsim {

namespace {

std::string text_setting(dyn::Dict& d, const char* key, const std::string& where) {
  dyn::Value v = d.get(dyn::Value(key));
  if (!v.is_str() || v.as_str().empty()) throw GeneratorError(where + ": '" + key + "' must be a text");
  return v.as_str();
}

StreamConfig read_stream(const dyn::Value& v, const std::vector<std::string>& ports, std::size_t index) {
  std::string where = "stream " + std::to_string(index + 1);
  auto* d = v.as<dyn::Dict>();
  if (!d) throw GeneratorError(where + ": must be a mapping");
  StreamConfig s{text_setting(*d, "name", where), text_setting(*d, "source", where),
                 text_setting(*d, "destination", where)};
  for (const std::string& port : {s.source, s.destination})
    if (std::find(ports.begin(), ports.end(), port) == ports.end())
      throw GeneratorError(where + ": no port '" + port + "'");
  dyn::Value rate = d->get(dyn::Value("rate"));
  // Written as a negation so that NaN is refused along with zero and negative numbers. stats_of()
  // and check_loss() divide by the rate and rely on this.
  if (!rate.is_number() || !(rate.as_float() > 0))
    throw GeneratorError(where + ": 'rate' must be a positive number");
  s.rate = rate.as_float();
  return s;
}

// Length of the part of [from, to) that lies in [start, end).
double overlap(double from, double to, double start, double end) {
  // For [10, 20) and an outage of [15, 30) this is 20 - 15 = 5; ranges that do not meet give a
  // negative difference, which is raised to 0.
  return std::max(0.0, std::min(to, end) - std::max(from, start));
}

std::string fixed3(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

std::string whole(double v) {
  char buf[64];
  // Counters grow by fractions, so a sum may land just under a whole number. The small addend
  // makes 2.9999999999 print as 3, while 2.7 still prints as 2.
  std::snprintf(buf, sizeof buf, "%.0f", std::floor(v + 1e-9));
  return buf;
}

}  // namespace

Configuration read_configuration(const std::string& path) {
  dyn::Value data;
  try {
    // A dyn::Exception from reading or parsing leaves as a GeneratorError that names the path, so
    // the simulator answers it as a refusal and not as a malformed body.
    data = dyn::yaml::safe_load(dyn::read_file(path));
  } catch (const dyn::Exception& e) {
    throw GeneratorError("cannot read configuration " + path + ": " + e.text());
  }
  auto* top = data.as<dyn::Dict>();
  if (!top) throw GeneratorError("configuration " + path + ": must be a mapping of ports and streams");
  Configuration c;
  auto* ports = top->get(dyn::Value("ports")).as<dyn::List>();
  if (!ports || ports->items.empty())
    throw GeneratorError("configuration " + path + ": 'ports' must list ports");
  for (const dyn::Value& p : ports->items) {
    if (!p.is_str()) throw GeneratorError("configuration " + path + ": a port name must be a text");
    c.ports.push_back(p.as_str());
  }
  auto* streams = top->get(dyn::Value("streams")).as<dyn::List>();
  if (!streams) throw GeneratorError("configuration " + path + ": 'streams' must list streams");
  // The port list must be complete by now, since read_stream() looks up both ends of a stream in
  // it. An empty stream list is accepted, unlike an empty port list.
  for (std::size_t i = 0; i < streams->items.size(); ++i)
    c.streams.push_back(read_stream(streams->items[i], c.ports, i));
  return c;
}

const std::vector<std::string>& streams_table_columns() {
  static const std::vector<std::string> columns{
      "Source/Dest Port Pair", "Traffic Item",  "Tx Frames", "Rx Frames",       "Frames Delta",
      "Tx Frame Rate",         "Rx Frame Rate", "Loss %",    "Outage (seconds)"};
  return columns;
}

std::vector<std::vector<std::string>> streams_table_rows(const std::vector<StreamStats>& stats) {
  std::vector<std::vector<std::string>> rows;
  for (const StreamStats& s : stats)
    rows.push_back({s.port_pair, s.name, whole(s.tx_frames), whole(s.rx_frames),
                    whole(s.tx_frames - s.rx_frames), fixed3(s.tx_rate), fixed3(s.rx_rate),
                    fixed3(s.loss_percent), fixed3(s.outage_seconds)});
  return rows;
}

// ---- Generator ----

void Generator::settle() {
  double now = clock_();
  double from = settled_at_;
  settled_at_ = now;
  if (!traffic_running_ || now <= from) return;
  for (Stream& s : streams_) {
    double dark = 0;
    for (auto [start, end] : s.outages) dark += overlap(from, now, start, end);
    // Outages may overlap one another, and their sum may then exceed the interval; the cap keeps
    // the receive count from going down.
    dark = std::min(dark, now - from);
    s.tx += s.config.rate * (now - from);
    // At rate 100 over 10 seconds, with 2 of them dark and a loss of 0.25, tx grows by 1000 and rx
    // by 100 * 8 * 0.75 = 600.
    s.rx += s.config.rate * (now - from - dark) * (1 - s.loss);
  }
}

void Generator::require_configuration() const {
  if (!configured_) throw GeneratorError("no configuration loaded");
}

Generator::Stream& Generator::stream(const std::string& name) {
  for (Stream& s : streams_)
    if (s.config.name == name) return s;
  throw GeneratorError("no traffic stream '" + name + "'");
}

bool Generator::in_outage(const Stream& s, double t) const {
  return std::any_of(s.outages.begin(), s.outages.end(),
                     [t](auto o) { return t >= o.first && t < o.second; });
}

// Streams start with zero counters and no injected loss or outage, and ports must be assigned
// again. Failures set by inject_failure() stay pending.
void Generator::load_configuration(Configuration config) {
  settle();
  config_ = std::move(config);
  streams_.clear();
  for (const StreamConfig& s : config_.streams) streams_.push_back({s});
  views_.clear();
  configured_ = true;
  ports_assigned_ = protocols_running_ = applied_ = traffic_running_ = arp_sent_ = ns_sent_ = false;
}

void Generator::assign_ports() {
  require_configuration();
  ports_assigned_ = true;
}

void Generator::start_all_protocols() {
  require_configuration();
  if (!ports_assigned_) throw GeneratorError("ports are not assigned");
  protocols_running_ = true;
}

// Traffic and the port assignment are left as they are; the ARP and NS marks go with the
// protocols, so both have to be sent again after a restart.
void Generator::stop_all_protocols() {
  protocols_running_ = false;
  arp_sent_ = ns_sent_ = false;
}

std::vector<std::string> Generator::stream_names() const {
  std::vector<std::string> names;
  for (const Stream& s : streams_) names.push_back(s.config.name);
  return names;
}

void Generator::generate_traffic_streams(const std::vector<std::string>& names) {
  require_configuration();
  // The first pass only looks the names up, so an unknown one throws before any stream is marked.
  for (const std::string& name : names) stream(name);
  for (const std::string& name : names) stream(name).generated = true;
}

void Generator::apply_traffic() {
  require_configuration();
  if (!ports_assigned_) throw GeneratorError("ports are not assigned");
  applied_ = true;
}

void Generator::send_arp() {
  if (!protocols_running_) throw GeneratorError("protocols are not running");
  arp_sent_ = true;
}

void Generator::send_ns() {
  if (!protocols_running_) throw GeneratorError("protocols are not running");
  ns_sent_ = true;
}

void Generator::start_traffic() {
  require_configuration();
  if (!ports_assigned_) throw GeneratorError("ports are not assigned");
  // Settling while traffic_running_ is still false skips the idle time: stopped at 10 and started
  // at 40, a stream gains nothing for the 30 seconds between. With the flag set first, they would
  // count as traffic.
  settle();
  applied_ = true;
  traffic_running_ = true;
}

void Generator::stop_traffic() {
  // The flag is still set here, so the frames up to this moment are counted before traffic ends.
  settle();
  traffic_running_ = false;
}

void Generator::clear_statistics() {
  // Without this, the next settling would add the frames of the time before the clear to the fresh
  // counters.
  settle();
  for (Stream& s : streams_) s.tx = s.rx = 0;
}

void Generator::create_view(const std::string& name) {
  require_configuration();
  if (std::find(views_.begin(), views_.end(), name) == views_.end()) views_.push_back(name);
}

void Generator::remove_configuration() {
  settle();
  config_ = {};
  streams_.clear();
  views_.clear();
  configured_ = ports_assigned_ = protocols_running_ = applied_ = traffic_running_ = arp_sent_ = ns_sent_ =
      false;
}

StreamStats Generator::stats_of(const Stream& s) const {
  StreamStats st{s.config.name, s.config.source + "-" + s.config.destination, s.tx, s.rx};
  double now = clock_();
  if (traffic_running_) {
    st.tx_rate = s.config.rate;
    st.rx_rate = in_outage(s, now) ? 0 : s.config.rate * (1 - s.loss);
  }
  // Every lost frame counts towards the outage, whatever caused the loss: at rate 100, 1000 sent
  // and 900 received give 10 percent and 1 second.
  double lost = std::max(0.0, s.tx - s.rx);
  st.loss_percent = s.tx > 0 ? lost / s.tx * 100 : 0;
  st.outage_seconds = lost / s.config.rate;
  return st;
}

std::vector<StreamStats> Generator::statistics(const std::vector<std::string>& names) {
  settle();
  std::vector<StreamStats> out;
  if (names.empty())
    for (const Stream& s : streams_) out.push_back(stats_of(s));
  else
    for (const std::string& name : names) out.push_back(stats_of(stream(name)));
  return out;
}

std::vector<StreamVerdict> Generator::check_loss(const LossTolerance& tolerance,
                                                 const std::map<std::string, LossTolerance>& per_stream,
                                                 const std::vector<std::string>& names) {
  std::vector<StreamVerdict> verdicts;
  // The tests below run in a fixed order and the first that fails gives the reason; a value equal
  // to its limit passes. With a rate of 1000 and a tolerance of 5 percent, receiving 950 passes
  // and 940 fails.
  for (const StreamStats& st : statistics(names)) {
    auto own = per_stream.find(st.name);
    const LossTolerance& t = own == per_stream.end() ? tolerance : own->second;
    StreamVerdict v{st.name};
    double rate = stream(st.name).config.rate;
    if (st.outage_seconds > t.max_outage)
      v.reason = "outage " + fixed3(st.outage_seconds) + " s exceeds " + fixed3(t.max_outage) + " s";
    else if (st.loss_percent > t.loss_tolerance)
      v.reason = "loss " + fixed3(st.loss_percent) + "% exceeds " + fixed3(t.loss_tolerance) + "%";
    else if (!traffic_running_)
      v.reason = "traffic is not running";
    else if ((rate - st.rx_rate) / rate * 100 > t.rate_tolerance)
      v.reason = "receive rate " + fixed3(st.rx_rate) + " is more than " + fixed3(t.rate_tolerance) +
                 "% below the rate " + fixed3(rate);
    v.passed = v.reason.empty();
    verdicts.push_back(std::move(v));
  }
  return verdicts;
}

void Generator::inject_loss(const std::string& name, double percent) {
  if (!(percent >= 0 && percent <= 100)) throw GeneratorError("a loss is a percentage from 0 to 100");
  Stream& s = stream(name);
  // The old loss is applied up to now before the new one takes over; 25 percent is stored as 0.25.
  settle();
  s.loss = percent / 100;
}

void Generator::inject_outage(const std::string& name, double seconds) {
  if (!(seconds > 0)) throw GeneratorError("an outage lasts a positive number of seconds");
  Stream& s = stream(name);
  settle();
  double now = clock_();
  s.outages.emplace_back(now, now + seconds);
}

void Generator::inject_failure(const std::string& operation, std::string message, int times) {
  if (times < 1) throw GeneratorError("a failure is injected for at least one call");
  // A second injection for the same operation replaces the first, both message and count.
  failures_[operation] = {std::move(message), times};
}

void Generator::take_failure(const std::string& operation) {
  auto it = failures_.find(operation);
  if (it == failures_.end()) return;
  // Copied because erase() destroys the entry that holds it. With a count of 2, two calls throw
  // and the third passes.
  std::string message = it->second.message;
  if (--it->second.times == 0) failures_.erase(it);
  throw GeneratorError(message);
}

}  // namespace tgnsim
