// tgnsim [--port N] [--virtual-time]
//
// The traffic-generator simulator: one simulated generator served as HTTP and JSON on a loopback
// port. See README.md.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/json.hpp"
#include "dyn/text.hpp"
#include "generator.hpp"
#include "http_server.hpp"

namespace {

using dyn::Value;

constexpr int kUsageError = 2;

struct Options {
  bool virtual_time = false;
  peer_http::ServeOptions serve{.name = "tgnsim"};
};

struct UsageError {
  std::string message;
};

Options parse_options(const std::vector<std::string_view>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--virtual-time") {
      o.virtual_time = true;
    } else if (args[i] == "--port") {
      if (i + 1 == args.size()) throw UsageError{"--port needs a value"};
      // atoi() needs a terminated string, which a string_view does not promise, hence the copy.
      // Stepping i consumes the value, so the loop does not take it for an option.
      o.serve.port = std::atoi(std::string(args[++i]).c_str());
      if (o.serve.port < 0 || o.serve.port > 65535) throw UsageError{"--port must be from 0 to 65535"};
    } else {
      throw UsageError{"unexpected argument " + std::string(args[i])};
    }
  }
  return o;
}

// ---- request bodies ----

// The JSON object of a request; an empty body is an empty object.
dyn::Dict& body_of(const httplib::Request& req, Value& holder) {
  // The caller must keep holder alive while it uses the returned reference, which points into the
  // value held there. A JSON value other than an object parses but is refused with a
  // GeneratorError, so answer() sends 409 for it and not 400.
  holder = req.body.empty() ? Value(dyn::Dict::make()) : dyn::json::loads(req.body);
  auto* d = holder.as<dyn::Dict>();
  if (!d) throw tgnsim::GeneratorError("the request body must be a JSON object");
  return *d;
}

double number(dyn::Dict& d, const char* key, std::optional<double> fallback = std::nullopt) {
  Value v = d.get(Value(key));
  // Only a none value takes the fallback; a text such as "5" is refused even where a fallback
  // exists. Without a fallback the number is required.
  if (v.is_none() && fallback) return *fallback;
  if (!v.is_number()) throw tgnsim::GeneratorError(std::string("'") + key + "' must be a number");
  return v.as_float();
}

std::string text(dyn::Dict& d, const char* key) {
  Value v = d.get(Value(key));
  if (!v.is_str()) throw tgnsim::GeneratorError(std::string("'") + key + "' must be a text");
  return v.as_str();
}

// A list of stream names; none or an empty value means every stream.
std::vector<std::string> names(const Value& v) {
  std::vector<std::string> out;
  // statistics(), and through it check_loss(), takes an empty result as all streams. A single name
  // given as a bare text is refused, since only a list passes.
  if (!dyn::truthy(v)) return out;
  auto* list = v.as<dyn::List>();
  if (!list) throw tgnsim::GeneratorError("traffic streams must be a list of names");
  for (const Value& name : list->items) {
    if (!name.is_str()) throw tgnsim::GeneratorError("a traffic stream name must be a text");
    out.push_back(name.as_str());
  }
  return out;
}

tgnsim::LossTolerance tolerance_of(dyn::Dict& d, const tgnsim::LossTolerance& base) {
  // Each limit falls back to base on its own: {"max_outage": 30} over the built-in defaults gives
  // 30, 15 and 5.
  return {number(d, "max_outage", base.max_outage), number(d, "loss_tolerance", base.loss_tolerance),
          number(d, "rate_tolerance", base.rate_tolerance)};
}

// A stream's own tolerances from the traffic streams data: {traffic_streams: {name: {...}}}.
std::map<std::string, tgnsim::LossTolerance> per_stream(const Value& outage_dict,
                                                        const tgnsim::LossTolerance& base) {
  std::map<std::string, tgnsim::LossTolerance> out;
  auto* top = outage_dict.as<dyn::Dict>();
  auto* streams = top ? top->get(Value("traffic_streams")).as<dyn::Dict>() : nullptr;
  // Data without a usable traffic_streams mapping gives no own limits instead of a refusal, and
  // entries that are not mappings are passed over in the same way. The streams concerned are then
  // judged by the general tolerances.
  if (!streams) return out;
  for (auto [name, limits] : streams->items()) {
    auto* d = limits.as<dyn::Dict>();
    if (name.is_str() && d) out[name.as_str()] = tolerance_of(*d, base);
  }
  return out;
}

// ---- answers ----

Value text_list(const std::vector<std::string>& items) {
  auto list = dyn::List::make();
  for (const std::string& s : items) list->items.emplace_back(s);
  return Value(list);
}

Value stats_value(const tgnsim::StreamStats& s) {
  return dyn::dict({{"name", s.name},
                    {"port_pair", s.port_pair},
                    {"tx_frames", s.tx_frames},
                    {"rx_frames", s.rx_frames},
                    {"tx_rate", s.tx_rate},
                    {"rx_rate", s.rx_rate},
                    {"loss_percent", s.loss_percent},
                    {"outage_seconds", s.outage_seconds}});
}

