// What the traffic steps' tests stand in for: a section that records its steps and results the way
// the engine runs them (a result call ends the step or the section; a failed step ends the
// section unless it was started to go on), a traffic generator that records the calls it gets and fails the
// operations a test names, and traffic files in a directory of the test's.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"
#include "dyn/yaml.hpp"
#include "zavik/harness/exceptions.hpp"
#include "zavik/harness/setupsteps_traffic.hpp"

namespace traffic_test {

using dyn::Value;
using zavik::harness::StreamsTable;
using zavik::harness::ZavikTgnError;
namespace traffic = zavik::harness::traffic;

// One step as it ended.
struct StepRecord {
  // `result` ends up as "passed", "passx", "failed" or "open". `text` and `error` stay empty when
  // the step's body returns without a result call.
  std::string title, result, text, error;
  bool operator==(const StepRecord&) const = default;
};

// A none value becomes an empty string rather than the text "None", so a test can compare `error`
// with "" when a result call carried no exception.
inline std::string error_text(const Value& e) {
  return e.is_none() ? std::string() : dyn::str(e);
}

// Thrown by result calls: they end the step or the section.
struct StepEnded {
  std::string result, text, error;
};
// Carries no data, because the section's fields are written before it is thrown and the test reads
// them there once `run_section` has swallowed it.
struct SectionEnded {};

// Keeps no state: the outcome leaves the step's body only as the thrown StepEnded, which
// `start_step` turns into a record. Since `passed` throws too, nothing after a result call in the
// body runs.
class RecordingStep : public traffic::Step {
 public:
  [[noreturn]] void passed(const std::string& text) override { throw StepEnded{"passed", text, ""}; }
  [[noreturn]] void failed(const std::string& reason, const Value& e) override {
    throw StepEnded{"failed", reason, error_text(e)};
  }
  [[noreturn]] void passx(const std::string& text, const Value& e) override {
    throw StepEnded{"passx", text, error_text(e)};
  }
};

class RecordingSection : public traffic::Section {
 public:
  std::vector<StepRecord> steps;
  // Starts as "passed", so a section whose step function simply returns, with no failed step and
  // no result call, counts as passed.
  std::string result = "passed", text, error;

  [[noreturn]] void skipped(const std::string& t) override { end("skipped", t, Value()); }
  [[noreturn]] void failed(const std::string& t, const Value& e) override { end("failed", t, e); }
  [[noreturn]] void passed(const std::string& t) override { end("passed", t, Value()); }
  // Runs the body at once and records how it ended. If the body of a step "A" calls failed("x",
  // none), the record is {"A", "failed", "x", ""} and the section's result becomes "failed"; with
  // `continue_` true the call then returns false, with `continue_` false it throws SectionEnded.
  bool start_step(const std::string& title, const std::function<void(traffic::Step&)>& body,
                  bool continue_) override {
    RecordingStep step;
    StepRecord record{title, "passed", "", ""};
    try {
      body(step);
    } catch (const StepEnded& e) {
      record = {title, e.result, e.text, e.error};
    } catch (...) {
      record.result = "open";  // the section's own result call ended it inside the step
      steps.push_back(record);
      // Rethrown unchanged so that `run_section` still sees SectionEnded. Any other exception the
      // body lets out also leaves an "open" record, then passes through `run_section` into the
      // test.
      throw;
    }
    // Recorded before the throw below, so the step that ended the section is the last one in
    // `steps`.
    steps.push_back(record);
    if (record.result == "failed") {
      // Later passing steps do not set this back; only a result call on the section itself
      // overwrites it. The section's `text` and `error` are left alone here, as the reason is in
      // the step's record.
      result = "failed";
      if (!continue_) throw SectionEnded{};
    }
    // A passx counts as success for the caller, just as a pass does.
    return record.result == "passed" || record.result == "passx";
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& s : steps) out.push_back(s.title);
    return out;
  }
  // Gives the first step with that title and throws when there is none, so a misspelt title stops
  // the test. The reference points into `steps` and is valid only until another step is recorded
  // or the section is replaced.
  const StepRecord& step(const std::string& title) const {
    for (const auto& s : steps)
      if (s.title == title) return s;
    throw std::runtime_error("no step " + title);
  }

 private:
  // The fields must be set before the throw, since SectionEnded takes nothing along and the code
  // after a section's result call does not run.
  [[noreturn]] void end(const std::string& r, const std::string& t, const Value& e) {
    result = r;
    text = t;
    error = error_text(e);
    throw SectionEnded{};
  }
};

// Runs a step function to its end, as the engine would.
template <class F>
void run_section(F&& f) {
  // Only SectionEnded is caught; a ZavikTgnError that no step handled reaches the test.
  try {
    f();
  } catch (const SectionEnded&) {
  }
}

// A traffic generator that records every call ("name(arguments)") and fails the operations named
// in `failing` with ZavikTgnError "<operation> failed".
class FakeGenerator : public zavik::harness::TrafficGenerator {
 public:
  explicit FakeGenerator(std::string name, std::vector<std::string> streams = {"s1", "s2"})
      : name_(std::move(name)), streams_(std::move(streams)) {}

