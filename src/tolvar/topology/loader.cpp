#include "tolvar/topology/loader.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/secret.hpp"
#include "dyn/text.hpp"
#include "dyn/yaml.hpp"
#include "tolvar/datastructures/attrdict.hpp"
#include "tolvar/datastructures/weaklist.hpp"
#include "tolvar/topology/credentials.hpp"
#include "tolvar/topology/device.hpp"
#include "tolvar/topology/interface.hpp"
#include "tolvar/topology/link.hpp"
#include "tolvar/topology/testbed.hpp"

namespace tolvar::topology {

using dyn::Value;
using Entries = std::vector<std::pair<Value, Value>>;

namespace {

constexpr const char* kModule = "tolvar.topology.loader";

// The testbed copies every value of the file into objects of its own, so each alias costs as much
// as the whole node it names, and a few lines of aliases of aliases would otherwise stand for
// billions of nodes. A testbed that shares its settings by aliases stays far below this bound.
constexpr std::size_t kMaxAliasNodes = 100'000;

// The variable name of a text that is exactly `%ENV{NAME}`; empty for any other text.
std::string environment_name(const std::string& text) {
  constexpr std::string_view open = "%ENV{";
  if (!text.starts_with(open) || !text.ends_with('}') || text.size() <= open.size() + 1) return {};
  std::string name = text.substr(open.size(), text.size() - open.size() - 1);
  bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
  return plain ? name : std::string();
}

// Keys that name the structure of an object rather than a setting: the loader sets them itself.
bool is_structure(const std::string& key, std::initializer_list<std::string_view> reserved) {
  return std::find(reserved.begin(), reserved.end(), key) != reserved.end();
}

// One load. Every error text names the file by the path as the caller gave it.
class Loader {
 public:
  explicit Loader(std::string path) : path_(std::move(path)) {}
  Value run();

 private:
  std::string named() const { return "testbed file '" + path_ + "'"; }
  [[noreturn]] void fail(const std::string& what) const { throw dyn::ValueError(named() + ": " + what); }
  Value read() const;
  [[noreturn]] void syntax_error(const std::string& yaml_text) const;

  Entries entries(const Value& v, const std::string& what) const;
  std::string setting_name(const Value& key, dyn::Class* cls, const std::string& where) const;
  Value setting(const Value& key, const Value& v, const Value& owner, bool secret = false) const;
  Value from_environment(const std::string& text) const;
  void require_mapping(const Value& v, const std::string& where, const std::string& key) const;

  Value build_testbed(const Value& section);
  void build_device(const Value& testbed, const Value& name, const Value& entry);
  void check_connections(const Value& connections, const std::string& where) const;
  void build_topology(const Value& testbed, const Value& section);
  void build_interface(const Value& testbed, const Value& device, const Value& name, const Value& entry,
                       const std::string& device_where);
  void connect(const Value& testbed, const Value& interface, const Value& link_name);

