/*
 * Each traffic generator operation becomes a call of a Tcl procedure in ::zavik::tgn, with the
 * connection's base URL as first argument. A device first lets its framework object open the
 * connection, takes the HTTP base URL from it and wraps that URL in a connection object kept by
 * alias. The operations pass through run(), which loads the library on demand, builds the command
 * in a global Tcl variable and raises ZavikTgnError on failure. That variable is shared by all
 * connections, so one command must be built and evaluated before the next is begun.
 */
#include "zavik/harness/tgn_tcl.hpp"

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "tolvar/tcl.hpp"
#include "trasko/rest.hpp"
#include "zavik/harness/exceptions.hpp"

namespace zavik::harness {

using dyn::Value;

namespace {

constexpr const char* kLibrary =
#include "zavik/harness/tgn_library.inc"
    ;

constexpr const char* kCommand = "::zavik::tgn::command";

}  // namespace

void load_tgn_tcl_library() {
  static bool loaded = false;
  if (loaded) return;
  try {
    tolvar::tcl::eval(kLibrary);
  } catch (const dyn::Exception& e) {
    throw ZavikTgnError("The Tcl traffic generator library cannot be loaded: " + e.text());
  }
  // Reached only when the evaluation succeeded, so a failed load is tried again by the next call.
  loaded = true;
}

// ---- TclTgnConnection ----

TclTgnConnection::TclTgnConnection(std::string base_url, std::function<Value()> loss_tolerance)
    : base_url_(std::move(base_url)), loss_tolerance_(std::move(loss_tolerance)) {}

std::string TclTgnConnection::run(const std::string& procedure, const std::vector<std::string>& arguments) {
  try {
    load_tgn_tcl_library();
    // The command is built as a list, one element per word, so that no argument is ever evaluated.
    tolvar::tcl::eval(std::string("set ") + kCommand + " {}");
    tolvar::tcl::lappend_global(kCommand, "::zavik::tgn::" + procedure);
    tolvar::tcl::lappend_global(kCommand, base_url_);
    for (const std::string& a : arguments) tolvar::tcl::lappend_global(kCommand, a);
    // The expansion turns each list element into one word: for open("a b.cfg") the list holds
    // three elements and the procedure gets two arguments, the space in the file name splitting
    // nothing.
    return tolvar::tcl::eval(std::string("{*}$") + kCommand);
  } catch (const ZavikTgnError&) {
    // Rethrown as it is, so that a library load failure keeps its own wording.
    throw;
  } catch (const dyn::Exception& e) {
    throw ZavikTgnError(e.text());
  }
}

void TclTgnConnection::open(const std::string& config) {
  // An empty config is still passed, as an empty word, so the procedure receives the same number
  // of arguments either way.
  run("connect", {config});
}

void TclTgnConnection::learn_traffic_streams() {
  run("learn_traffic_streams");
}

void TclTgnConnection::start_routing() {
  run("start_routing");
}

void TclTgnConnection::initialize_tgn_ArpNdPim() {
  run("initialize_tgn_ArpNdPim");
}

void TclTgnConnection::start_traffic() {
  run("start_traffic");
}

void TclTgnConnection::get_current_packet_rate(bool first_sample) {
  run("get_current_packet_rate", {first_sample ? "1" : "0"});
}

void TclTgnConnection::get_reference_packet_rate() {
  run("get_reference_packet_rate");
}

void TclTgnConnection::check_traffic_loss() {
  Value tolerance = loss_tolerance_();
  // A boolean is refused even where it would count as a number, so a setting of true is not read
  // as a percentage.
  if (!tolerance.is_number() || tolerance.is_bool())
    throw ZavikTgnError("The traffic loss tolerance must be a number of percent, not " +
                        dyn::repr(tolerance));
  run("check_traffic_loss", {dyn::str(tolerance)});
}

void TclTgnConnection::stop_traffic() {
  run("stop_traffic");
}

// ---- TclTgnDevice ----

std::string TclTgnDevice::name() const {
  return dyn::str(dyn::getattr(device_, "name"));
}

Value TclTgnDevice::setting(const std::string& key) const {
  auto it = settings_.find(key);
  if (it == settings_.end())
    throw dyn::AttributeError("traffic generator device '" + name() + "' has no setting '" + key + "'");
  return it->second;
}

// The base URL of the HTTP connection that the framework device holds under `alias`; empty when
// it holds none.
std::string TclTgnDevice::held_url(const std::string& alias) const {
  // The default keeps a missing alias from raising. A held object of another kind gives a null
  // pointer here, so both cases end as an empty URL.
  auto* rest = dyn::getattr(device_, alias, Value()).as<trasko::RestConnection>();
  return rest ? rest->base_url() : std::string();
}

TclTgnConnection& TclTgnDevice::attach(const std::string& alias, const std::string& base_url) {
  // The callback holds this device's address, so a device must not be moved once it has
  // connections.
  auto connection = std::make_unique<TclTgnConnection>(
      base_url, [this] { return setting("tgn_traffic_loss_tolerance_percentage"); });
  // An earlier connection under the same alias is destroyed here, which ends any reference to it
  // that connection() gave out.
  return *(connections_[alias] = std::move(connection));
}

void TclTgnDevice::connect(const std::string& via, const std::string& alias, const Value& config) {
  std::string base_url;
  try {
    dyn::call_method(device_, "connect", {}, {{"via", Value(via)}, {"alias", Value(alias)}});
    base_url = held_url(alias);
  } catch (const dyn::Exception& e) {
    throw ZavikTgnError("Cannot connect to TGN '" + name() + "': " + e.text());
  }
  if (base_url.empty())
    throw ZavikTgnError("Cannot connect to TGN '" + name() + "': its connection '" + via +
                        "' is not an HTTP connection");
  // The connection is stored under its alias before open() runs, and stays there when open()
  // raises.
  attach(alias, base_url).open(config.is_none() ? std::string() : dyn::str(config));
}

// A connection opened by an earlier step is found again through the framework device, which holds
// it under its alias.
TclTrafficConnection& TclTgnDevice::connection(const std::string& alias) {
  if (auto it = connections_.find(alias); it != connections_.end()) return *it->second;
  std::string base_url = held_url(alias);
  if (base_url.empty())
    throw dyn::AttributeError("traffic generator device '" + name() + "' has no connection '" + alias + "'");
  // Attached without open(), which would run the connect procedure a second time.
  return attach(alias, base_url);
}

// Whether any connection that the framework device holds is open.
bool TclTgnDevice::is_connected() {
  // The framework's connection manager is asked rather than connections_, so connections that were
  // never attached here count too.
  Value held = dyn::getattr(dyn::getattr(device_, "connectionmgr"), "connections");
  for (const Value& alias : dyn::iterate(held))
    if (dyn::truthy(dyn::call_method(dyn::getitem(held, alias), "is_connected"))) return true;
  return false;
}

}  // namespace zavik::harness