  std::vector<std::string> calls;
  std::set<std::string> failing;
  // What `create_traffic_streams_table` hands back; a test sets it to nullopt to play a generator
  // without a table.
  std::optional<StreamsTable> table = StreamsTable{{"Traffic Item", "Loss %"}, {{"s1", "0.000"}}};

  std::string name() const override { return name_; }
  void connect() override { call("connect", ""); }
  // Not recorded, so asking for the state leaves no trace in `calls`.
  bool is_connected() override { return true; }
  void load_configuration(const Value& c, const Value& w) override { call("load_configuration", args(c, w)); }
  void assign_ports(const Value& w) override { call("assign_ports", args(w)); }
  void start_all_protocols(const Value& w) override { call("start_all_protocols", args(w)); }
  std::vector<std::string> get_traffic_stream_names() override {
    call("get_traffic_stream_names", "");
    return streams_;
  }
  void generate_traffic_streams(const std::vector<std::string>& s, const Value& w) override {
    std::string names;
    // Names are joined by spaces inside brackets: streams s1 and s2 with a wait of 10 are recorded
    // as "generate_traffic_streams([s1 s2], 10)".
    for (const auto& n : s) names += (names.empty() ? "" : " ") + n;
    call("generate_traffic_streams", "[" + names + "], " + dyn::repr(w));
  }
  void apply_traffic(const Value& w) override { call("apply_traffic", args(w)); }
  void send_arp(const Value& w) override { call("send_arp", args(w)); }
  void send_ns(const Value& w) override { call("send_ns", args(w)); }
  void start_traffic(const Value& w) override { call("start_traffic", args(w)); }
  void clear_statistics(const Value& w) override { call("clear_statistics", args(w)); }
  void create_zavik_statistics_view(const Value& a, const Value& b, const Value& c, const Value& d) override {
    call("create_zavik_statistics_view", args(a, b, c, d));
  }
  void check_traffic_loss(const Value& a, const Value& b, const Value& c, const Value& d, const Value& e,
                          const Value& f, const Value& g) override {
    call("check_traffic_loss", args(a, b, c, d, e, f, g));
  }
  std::optional<StreamsTable> create_traffic_streams_table(const Value& a, const Value& b,
                                                           const Value& c) override {
    // `call` comes first, so when this operation is in `failing` the table is never returned.
    call("create_traffic_streams_table", args(a, b, c));
    return table;
  }
  void compare_traffic_profile(const StreamsTable& p1, const StreamsTable& p2, const Value& l,
                               const Value& r) override {
    // Only the row counts of the two tables are recorded, not their cells: two one-row tables with
    // 2 and 1 give "1 rows, 1 rows, 2, 1".
    call("compare_traffic_profile", std::to_string(p1.rows.size()) + " rows, " +
                                        std::to_string(p2.rows.size()) + " rows, " + args(l, r));
  }
  void stop_all_protocols(const Value& w) override { call("stop_all_protocols", args(w)); }
  void stop_traffic(const Value& w) override { call("stop_traffic", args(w)); }
  void remove_configuration(const Value& w) override { call("remove_configuration", args(w)); }

  std::vector<std::string> operations() const {
    std::vector<std::string> out;
    // Cuts at the first parenthesis, so "connect()" becomes "connect" and parentheses inside the
    // arguments do no harm.
    for (const auto& c : calls) out.push_back(c.substr(0, c.find('(')));
    return out;
  }

 private:
  template <class... V>
  static std::string args(const V&... v) {
    // The fold appends from left to right, with a separator before each argument but the first:
    // args(1, none) gives "1, None".
    std::string out;
    ((out += (out.empty() ? "" : ", ") + dyn::repr(v)), ...);
    return out;
  }
  void call(const std::string& op, const std::string& arguments) {
    // Recorded before the check for failure, so a failing operation still shows in `calls`.
    calls.push_back(op + "(" + arguments + ")");
    if (failing.contains(op)) throw ZavikTgnError(op + " failed");
  }

  std::string name_;
  std::vector<std::string> streams_;
};

// A Tcl family generator whose connections record their calls, on the generator's list, and fail
// the operations named in `failing`.
class FakeTclGenerator : public zavik::harness::TclGenerator, public zavik::harness::TclTrafficConnection {
 public:
  explicit FakeTclGenerator(std::string name) : name_(std::move(name)) {}

  // The object is both the generator and its own connection, so one list shows the order of calls
  // across the two roles.
  std::vector<std::string> calls;
  std::set<std::string> failing;
  std::map<std::string, Value> settings;
  // A plain switch for the test: `connect` does not set it and `is_connected` just reports it.
  bool connected = true;