Value table_value(const std::vector<tgnsim::StreamStats>& stats) {
  auto rows = dyn::List::make();
  for (const auto& row : tgnsim::streams_table_rows(stats)) rows->items.push_back(text_list(row));
  return dyn::dict({{"columns", text_list(tgnsim::streams_table_columns())}, {"rows", Value(rows)}});
}

Value state_value(tgnsim::Generator& g) {
  auto streams = dyn::List::make();
  // Asking for the state is not a pure read: statistics() settles the counters, so this too needs
  // the lock that answer() holds.
  for (const auto& s : g.statistics()) streams->items.push_back(stats_value(s));
  return dyn::dict({{"configured", g.configured()},
                    {"ports", text_list(g.ports())},
                    {"ports_assigned", g.ports_assigned()},
                    {"protocols", g.protocols_running() ? "started" : "stopped"},
                    {"traffic", g.traffic_running() ? "started" : "stopped"},
                    {"arp_sent", g.arp_sent()},
                    {"ns_sent", g.ns_sent()},
                    {"views", text_list(g.views())},
                    {"streams", Value(streams)},
                    {"clock", g.now()}});
}

Value verdicts_value(const std::vector<tgnsim::StreamVerdict>& verdicts) {
  // Starts as true, so a check over no streams passes; a single failed stream fails the whole.
  bool passed = true;
  auto streams = dyn::List::make();
  for (const auto& v : verdicts) {
    passed = passed && v.passed;
    streams->items.push_back(dyn::dict({{"name", v.name}, {"passed", v.passed}, {"reason", v.reason}}));
  }
  return dyn::dict({{"passed", passed}, {"streams", Value(streams)}});
}

// ---- the server ----

// One operation: what it does with the generator and the request's body, and its result.
using Operation = std::function<Value(tgnsim::Generator&, dyn::Dict&)>;

// Adapts a Generator method without arguments or result to the Operation signature: the body is
// ignored and the answer's result is an empty Value.
Operation plain(void (tgnsim::Generator::*op)()) {
  return [op](tgnsim::Generator& g, dyn::Dict&) {
    (g.*op)();
    return Value();
  };
}

const std::map<std::string, Operation, std::less<>>& operations() {
  using G = tgnsim::Generator;
  // Built once, on first use, and shared by operate() and the name check of the failure control.
  // The route matches only lower-case letters and underscores, so an operation named with other
  // characters could not be reached.
  static const std::map<std::string, Operation, std::less<>> ops{
      {"connect", [](G&, dyn::Dict&) { return Value(); }},
      {"load_configuration",
       [](G& g, dyn::Dict& d) {
         // The file is read and checked before the generator is touched, so a refused file leaves
         // the loaded configuration in place.
         g.load_configuration(tgnsim::read_configuration(text(d, "configuration")));
         return Value();
       }},
      {"assign_ports", plain(&G::assign_ports)},
      {"start_all_protocols", plain(&G::start_all_protocols)},
      {"stop_all_protocols", plain(&G::stop_all_protocols)},
      {"get_traffic_stream_names", [](G& g, dyn::Dict&) { return text_list(g.stream_names()); }},
      {"generate_traffic_streams",
       [](G& g, dyn::Dict& d) {
         g.generate_traffic_streams(names(d.get(Value("traffic_streams"))));
         return Value();
       }},
      {"apply_traffic", plain(&G::apply_traffic)},
      {"send_arp", plain(&G::send_arp)},
      {"send_ns", plain(&G::send_ns)},
      {"start_traffic", plain(&G::start_traffic)},
      {"stop_traffic", plain(&G::stop_traffic)},
      {"clear_statistics", plain(&G::clear_statistics)},
      {"remove_configuration", plain(&G::remove_configuration)},
      {"create_view",
       [](G& g, dyn::Dict& d) {
         g.create_view(text(d, "name"));
         return Value();
       }},
      {"get_statistics",
       [](G& g, dyn::Dict& d) {
         auto list = dyn::List::make();
         for (const auto& s : g.statistics(names(d.get(Value("traffic_streams")))))
           list->items.push_back(stats_value(s));
         return Value(list);
       }},
      {"get_streams_table", [](G& g, dyn::Dict&) { return table_value(g.statistics()); }},
      {"check_traffic_loss",
       [](G& g, dyn::Dict& d) {
         // The body's limits are laid over the built-in defaults, and the result is in turn the
         // base for each stream's own limits. With {"loss_tolerance": 1}, a stream that sets only
         // max_outage is still held to 1 percent.
         tgnsim::LossTolerance base = tolerance_of(d, {});
         return verdicts_value(g.check_loss(base, per_stream(d.get(Value("outage_dict")), base),
                                            names(d.get(Value("traffic_streams")))));
       }},
  };
  return ops;
}