  std::string path_;
  // The links made so far, by name, in order of first appearance.
  dyn::Ref<dyn::Dict> links_ = dyn::Dict::make();
};

Value Loader::read() const {
  try {
    return dyn::yaml::safe_load_file(path_, {.unique_keys = true, .max_alias_nodes = kMaxAliasNodes});
  } catch (const dyn::FileNotFoundError& e) {
    dyn::raise_from(dyn::FileNotFoundError(named() + " does not exist"), e);
  } catch (const dyn::PermissionError& e) {
    dyn::raise_from(dyn::PermissionError(named() + " is not readable"), e);
  } catch (const dyn::OSError& e) {
    dyn::raise_from(dyn::OSError(named() + " is not readable"), e);
  } catch (const dyn::yaml::YAMLError& e) {
    syntax_error(e.text());
  }
}

// The YAML error's text ends with the problem and its place, `{problem}\n  in "{path}", line L,
// column C` (or `position N`); that becomes "testbed file '{path}', line L, column C: {problem}".
void Loader::syntax_error(const std::string& yaml_text) const {
  std::string marker = "\n  in \"" + path_ + "\", ";
  std::size_t at = yaml_text.rfind(marker);
  if (at == std::string::npos) fail(yaml_text);
  std::size_t start = yaml_text.rfind('\n', at == 0 ? 0 : at - 1);
  start = (start == std::string::npos || start >= at) ? 0 : start + 1;
  std::string problem = yaml_text.substr(start, at - start);
  std::string place = yaml_text.substr(at + marker.size());
  throw dyn::ValueError(named() + ", " + place + ": " + problem);
}

// The entries of a mapping of the file; None (an empty entry) has none. Anything else is a shape
// error naming `what`.
Entries Loader::entries(const Value& v, const std::string& what) const {
  Entries out;
  if (v.is_none()) return out;
  auto* d = v.as<dyn::Dict>();
  if (!d) fail(what + " must be a mapping, not " + dyn::type_name(v));
  for (auto [key, value] : d->items()) out.emplace_back(key, value);
  return out;
}

// A key that becomes an attribute of an object of class `cls`: a text that is neither one of the
// language's special names nor the name of an operation or property of the class, so that a file
// cannot hide or replace what the object does.
std::string Loader::setting_name(const Value& key, dyn::Class* cls, const std::string& where) const {
  if (!key.is_str()) fail(where + ": key " + dyn::repr(key) + " is not a text");
  const std::string& name = key.as_str();
  std::optional<Value> member = cls->lookup(name);
  bool operation = member && member->obj() && member->obj()->is_accessor();
  if (name.empty() || (name.starts_with("__") && name.ends_with("__")) || operation)
    fail(where + ": key " + dyn::repr(key) + " is not allowed");
  return name;
}

Value Loader::from_environment(const std::string& text) const {
  std::string name = environment_name(text);
  if (name.empty()) return Value(text);
  const char* value = std::getenv(name.c_str());
  if (!value) fail("environment variable " + name + " is not set");
  return Value(std::string(value));
}

// A value of the file as the testbed holds it: `%ENV{NAME}` texts replaced, a text or number under
// a secret key (at any depth: `passwords: {enable: ...}`) as a Secret, a `credentials` mapping as
// Credentials of `owner`, any other mapping as an AttrDict; lists stay lists.
Value Loader::setting(const Value& key, const Value& v, const Value& owner, bool secret) const {
  secret = secret || names_secret(key);
  if (auto* d = v.as<dyn::Dict>()) {
    auto converted = datastructures::AttrDict::make();
    for (auto [k, item] : d->items()) converted->set(k, setting(k, item, owner, secret));
    if (key.is_str() && key.as_str() == "credentials")
      return Value(Credentials::from(Value(converted), owner));
    return Value(converted);
  }
  if (auto* list = v.as<dyn::List>()) {
    std::vector<Value> items;
    for (const Value& item : list->items) items.push_back(setting(key, item, owner, secret));
    return Value(dyn::List::make(std::move(items)));
  }
  if (v.is_str()) {
    Value text = from_environment(v.as_str());
    return secret ? dyn::secret(text.as_str()) : text;
  }
  if ((v.is_int() || v.is_float()) && secret) return dyn::secret(dyn::str(v));
  return v;
}

// A setting that must be a mapping when given (None stands for an empty one).
void Loader::require_mapping(const Value& v, const std::string& where, const std::string& key) const {
  if (!v.is_none() && !v.as<dyn::Dict>())
    fail(where + ": '" + key + "' must be a mapping, not " + dyn::type_name(v));
}

Value Loader::run() {
  Value doc = read();
  if (doc.is_none()) fail("the file is empty");
  Value testbed_section, devices, topology;
  for (const auto& [key, value] : entries(doc, "the top level")) {
    if (key.is_str() && key.as_str() == "testbed")
      testbed_section = value;
    else if (key.is_str() && key.as_str() == "devices")
      devices = value;
    else if (key.is_str() && key.as_str() == "topology")
      topology = value;
    else
      fail("unknown top-level key " + dyn::repr(key) + " (expected testbed, devices or topology)");
  }
  Value testbed = build_testbed(testbed_section);
  for (const auto& [name, entry] : entries(devices, "'devices'")) build_device(testbed, name, entry);
  build_topology(testbed, topology);
  return testbed;
}

// Own attributes: those the testbed's initialiser sets (name first), then `alias`, the file's
// further settings in file order, and `testbed_file`.
Value Loader::build_testbed(const Value& section) {
  const std::string where = "testbed";
  Value testbed(Testbed::class_object()->allocate());
  Value name, alias;
  dyn::Kwargs further;
  for (const auto& [key, value] : entries(section, "'testbed'")) {
    std::string k = setting_name(key, Testbed::class_object(), where);
    if (is_structure(k, {"devices", "links", "testbed_file"}))
      fail(where + ": key '" + k + "' is not allowed");
    if (k == "servers" || k == "custom" || k == "credentials") require_mapping(value, where, k);
    Value v = setting(key, value, testbed);
    if (k == "name")
      name = v;
    else if (k == "alias")
      alias = v;
    else if ((k == "servers" || k == "custom") && v.is_none())
      continue;  // the initialiser's empty mapping stays
    else
      further.add(k, v);
  }
  if (name.is_none()) name = Value(std::filesystem::path(path_).stem().string());
  dyn::Kwargs kwargs{{"alias", alias.is_none() ? name : alias}};
  for (const auto& [k, v] : further) kwargs.add(k, v);
  kwargs.add("testbed_file", Value(path_));
  testbed.as<Testbed>()->init(name, kwargs);
  return testbed;
}

void Loader::check_connections(const Value& connections, const std::string& where) const {
  for (const auto& [name, block] : entries(connections, where + ": 'connections'")) {
    std::string block_where = where + ", connection " + dyn::repr(name);
    if (!block.as<dyn::Dict>()) fail(block_where + " must be a mapping, not " + dyn::type_name(block));
    require_mapping(block.as<dyn::Dict>()->get(Value("credentials")), block_where, "credentials");
  }
}

// Own attributes: those the device's initialiser sets, then the file's further settings in file
// order. The device joins the testbed last.
void Loader::build_device(const Value& testbed, const Value& name, const Value& entry) {
  if (!name.is_str()) fail("device name " + dyn::repr(name) + " is not a text");
  const std::string where = "device " + dyn::repr(name);
  Value device(Device::class_object()->allocate());
  Device::Settings s;
  const std::pair<const char*, Value*> known[] = {{"alias", &s.alias},
                                                  {"tacacs", &s.tacacs},
                                                  {"connections", &s.connections},
                                                  {"passwords", &s.passwords},
                                                  {"clean", &s.clean},
                                                  {"custom", &s.custom},
                                                  {"credentials", &s.credentials}};
  dyn::Kwargs further;
  for (const auto& [key, value] : entries(entry, where)) {
    std::string k = setting_name(key, Device::class_object(), where);
    if (is_structure(k, {"name", "interfaces", "connectionmgr"}))
      fail(where + ": key '" + k + "' is not allowed" +
           (k == "interfaces" ? " (interfaces go under topology)" : ""));
    if (k == "connections") check_connections(value, where);
    if (k == "custom" || k == "credentials") require_mapping(value, where, k);
    // A device's own credentials fall back on the testbed's; those of its connections on the
    // device's.
    Value v = setting(key, value, k == "credentials" ? testbed : device);
    auto slot = std::find_if(std::begin(known), std::end(known), [&](const auto& p) { return k == p.first; });
    if (slot != std::end(known))
      *slot->second = v;
    else
      further.add(k, v);
  }
  further.add("testbed", testbed);
  device.as<Device>()->init(name, s, further);
}

void Loader::build_topology(const Value& testbed, const Value& section) {
  auto* devices = dyn::getattr(testbed, "devices").as<dyn::Dict>();
  for (const auto& [device_name, entry] : entries(section, "'topology'")) {
    if (!device_name.is_str() || !devices->contains(device_name))
      fail("topology names device " + dyn::repr(device_name) + ", which is not under devices");
    const std::string where = "topology of device " + dyn::repr(device_name);
    Value device = devices->getitem(device_name);
    for (const auto& [key, value] : entries(entry, where)) {
      if (!key.is_str() || key.as_str() != "interfaces")
        fail(where + ": unknown key " + dyn::repr(key) + " (expected interfaces)");
      for (const auto& [name, intf] : entries(value, where + ": 'interfaces'"))
        build_interface(testbed, device, name, intf, "device " + dyn::repr(device_name));
    }
  }
}

// Own attributes: name, type, alias (the name unless the file gives one), then the file's further
// settings in file order. The link is structure: it is set through the interface's property.
void Loader::build_interface(const Value& testbed, const Value& device, const Value& name, const Value& entry,
                             const std::string& device_where) {
  if (!name.is_str()) fail(device_where + ": interface name " + dyn::repr(name) + " is not a text");
  const std::string where = "interface " + dyn::repr(name) + " of " + device_where;
  Value interface(Interface::class_object()->allocate());
  Value type, alias, link;
  dyn::Kwargs further;
  for (const auto& [key, value] : entries(entry, where)) {
    // The link is the one key that names a property of the interface: the loader sets it.
    bool is_link = key.is_str() && key.as_str() == "link";
    std::string k = is_link ? "link" : setting_name(key, Interface::class_object(), where);
    if (is_structure(k, {"name"})) fail(where + ": key '" + k + "' is not allowed");
    if (is_structure(k, {"link", "ipv4", "ipv6"}) && !value.is_none() && !value.is_str())
      fail(where + ": '" + k + "' must be a text, not " + dyn::type_name(value));
    Value v = setting(key, value, device);
    if (k == "type")
      type = v;
    else if (k == "alias")
      alias = v;
    else if (is_link)
      link = v;
    else
      further.add(k, v);
  }
  interface.as<Interface>()->init(name, type, dyn::truthy(alias) ? alias : name, further);
  device.as<Device>()->add_interface(interface);
  if (!link.is_none()) connect(testbed, interface, link);
}

// The link of that name, made on first use so that it joins the testbed's links in order of first
// appearance. Its `interfaces` hold the connected interfaces weakly: the interfaces hold the link.
void Loader::connect(const Value& testbed, const Value& interface, const Value& link_name) {
  Value link = links_->get(link_name);
  if (link.is_none()) {
    link = Value(Link::class_object()->allocate());
    link.as<Link>()->init(link_name, {{"testbed", testbed}});
    dyn::setattr(link, "interfaces", Value(datastructures::WeakList::make()));
    links_->set(link_name, link);
  }
  dyn::getattr(link, "interfaces").as<datastructures::WeakList>()->append(interface);
  dyn::setattr(interface, "link", link);
}

}  // namespace

Value load(const Value& source) {
  if (!source.is_str())
    throw dyn::TypeError("Argument should be a path to a testbed file, not " + dyn::type_name(source));
  return Loader(source.as_str()).run();
}

void init_loader_module(dyn::Module& m) {
  auto f = dyn::Function::make("load", {{"testbed"}}, [](dyn::Args& a) { return load(a[0]); });
  f->set_module(kModule);
  f->set_doc("Loads the testbed file at the given path into a testbed.");
  m.set("load", Value(f));
}

}  // namespace tolvar::topology