  std::string name() const override { return name_; }
  void set_setting(const std::string& key, Value value) override { settings[key] = std::move(value); }
  Value setting(const std::string& key) const override {
    auto it = settings.find(key);
    // A setting that was never made is an error, not a none value, so callers can tell the two
    // apart.
    if (it == settings.end()) throw dyn::AttributeError(key);
    return it->second;
  }
  void connect(const std::string& via, const std::string& alias, const Value& config) override {
    call("connect",
         "via=" + via + ", alias=" + alias + (config.is_none() ? "" : ", config=" + dyn::str(config)));
    // Reached only if `call` did not throw, so after a failing connect the alias stays unknown and
    // `connection` refuses it.
    alias_ = alias;
  }
  zavik::harness::TclTrafficConnection& connection(const std::string& alias) override {
    // Two kinds of alias are accepted: that of the latest successful `connect`, and those a test
    // registered with `open`.
    if (alias != alias_ && !connected_alias_.count(alias)) throw dyn::AttributeError(alias);
    return *this;
  }
  bool is_connected() override { return connected; }
  // A connection open under `alias` before the step runs (as the start step leaves it).
  void open(const std::string& alias) { connected_alias_.insert(alias); }

  void learn_traffic_streams() override { call("learn_traffic_streams", ""); }
  void start_routing() override { call("start_routing", ""); }
  void initialize_tgn_ArpNdPim() override { call("initialize_tgn_ArpNdPim", ""); }
  void start_traffic() override { call("start_traffic", ""); }
  void get_current_packet_rate(bool first_sample) override {
    // The argument is written only when true; otherwise the record is "get_current_packet_rate()".
    call("get_current_packet_rate", first_sample ? "first_sample=True" : "");
  }
  void get_reference_packet_rate() override { call("get_reference_packet_rate", ""); }
  void check_traffic_loss() override { call("check_traffic_loss", ""); }
  void stop_traffic() override { call("stop_traffic", ""); }

 private:
  void call(const std::string& op, const std::string& arguments) {
    calls.push_back(op + "(" + arguments + ")");
    if (failing.contains(op)) throw ZavikTgnError(op + " failed");
  }

  std::string name_, alias_;
  std::set<std::string> connected_alias_;
};

// A file that cannot be opened gives an empty string, which is why the callers below test for a
// regular file first.
inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Traffic files in `dir`: a profile is saved as its columns, then its rows, one line each, cells
// after "|".
inline traffic::TrafficFiles files_in(const std::filesystem::path& dir) {
  // The functions capture `dir` by value, so the returned object can outlive the argument.
  traffic::TrafficFiles f;
  f.pickle_traffic = [dir](const std::optional<StreamsTable>& t,
                           const std::string& name) -> std::optional<std::string> {
    if (!t) return std::nullopt;
    // Columns Traffic Item and Loss % with one row s1, 0.000 are written as the lines "|Traffic
    // Item|Loss %" and "|s1|0.000". Cells must hold neither "|" nor a line break, or they come
    // back split.
    std::ofstream out(dir / name);
    for (const auto& c : t->columns) out << "|" << c;
    out << "\n";
    for (const auto& row : t->rows) {
      for (const auto& c : row) out << "|" << c;
      out << "\n";
    }
    return (dir / name).string();
  };
  f.unpickle_traffic = [](const std::string& path) {
    if (!std::filesystem::is_regular_file(path)) throw ZavikTgnError("Golden traffic profile file not found");
    StreamsTable t;
    std::istringstream in(read_text(path));
    for (std::string line; std::getline(in, line);) {
      // The first line goes to `columns`, which is still empty then; each later line is put in a
      // new row.
      std::vector<std::string> cells;
      // Drops the leading "|", which would otherwise read as an empty first cell. The line must
      // not be empty, as substr(1) throws on an empty string.
      std::stringstream cs(line.substr(1));
      for (std::string c; std::getline(cs, c, '|');) cells.push_back(c);
      (t.columns.empty() ? t.columns : t.rows.emplace_back()) = cells;
    }
    return t;
  };
  f.unpickle_stream_data = [dir](const std::string& path, bool copy, const std::string& copy_file) {
    if (!std::filesystem::is_regular_file(path)) throw ZavikTgnError("Traffic stream data file not found");
    Value data = dyn::yaml::safe_load(read_text(path));
    // The copy is the file's own text, not the parsed data written out again, and is made only
    // once the parser has accepted it.
    if (copy) std::ofstream(dir / (copy_file + ".yaml")) << read_text(path);
    return data;
  };
  return f;
}

// A test script's settings: the given ones, everything else absent.
class Script {
 public:
  // The transparent comparison lets `find` take a string_view without building a string.
  std::map<std::string, Value, std::less<>> settings;
  traffic::Options options() const {
    // Holds a pointer to this script and looks the name up at each call, so the script must
    // outlive the options and later changes to `settings` are seen.
    return traffic::Options([this](std::string_view name) -> std::optional<Value> {
      auto it = settings.find(name);
      return it == settings.end() ? std::nullopt : std::optional(it->second);
    });
  }
};

// Each name gets an empty mapping: mapping_of({"T1"}) gives {'devices': {'T1': {}}}.
inline Value mapping_of(std::initializer_list<const char*> names) {
  auto devices = dyn::Dict::make();
  for (const char* n : names) devices->set(Value(n), dyn::dict({}));
  return dyn::dict({{"devices", Value(devices)}});
}

}  // namespace traffic_test