class Simulator {
 public:
  // The generator's clock captures this object, and now() reads virtual_time_, offset_ and start_;
  // they are declared before generator_ and so are initialised before it. Either clock starts at
  // about 0, which matches the generator's initial settling point.
  explicit Simulator(bool virtual_time)
      : virtual_time_(virtual_time),
        start_(std::chrono::steady_clock::now()),
        generator_([this] { return now(); }) {}

  void routes(httplib::Server& server) {
    server.Get("/api/state", [this](const httplib::Request& req, httplib::Response& res) {
      answer(req, res, [this](dyn::Dict&) { return state_value(generator_); });
    });
    server.Post(R"(/api/operations/([a-z_]+))", [this](const httplib::Request& req, httplib::Response& res) {
      answer(req, res, [this, name = req.matches[1].str()](dyn::Dict& d) { return operate(name, d); });
    });
    control(server, "clock/advance", [this](dyn::Dict& d) {
      if (!virtual_time_)
        throw tgnsim::GeneratorError("the clock only moves by itself: start with --virtual-time");
      double seconds = number(d, "seconds");
      if (!(seconds >= 0)) throw tgnsim::GeneratorError("the clock only moves forward");
      // Only the offset changes here; the counters follow at the next settling. With a running
      // stream of rate 100, an advance of 10 seconds then adds 1000 sent frames. An advance of 0
      // is allowed.
      offset_ += seconds;
    });
    control(server, "loss",
            [this](dyn::Dict& d) { generator_.inject_loss(text(d, "stream"), number(d, "percent")); });
    control(server, "outage",
            [this](dyn::Dict& d) { generator_.inject_outage(text(d, "stream"), number(d, "seconds")); });
    control(server, "failure", [this](dyn::Dict& d) {
      std::string operation = text(d, "operation");
      if (!operations().contains(operation)) throw tgnsim::GeneratorError("no operation '" + operation + "'");
      Value message = d.get(Value("message"));
      // The count is cut to an integer: 2.9 becomes 2, and 0.5 becomes 0, which inject_failure()
      // refuses. A message that is not a text is replaced by the standard one.
      generator_.inject_failure(operation,
                                message.is_str() ? message.as_str() : "injected failure of " + operation,
                                static_cast<int>(number(d, "times", 1)));
    });
  }

 private:
  double now() const {
    // Virtual time stands still between advances. Real time comes from the steady clock, which
    // does not jump when the system time is set.
    if (virtual_time_) return offset_;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

  Value operate(const std::string& name, dyn::Dict& d) {
    auto op = operations().find(name);
    if (op == operations().end()) throw tgnsim::GeneratorError("no operation '" + name + "'");
    // An injected failure is thrown before the operation runs, so the operation changes nothing
    // and its fields go unread. An unknown name or a malformed body fails earlier and uses up no
    // injected failure.
    generator_.take_failure(name);
    return op->second(generator_, d);
  }

  void control(httplib::Server& server, const std::string& what, std::function<void(dyn::Dict&)> act) {
    // act is captured by value because the handler is called after control() has returned; the
    // inner function may refer to it, as answer() runs it before returning.
    server.Post("/api/control/" + what, [this, act](const httplib::Request& req, httplib::Response& res) {
      answer(req, res, [&act](dyn::Dict& d) {
        act(d);
        return Value();
      });
    });
  }

  // Runs `work` under the simulator's lock and answers {"result": ...}, or a refusal with
  // {"error": text}: 409 for what the generator refuses, 400 for a body that is not JSON.
  void answer(const httplib::Request& req, httplib::Response& res,
              const std::function<Value(dyn::Dict&)>& work) {
    // The generator has no lock of its own and the server may call handlers from several threads,
    // so the lock covers the whole operation. A clock advance and a statistics request therefore
    // cannot interleave.
    std::lock_guard lock(mutex_);
    Value reply;
    try {
      Value holder;
      reply = dyn::dict({{"result", work(body_of(req, holder))}});
    } catch (const tgnsim::GeneratorError& e) {
      res.status = 409;
      reply = dyn::dict({{"error", e.what()}});
    } catch (const dyn::Exception& e) {
      res.status = 400;
      reply = dyn::dict({{"error", e.text()}});
    }
    res.set_content(dyn::json::dumps(reply), "application/json");
  }

  std::mutex mutex_;
  bool virtual_time_;
  double offset_ = 0;
  std::chrono::steady_clock::time_point start_;
  tgnsim::Generator generator_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = parse_options(std::vector<std::string_view>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "tgnsim: %s\nusage: tgnsim [--port N] [--virtual-time]\n", e.message.c_str());
    return kUsageError;
  }
  // The routes keep a pointer to this object, so it must exist for as long as the server runs.
  Simulator simulator(options.virtual_time);
  return peer_http::serve(options.serve, [&simulator](httplib::Server& server) { simulator.routes(server); });
}
