/*
 * Drives a traffic generator through JSON requests over a device's HTTP connection, and compares
 * streams tables. Every operation goes through request, which needs the connection that connect
 * stores, so connect must come first. Operations with a wait time use settle_after, which checks
 * the time, sends the request and then sleeps through the device's Sleeper. The helpers at the top
 * turn users' option values into numbers and lists and raise ZavikTgnError on a bad one. Creating
 * the view and checking loss repeat their request with pauses in between, while comparing two
 * profiles works on the tables alone.
 */
#include "zavik/harness/tgn.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <thread>

#include "dyn/containers.hpp"
#include "dyn/json.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "trasko/rest.hpp"
#include "zavik/harness/exceptions.hpp"

namespace zavik::harness {

using dyn::Value;

namespace {

constexpr const char* kViewName = "ZAVIK";

// A number given as a number or as a numeric text; nullopt for none or an empty text.
std::optional<double> number_of(const Value& value, const std::string& what) {
  // None and an empty text both mean "not given", and each caller picks its own default: 1 for a
  // count, 0 for a time, none for a tolerance.
  if (value.is_none() || (value.is_str() && value.as_str().empty())) return std::nullopt;
  // A bool counts as a number in dyn, so it is excluded here and falls through to the error.
  if (value.is_number() && !value.is_bool()) return value.as_float();
  if (value.is_str()) {
    const std::string& text = value.as_str();
    char* end = nullptr;
    double n = std::strtod(text.c_str(), &end);
    // The whole text must be used up: "1.5" and "1e3" pass, while "5s" stops at the s and raises.
    // The finite test is needed because strtod also reads "inf" and "nan".
    if (end != text.c_str() && *end == '\0' && std::isfinite(n)) return n;
  }
  throw ZavikTgnError(what + " must be a number, not " + dyn::repr(value));
}

// A tolerance for the generator: a number, or none to leave the generator's own.
Value tolerance_of(const Value& value, const std::string& what) {
  std::optional<double> n = number_of(value, what);
  if (n && *n < 0) throw ZavikTgnError(what + " must not be negative, not " + dyn::repr(value));
  // Zero and none differ: 0 is sent as a tolerance of zero, none as no value.
  return n ? Value(*n) : Value();
}

// Not given means one try. "3" gives 3, while 0 and 2.5 raise. The retry loops end on `i == tries`
// with i starting at 1, so they rely on a result of at least 1.
int count_of(const Value& value, const std::string& what) {
  std::optional<double> n = number_of(value, what);
  if (!n) return 1;
  if (*n < 1 || *n != std::floor(*n))
    throw ZavikTgnError(what + " must be a whole number from 1, not " + dyn::repr(value));
  return static_cast<int>(*n);
}

Value text_list(const std::vector<std::string>& items) {
  auto list = dyn::List::make();
  for (const std::string& s : items) list->items.emplace_back(s);
  return Value(list);
}

std::vector<std::string> texts_of(const Value& value, const std::string& what) {
  std::vector<std::string> out;
  // Only a dyn list is accepted. The check serves both users' options and the generator's replies,
  // and an error shows the whole value rather than the one bad item.
  auto* list = value.as<dyn::List>();
  if (!list) throw ZavikTgnError(what + " must be a list of texts, not " + dyn::repr(value));
  for (const Value& item : list->items) {
    if (!item.is_str()) throw ZavikTgnError(what + " must be a list of texts, not " + dyn::repr(value));
    out.push_back(item.as_str());
  }
  return out;
}

// The streams to check: none or empty is every stream; a text names streams separated by commas.
Value stream_selection(const Value& value) {
  if (!dyn::truthy(value)) return Value();
  if (value.is_str()) {
    std::vector<std::string> names;
    // Blanks around names and empty parts are dropped: "a, b,," selects a and b.
    for (std::string_view part : dyn::unicode::split(value.as_str(), ',')) {
      std::string name = dyn::unicode::strip(part);
      if (!name.empty()) names.push_back(name);
    }
    return text_list(names);
  }
  return text_list(texts_of(value, "the traffic streams to check"));
}

Value kwargs(std::initializer_list<std::pair<Value, Value>> items) {
  return dyn::dict(items);
}

// The cell of `column` in `row`; nullopt when the table has no such column.
std::optional<std::string> cell(const StreamsTable& t, const std::vector<std::string>& row,
                                const std::string& column) {
  auto it = std::find(t.columns.begin(), t.columns.end(), column);
  if (it == t.columns.end()) return std::nullopt;
  std::size_t i = static_cast<std::size_t>(it - t.columns.begin());
  // A row shorter than the column list also gives nullopt, so rows need not be checked for length
  // beforehand.
  return i < row.size() ? std::optional(row[i]) : std::nullopt;
}

std::optional<double> cell_number(const StreamsTable& t, const std::vector<std::string>& row,
                                  const std::string& column) {
  std::optional<std::string> text = cell(t, row, column);
  if (!text) return std::nullopt;
  char* end = nullptr;
  double n = std::strtod(text->c_str(), &end);
  // Text that is not wholly a number, such as an empty cell or "0.5%", gives nullopt instead of
  // raising, which lets profile_differences report it for its stream and go on.
  return end != text->c_str() && *end == '\0' ? std::optional(n) : std::nullopt;
}

// Rows by their stream: "port pair / traffic item".
std::map<std::string, const std::vector<std::string>*> rows_by_stream(const StreamsTable& t) {
  // The map points into the table's rows, so the table must outlive it unchanged. Of two rows with
  // the same key the later one stays, and a missing cell counts as empty text in the key. Being
  // sorted, the map also fixes the order in which differences are listed.
  std::map<std::string, const std::vector<std::string>*> out;
  for (const auto& row : t.rows)
    out[cell(t, row, "Source/Dest Port Pair").value_or("") + " / " +
        cell(t, row, "Traffic Item").value_or("")] = &row;
  return out;
}

// For messages only; the tolerances are compared with the unrounded numbers.
std::string fixed3(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

}  // namespace

void sleep_seconds(double seconds) {
  // A zero or negative time returns at once.
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

double seconds_of(const Value& value, const std::string& what) {
  std::optional<double> n = number_of(value, what);
  if (n && *n < 0) throw ZavikTgnError(what + " must not be negative, not " + dyn::repr(value));
  return n.value_or(0);
}

std::vector<std::string> profile_differences(const StreamsTable& current, const StreamsTable& golden,
                                             double loss_tolerance, double rate_tolerance) {
  std::vector<std::string> out;
  auto now = rows_by_stream(current), then = rows_by_stream(golden);
  // Golden streams missing from the current table are listed first; the second loop covers the
  // current streams, so each stream is looked at from both sides.
  for (const auto& [stream, row] : then)
    if (!now.contains(stream))
      out.push_back("stream '" + stream + "' of the golden profile is not configured");
  for (const auto& [stream, row] : now) {
    auto g = then.find(stream);
    if (g == then.end()) {
      out.push_back("stream '" + stream + "' is not in the golden profile");
      continue;
    }
    std::optional<double> loss = cell_number(current, *row, "Loss %"),
                          golden_loss = cell_number(golden, *g->second, "Loss %");
    std::optional<double> rate = cell_number(current, *row, "Rx Frame Rate");
    std::optional<double> golden_rate = cell_number(golden, *g->second, "Rx Frame Rate");
    // One unreadable number is enough to skip both tolerance checks, and the stream gets this
    // single entry.
    if (!loss || !golden_loss || !rate || !golden_rate) {
      out.push_back("stream '" + stream + "': loss or receive rate is not a number");
      continue;
    }
    // Loss is compared as a plain difference of percentages, and a difference equal to the
    // tolerance passes: 1.5 against 0.5 with a tolerance of 1 is accepted.
    if (std::abs(*loss - *golden_loss) > loss_tolerance)
      out.push_back("stream '" + stream + "': loss " + fixed3(*loss) + "% against " + fixed3(*golden_loss) +
                    "% in the golden profile");
    // The rate change is a percentage of the golden rate: 950 against 1000 is 5. A golden rate of
    // 0 cannot be divided by, so any traffic received then counts as 100 and none as 0.
    double rate_change =
        *golden_rate > 0 ? std::abs(*rate - *golden_rate) / *golden_rate * 100 : (*rate > 0 ? 100 : 0);
    if (rate_change > rate_tolerance)
      out.push_back("stream '" + stream + "': receive rate " + fixed3(*rate) + " against " +
                    fixed3(*golden_rate) + " in the golden profile");
  }
  return out;
}

std::vector<Value> traffic_generator_devices(const Value& testbed) {
  std::vector<Value> out;
  Value devices = dyn::getattr(testbed, "devices");
  for (const Value& name : dyn::iterate(devices)) {
    Value device = dyn::getitem(devices, name);
    // A device without a type reads as none and is passed over; the match is on the exact text
    // "tgn".
    Value type = dyn::getattr(device, "type", Value());
    if (type.is_str() && type.as_str() == "tgn") out.push_back(device);
  }
  return out;
}

// ---- TgnDevice ----

TgnDevice::TgnDevice(Value device, Sleeper sleeper, std::string alias)
    : device_(std::move(device)), sleeper_(std::move(sleeper)), alias_(std::move(alias)) {}

std::string TgnDevice::name() const {
  return dyn::str(dyn::getattr(device_, "name"));
}

void TgnDevice::connect() {
  try {
    dyn::call_method(device_, "connect", {}, {{"via", Value("tgn")}, {"alias", Value(alias_)}});
    // The connection is read back from the device under the alias it was just opened with.
    connection_ = dyn::getattr(device_, alias_);
    // request can post only through a RestConnection, so any other kind of connection is turned
    // down here rather than at the first operation.
    if (!connection_.as<trasko::RestConnection>())
      throw ZavikTgnError("its connection 'tgn' is not an HTTP connection");
  } catch (const dyn::Exception& e) {
    throw ZavikTgnError("Cannot connect to traffic generator device '" + name() + "': " + e.text());
  }
  // An open connection does not prove that the generator's API works, so one operation is sent. It
  // stays outside the try because request already names the operation and the device in its
  // errors.
  request("connect");
}

// Before connect there is no connection to cast, and the answer is false.
bool TgnDevice::is_connected() {
  auto* rest = connection_.as<trasko::RestConnection>();
  return rest && rest->is_connected();
}

Value TgnDevice::request(const std::string& operation, const Value& arguments) {
  std::string where = operation + " on traffic generator device '" + name() + "'";
  auto* rest = connection_.as<trasko::RestConnection>();
  if (!rest) throw ZavikTgnError(where + ": the device is not connected");
  Value reply;
  long status = 0;
  try {
    // Turning the arguments into JSON happens inside the try as well, so arguments that cannot be
    // written as JSON also end as ZavikTgnError. Missing arguments are sent as an empty object.
    dyn::Ref<trasko::Response> response =
        rest->post("/api/operations/" + operation,
                   dyn::json::dumps(arguments.is_none() ? Value(dyn::Dict::make()) : arguments));
    status = response->status_code();
    reply = response->json();
  } catch (const dyn::Exception& e) {
    throw ZavikTgnError(where + " failed: " + e.text());
  }
  // A reply that is JSON but not an object leaves `answer` null, which the tests below treat as a
  // failure.
  auto* answer = reply.as<dyn::Dict>();
  // Success needs both a 2xx status and a `result` key; a 200 reply without that key is a failure.
  if (status >= 200 && status < 300 && answer && answer->find(Value("result")))
    return answer->get(Value("result"));
  Value error = answer ? answer->get(Value("error")) : Value();
  // The generator's own error text is preferred; a 503 reply without one reads "failed: HTTP 503".
  throw ZavikTgnError(where +
                      " failed: " + (error.is_str() ? error.as_str() : "HTTP " + std::to_string(status)));
}

void TgnDevice::settle_after(const std::string& operation, const Value& arguments, const Value& wait_time) {
  // The wait time is converted before the request, so a bad one raises while the generator is
  // still untouched. If the request fails, its error leaves before any waiting.
  double seconds = seconds_of(wait_time, "the wait time of " + operation);
  request(operation, arguments);
  sleeper_(seconds);
}

void TgnDevice::load_configuration(const Value& configuration, const Value& wait_time) {
  // Only the kind of value and its being non-empty are checked here, before anything is sent;
  // finding the file is left to the generator.
  if (!configuration.is_str() || configuration.as_str().empty())
    throw ZavikTgnError("load_configuration on traffic generator device '" + name() +
                        "': the configuration must name a file, not " + dyn::repr(configuration));
  settle_after("load_configuration", kwargs({{"configuration", configuration}}), wait_time);
}

void TgnDevice::assign_ports(const Value& wait_time) {
  // The empty Value stands for no arguments; the same holds for the other operations that take
  // only a wait time.
  settle_after("assign_ports", Value(), wait_time);
}

void TgnDevice::start_all_protocols(const Value& wait_time) {
  settle_after("start_all_protocols", Value(), wait_time);
}

std::vector<std::string> TgnDevice::get_traffic_stream_names() {
  // A reply that is not a list of texts raises instead of being passed on.
  return texts_of(request("get_traffic_stream_names"), "the traffic stream names");
}

void TgnDevice::generate_traffic_streams(const std::vector<std::string>& traffic_streams,
                                         const Value& wait_time) {
  settle_after("generate_traffic_streams", kwargs({{"traffic_streams", text_list(traffic_streams)}}),
               wait_time);
}

void TgnDevice::apply_traffic(const Value& wait_time) {
  settle_after("apply_traffic", Value(), wait_time);
}

void TgnDevice::send_arp(const Value& wait_time) {
  settle_after("send_arp", Value(), wait_time);
}

void TgnDevice::send_ns(const Value& wait_time) {
  settle_after("send_ns", Value(), wait_time);
}

void TgnDevice::start_traffic(const Value& wait_time) {
  // Returns after the wait has passed; nothing here asks the generator whether traffic is flowing.
  settle_after("start_traffic", Value(), wait_time);
}

void TgnDevice::clear_statistics(const Value& wait_time) {
  settle_after("clear_statistics", Value(), wait_time);
}

void TgnDevice::create_zavik_statistics_view(const Value& view_create_interval,
                                             const Value& view_create_iteration,
                                             const Value& disable_tracking, const Value& disable_port_pair) {
  double interval = seconds_of(view_create_interval, "the view creation interval");
  int tries = count_of(view_create_iteration, "the view creation iteration");
  // The options say what to switch off and the API what to switch on, so both are negated: options
  // left at none ask for tracking and port pairs.
  Value arguments = kwargs({{"name", Value(kViewName)},
                            {"tracking", Value(!dyn::truthy(disable_tracking))},
                            {"port_pair", Value(!dyn::truthy(disable_port_pair))}});
  // With 3 tries and an interval of 5 there are at most three requests and two waits, 10 seconds
  // in all. The first success returns.
  for (int i = 1;; ++i) {
    try {
      request("create_view", arguments);
      return;
    } catch (const ZavikTgnError&) {
      // Rethrowing on the last try keeps the generator's own error for the caller.
      if (i == tries) throw;
    }
    sleeper_(interval);
  }
}

void TgnDevice::check_traffic_loss(const Value& max_outage, const Value& loss_tolerance,
                                   const Value& rate_tolerance, const Value& check_iteration,
                                   const Value& check_interval, const Value& traffic_streams,
                                   const Value& outage_dict) {
  // All options are converted before the first request, so a bad tolerance or count raises without
  // any check being made.
  int tries = count_of(check_iteration, "the check iteration");
  double interval = seconds_of(check_interval, "the check interval");
  Value arguments =
      kwargs({{"max_outage", tolerance_of(max_outage, "the outage tolerance")},
              {"loss_tolerance", tolerance_of(loss_tolerance, "the loss tolerance")},
              {"rate_tolerance", tolerance_of(rate_tolerance, "the rate tolerance")},
              {"traffic_streams", stream_selection(traffic_streams)},
              {"outage_dict", dyn::truthy(outage_dict) ? outage_dict : Value(dyn::Dict::make())}});
  for (int i = 1;; ++i) {
    // Only a verdict that did not pass leads to another look; an error from the request itself
    // leaves at once, unlike in the view creation above.
    Value verdict = request("check_traffic_loss", arguments);
    if (dyn::truthy(dyn::getitem(verdict, Value("passed")))) return;
    // The message is built from the last verdict alone, so a stream that recovered in the meantime
    // is not named. Two failing streams read "s1: reason; s2: reason".
    if (i == tries) {
      std::string failed;
      for (const Value& stream : dyn::iterate(dyn::getitem(verdict, Value("streams"))))
        if (!dyn::truthy(dyn::getitem(stream, Value("passed"))))
          failed += (failed.empty() ? "" : "; ") + dyn::str(dyn::getitem(stream, Value("name"))) + ": " +
                    dyn::str(dyn::getitem(stream, Value("reason")));
      throw ZavikTgnError("Traffic loss beyond tolerance on traffic generator device '" + name() +
                          "' after " + std::to_string(tries) + " check(s): " + failed);
    }
    sleeper_(interval);
  }
}

std::optional<StreamsTable> TgnDevice::create_traffic_streams_table(const Value& /*set_golden*/,
                                                                    const Value& clear_stats,
                                                                    const Value& clear_stats_time) {
  // Clearing comes first, with its own wait, so that the table read next holds statistics gathered
  // since then.
  if (dyn::truthy(clear_stats)) clear_statistics(clear_stats_time);
  Value table = request("get_streams_table");
  try {
    // A reply without `columns` or `rows` raises a lookup error, turned below into one that names
    // the device; texts_of raises a ZavikTgnError of its own for cells that are not texts.
    StreamsTable t{texts_of(dyn::getitem(table, Value("columns")), "the table's columns"), {}};
    for (const Value& row : dyn::iterate(dyn::getitem(table, Value("rows"))))
      t.rows.push_back(texts_of(row, "a row of the table"));
    return t;
  } catch (const dyn::LookupError& e) {
    throw ZavikTgnError("the streams table of traffic generator device '" + name() +
                        "' is incomplete: " + e.text());
  }
}

void TgnDevice::compare_traffic_profile(const StreamsTable& profile1, const StreamsTable& profile2,
                                        const Value& loss_tolerance, const Value& rate_tolerance) {
  // A tolerance that is not given counts as 0, so any difference in loss or rate is then reported.
  double loss = number_of(loss_tolerance, "the profile loss tolerance").value_or(0);
  double rate = number_of(rate_tolerance, "the profile rate tolerance").value_or(0);
  // The order of the profiles matters: the second is the golden one, whose rates the changes are
  // measured against.
  std::vector<std::string> differences = profile_differences(profile1, profile2, loss, rate);
  if (differences.empty()) return;
  std::string text =
      "Traffic profile of traffic generator device '" + name() + "' differs from the golden profile:";
  // Every difference goes into one error, one per line, so a single run shows them all.
  for (const std::string& d : differences) text += "\n- " + d;
  throw ZavikTgnError(text);
}

void TgnDevice::stop_all_protocols(const Value& wait_time) {
  settle_after("stop_all_protocols", Value(), wait_time);
}

void TgnDevice::stop_traffic(const Value& wait_time) {
  settle_after("stop_traffic", Value(), wait_time);
}

void TgnDevice::remove_configuration(const Value& wait_time) {
  // With a bad wait time this raises before the request, and the configuration then stays on the
  // generator.
  settle_after("remove_configuration", Value(), wait_time);
}

}  // namespace zavik::harness
