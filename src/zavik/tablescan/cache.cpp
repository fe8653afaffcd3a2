// OS detection, the show-command output cache and the placeholder device of the front end.
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "zavik/tablescan/_tablescan.hpp"

namespace zavik::tablescan {

using dyn::Value;

// Finds a device's OS, runs show commands and keeps their output, and supplies a placeholder
// device. A requesting object first calls bind_device, which settles device, alias and OS, and
// then fetch_output, which resolves the command for that OS and takes the output from the cache or
// from a refresh. Two stores are involved: the process-wide cache, keyed by device name and
// command, and the engine's text_to_parse, keyed by device name alone. The second holds one output
// per device, so fetch_output ends by putting the wanted one there.
constexpr const char* kModule = "zavik.tablescan._tablescan";

dyn::logging::Logger& logger() {
  // The static reference keeps the logger alive, so the plain reference returned stays valid.
  static const dyn::Ref<dyn::logging::Logger> log = dyn::logging::getLogger(kModule);
  return *log;
}

// --- OS detection ---------------------------------------------------------------------------------

namespace {

// The Tcl interpreter's answer for a connection's handle, in lower case; any failure (no Tcl
// interface bound by the module, a handle that cannot be read, a failing evaluation, an answer
// that is no text) is the general error naming the device.
Value tcl_os(const Value& device, const Value& connection) {
  try {
    // The interpreter is looked up at each call, so one bound to the module later is found too. A
    // handle "h1" makes it evaluate "h1 get_os_type".
    Value tcl = dyn::getattr(Value(dyn::import_module(kModule)), "tcl");
    Value answer =
        dyn::call_method(tcl, "eval", {Value(dyn::str(dyn::getattr(connection, "handle")) + " get_os_type")});
    if (!answer.is_str()) throw dyn::TypeError("the Tcl answer is no text");
    return Value(dyn::unicode::lower(answer.as_str()));
  } catch (const dyn::Exception&) {
    // The general type matters: a TypeError escaping from here would be taken by get_os_type as
    // the sign of an older device.
    throw dyn::Exception("'" + dyn::str(device) + "' doesn't have 'os'");
  }
}

// Only a failing read of os leads on to the Tcl query; a value of None would be returned as it is.
// Once a handle exists, a failed query throws and does not fall back to "unknown".
Value connected_os(const Value& device, const Value& connection) {
  try {
    return dyn::getattr(device, "os");
  } catch (const dyn::Exception&) {
    // A device whose `os` cannot be read has none.
  }
  bool has_handle = false;
  try {
    has_handle = dyn::hasattr(connection, "handle");
  } catch (const dyn::Exception&) {
    // A connection that cannot say whether it has a Tcl handle is taken as having none.
  }
  return has_handle ? tcl_os(device, connection) : Value("unknown");
}

}  // namespace

Value get_os_type(const Value& device, const Value& alias) {
  // The alias selects the connection whose handle may be asked, while os and the connection state
  // are read from the device itself. This lookup stands outside the try, so its errors reach the
  // caller.
  Value connection = dyn::truthy(alias) ? dyn::getattr(device, dyn::str(alias)) : device;
  try {
    // Calling a plain attribute, or a method that does not accept alias, raises the TypeError that
    // leads to the older form below.
    if (!dyn::truthy(dyn::call_method(device, "is_connected", {}, {{"alias", alias}})))
      return Value("unknown");
    return connected_os(device, connection);
  } catch (const dyn::TypeError&) {
    // The older device form: the connection state is an attribute, and the name may be missing.
  }
  // The name is written to the device itself because the cache and text_to_parse are both keyed by
  // it.
  if (!dyn::hasattr(device, "name")) dyn::setattr(device, "name", dyn::getattr(device, "hostname"));
  if (!dyn::truthy(dyn::getattr(device, "is_connected"))) return Value("unknown");
  return connected_os(device, connection);
}

void extend(const Value& regex_ext, const Value& show_cmds, const Value& regex_tags) {
  core::extend(regex_ext, show_cmds, regex_tags);
}

void extend_markup(const Value& marked_up_input) {
  core::extend_markup(marked_up_input);
}

bool isstr(const Value& s) {
  return truthkit::isstr(s);
}

// --- The output cache -----------------------------------------------------------------------------

namespace {
// Made once and never freed, as every module bound to it lives as long as the process.
const dyn::Ref<dyn::Dict>& cache_dict() {
  static const auto* c = new dyn::Ref<dyn::Dict>(dyn::Dict::make());
  return *c;
}
}  // namespace

dyn::Dict& CmdCache::cache() {
  return *cache_dict();
}

const Value* CmdCache::cached(const Value& device_name, const std::string& command) {
  // Either level may be missing, and both cases give null. The command must be the resolved text,
  // as refresh_cache stores it. The pointer refers to the cache's own entry, so use it before the
  // next refresh.
  const Value* per_device = cache().find(device_name);
  return per_device ? per_device->as<dyn::Dict>()->find(Value(command)) : nullptr;
}

void CmdCache::refresh_cache(const Value& obj, const Value& show_command) {
  // Fields are read from obj by name, so an object of the dynamic world will do as long as it
  // publishes them.
  std::string command = core::get_show_command(dyn::getattr(obj, "_device_os"), show_command);
  Value device = dyn::getattr(obj, "_device"), alias = dyn::getattr(obj, "_device_conn_alias");
  // The alias decides only where the command runs. The output is filed under the device's name, so
  // two connections of one device share an entry per command.
  Value runner = dyn::truthy(alias) ? dyn::getattr(device, dyn::str(alias)) : device;
  Value output = dyn::call_method(runner, "execute", {Value(command)});
  core::text_to_parse().set(dyn::getattr(device, "name"), output);
  // Returns the flag to its initial setting once the command has run, so a refresh requested for
  // one run is not repeated. If execute throws, the flag stays as it was and the next run tries
  // again.
  dyn::setattr(obj, "_refresh_cache", dyn::getattr(obj, "_refresh_cache_init"));
  Value name = dyn::getattr(device, "name");
  Value* per_device = cache().find(name);
  // The first output of a device creates its inner dict; later commands are added to it, and a
  // repeated command replaces its old output.
  if (!per_device) per_device = cache().insert(name, Value(dyn::Dict::make())).first;
  per_device->as<dyn::Dict>()->set(Value(command), core::text_to_parse().getitem(name));
}

CmdCache& showCmdCache() {
  // The reference is allocated and never freed, so the object is not destroyed while the process
  // shuts down.
  static const auto* one = new dyn::Ref<CmdCache>(std::make_shared<CmdCache>());
  return **one;
}

// --- Requesting objects ---------------------------------------------------------------------------

void Requester::bind_device(const Value& given_device, const Value& alias, const Value& given_os) {
  // With a real device the OS is detected and given_os is ignored; given_os counts only for the
  // placeholder below.
  if (!given_device.is_none()) {
    device = given_device;
    device_conn_alias = alias;
    device_os = get_os_type(device, device_conn_alias);
    return;
  }
  // The placeholders made here all carry the same name, so they share one slot in whatever is
  // keyed by device name.
  device = Value(Device::make(Value("device_name")));
  device_conn_alias = Value("any");
  device_os = given_os;
}

Value Requester::device_name() const {
  return dyn::getattr(device, "name");
}

void Requester::fetch_output(const Value& self) {
  std::string command = core::get_show_command(device_os, show_command);
  // self must be the dynamic form of this same object, because the refresh reads the device, alias
  // and OS through it while the lookups here use the members.
  if (dyn::truthy(refresh_cache)) {
    showCmdCache().refresh_cache(self, show_command);
  } else if (!CmdCache::cached(device_name(), command)) {
    logger().warning("refresh_cache = False but no output found for %s => collect output", {device_name()});
    showCmdCache().refresh_cache(self, show_command);
  }
  Value name = device_name();
  const Value* output = CmdCache::cached(name, command);
  // Reached when the refresh left nothing under this name and command, for instance because self
  // published another device.
  if (!output) throw dyn::KeyError(name);
  // Needed even on a cache hit. If "show version" and then "show interfaces" ran on one device,
  // the engine still holds the latter, and reusing the former without this step would parse the
  // wrong text.
  core::text_to_parse().set(name, *output);
}

// --- The placeholder device -----------------------------------------------------------------------

dyn::Ref<Device> Device::make(Value name) {
  auto d = std::make_shared<Device>();
  d->setattr("name", std::move(name));
  return d;
}

dyn::Class* Device::class_object() {
  static dyn::Class* c = [] {
    // The factory makes a bare object without a name; a call from the dynamic world gets its name
    // from __init__, while make sets it directly.
    auto* k = dyn::Class::builtin("Device", kModule, {dyn::Object::class_object()},
                                  [] { return std::make_shared<Device>(); });
    using Kind = dyn::Param::Kind;
    k->def("__init__",
           {{"self"},
            {"name"},
            {"args", std::nullopt, Kind::VarPositional},
            {"kwargs", std::nullopt, Kind::VarKeyword}},
           [](dyn::Args& a) {
             dyn::setattr(a[0], "name", a[1]);
             return Value();
           });
    k->def(
        "execute",
        {{"self"}, {"args", std::nullopt, Kind::VarPositional}, {"kwargs", std::nullopt, Kind::VarKeyword}},
        [](dyn::Args&) { return Value(); });
    // Takes alias by keyword, as get_os_type passes it, so a placeholder counts as connected
    // there.
    k->def("is_connected",
           {{"self"},
            {"alias"},
            {"args", std::nullopt, Kind::VarPositional},
            {"kwargs", std::nullopt, Kind::VarKeyword}},
           [](dyn::Args&) { return Value(true); });
    return k;
  }();
  return c;
}

dyn::Class* CmdCache::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("CmdCache", kModule, {dyn::Object::class_object()},
                                  [] { return std::make_shared<CmdCache>(); });
    // This is the very dict that cached and refresh_cache use, so a change made through the class
    // attribute takes effect in C++ as well.
    k->set_member("cache", Value(cache_dict()));
    k->def("refresh_cache", {{"self"}, {"obj"}, {"show_command"}}, [](dyn::Args& a) {
      dyn::self_as<CmdCache>(a[0])->refresh_cache(a[1], a[2]);
      return Value();
    });
    return k;
  }();
  return c;
}

}  // namespace zavik::tablescan
