/*
 * Loads YAML testbed files from the test data directory and checks the object tree that comes out:
 * a testbed with its devices, their interfaces, connections and credentials, and the links that
 * tie interfaces together. Small helpers turn a file name into a path and then walk the result by
 * attribute or by key, mostly comparing names and their order. The failing files are held in a
 * table and compared by error kind and full message, so a change of wording in the loader shows up
 * here.
 */
#include "tolvar/topology/loader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/secret.hpp"
#include "dyn/text.hpp"
#include "tolvar/datastructures/attrdict.hpp"
#include "tolvar/datastructures/weaklist.hpp"
#include "tolvar/modules.hpp"
#include "tolvar/topology/credentials.hpp"
#include "tolvar/topology/device.hpp"
#include "tolvar/topology/interface.hpp"
#include "tolvar/topology/link.hpp"
#include "tolvar/topology/testbed.hpp"

namespace {

namespace fs = std::filesystem;
using dyn::Value;
using tolvar::datastructures::AttrDict;
using tolvar::datastructures::WeakList;
using tolvar::topology::Credentials;
using tolvar::topology::load;

// ZAVIK_TEST_DATA has to be a string literal defined by the build; the loader's messages repeat
// the resulting path, so tests build expected texts with this function too.
std::string data(const std::string& name) {
  return std::string(ZAVIK_TEST_DATA) + "/testbeds/" + name;
}

Value load_file(const std::string& name) {
  return load(Value(data(name)));
}

// Reads a chain of attributes. For "connections.cli.ip" the dots are at 11 and 15, so the parts
// are "connections", "cli" and "ip". On the last part `dot` is npos, and substr cuts the huge
// length down to the end of the text. A key that contains a dot cannot be reached this way.
Value attr(const Value& obj, const std::string& dotted) {
  Value v = obj;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = dotted.find('.', start);
    v = dyn::getattr(v, dotted.substr(start, dot - start));
    if (dot == std::string::npos) return v;
    start = dot + 1;
  }
}

std::string text(const Value& v) {
  return dyn::str(v);
}

// The names of an object's own attributes, in the order they were first set.
std::vector<std::string> own_names(const Value& obj) {
  std::vector<std::string> out;
  for (auto [key, value] : obj.obj()->own_attrs()->items()) out.push_back(key.as_str());
  return out;
}

std::vector<std::string> names_of(const std::vector<Value>& objects) {
  std::vector<std::string> out;
  for (const Value& o : objects) out.push_back(text(dyn::getattr(o, "name")));
  return out;
}

// The argument must be a dict or a kind of dict, because the result of as is used without a check.
std::vector<std::string> keys_of(const Value& mapping) {
  std::vector<std::string> out;
  for (auto [key, value] : mapping.as<dyn::Dict>()->items()) out.push_back(text(key));
  return out;
}

// Uses the subscript and not an attribute, so on credentials a missing name is also looked for at
// the parent.
Value item(const Value& mapping, const std::string& key) {
  return dyn::getitem(mapping, Value(key));
}

class Loader : public ::testing::Test {
 protected:
  // Runs once for each suite that uses this fixture, and again for the suite of the fixture
  // derived from it, so registering must stand being repeated.
  static void SetUpTestSuite() { tolvar::register_modules(); }
};

TEST_F(Loader, TestbedSettingsInFileOrder) {
  Value tb = load_file("good.yaml");
  ASSERT_TRUE(tb.as<tolvar::topology::Testbed>());
  EXPECT_EQ(text(attr(tb, "name")), "lab");
  EXPECT_EQ(text(attr(tb, "alias")), "the-lab");
  // The path is kept exactly as it was given to load.
  EXPECT_EQ(text(attr(tb, "testbed_file")), data("good.yaml"));
  EXPECT_EQ(text(attr(tb, "location")), "rack 4");
  EXPECT_EQ(text(attr(tb, "servers.tftp.address")), "192.0.2.10");
  EXPECT_TRUE(attr(tb, "servers.tftp").as<AttrDict>());
  EXPECT_EQ(text(attr(tb, "custom.owner")), "netops");
  // The initialiser's attributes (name first), then alias, the file's settings and the file.
  std::vector<std::string> names = own_names(tb);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "name");
  // Picks out three names and ignores the rest, so the test fixes their relative order without
  // depending on what else the initialiser sets.
  std::vector<std::string> settings;
  for (const std::string& n : names)
    if (n == "alias" || n == "location" || n == "testbed_file") settings.push_back(n);
  EXPECT_EQ(settings, (std::vector<std::string>{"alias", "location", "testbed_file"}));
  EXPECT_EQ(names.back(), "testbed_file");
  EXPECT_EQ(keys_of(attr(tb, "devices")), (std::vector<std::string>{"r1", "r2"}));
}

TEST_F(Loader, DeviceSettings) {
  Value tb = load_file("good.yaml");
  Value r1 = item(attr(tb, "devices"), "r1");
  EXPECT_TRUE(attr(r1, "testbed").is(tb));
  EXPECT_EQ(text(attr(r1, "alias")), "uut");
  EXPECT_EQ(text(attr(r1, "os")), "frr");
  EXPECT_EQ(text(attr(r1, "platform")), "linux");
  EXPECT_EQ(text(attr(r1, "connections.cli.ip")), "127.0.0.1");
  EXPECT_EQ(dyn::repr(attr(r1, "connections.cli.port")), "2222");
  EXPECT_TRUE(attr(r1, "connections").as<AttrDict>());
  EXPECT_TRUE(attr(r1, "connections.vty").as<AttrDict>());
  // Mappings become AttrDict at any depth seen here, but a sequence stays a plain list.
  Value command = attr(r1, "connections.vty.command");
  EXPECT_TRUE(command.as<dyn::List>());
  EXPECT_EQ(dyn::repr(command), "['ip', 'netns', 'exec', 'r1', 'vtysh']");
  EXPECT_EQ(dyn::repr(attr(r1, "custom.abstraction.order")), "['os']");
  EXPECT_EQ(dyn::repr(attr(r1, "custom.execute_timeout")), "30");
  // The host initialiser's attributes come first, then the file's further keys in file order.
  Value plain = dyn::call(Value(tolvar::topology::Device::class_object()->self()), {Value("x")});
  std::vector<std::string> expected = own_names(plain);
  for (const char* name : {"os", "type", "platform", "role"}) expected.push_back(name);
  EXPECT_EQ(own_names(r1), expected);

  Value r2 = item(attr(tb, "devices"), "r2");
  EXPECT_EQ(text(attr(r2, "alias")), "r2");
  // A setting that the file leaves out is absent, not None, so code that reads os has to check
  // first.
  EXPECT_FALSE(dyn::hasattr(r2, "os"));
  EXPECT_EQ(dyn::len(attr(r2, "connections")), 0u);
  EXPECT_TRUE(attr(r2, "custom").as<AttrDict>());
}

TEST_F(Loader, InterfacesInFileOrder) {
  Value tb = load_file("good.yaml");
  Value r1 = item(attr(tb, "devices"), "r1");
  Value interfaces = attr(r1, "interfaces");
  EXPECT_EQ(keys_of(interfaces), (std::vector<std::string>{"eth0", "eth1", "lo"}));
  Value eth0 = item(interfaces, "eth0");
  // "device" and "link" can be read on an interface, as the checks below do, yet are not in this
  // list: they are not stored as plain attributes of its own.
  EXPECT_EQ(own_names(eth0), (std::vector<std::string>{"name", "type", "alias", "ipv4", "ipv6", "speed"}));
  EXPECT_EQ(text(attr(eth0, "alias")), "uplink");
  EXPECT_EQ(text(attr(eth0, "type")), "ethernet");
  // The quotes in the repr show that addresses stay texts and are not parsed into address objects.
  EXPECT_EQ(dyn::repr(attr(eth0, "ipv4")), "'192.0.2.1/24'");
  EXPECT_EQ(dyn::repr(attr(eth0, "ipv6")), "'2001:db8::1/64'");
  EXPECT_TRUE(attr(eth0, "device").is(r1));
  Value lo = item(interfaces, "lo");
  EXPECT_EQ(text(attr(lo, "alias")), "lo");
  // Without a link in the file the attribute still exists and reads None.
  EXPECT_TRUE(attr(lo, "link").is_none());
}

TEST_F(Loader, LinksFromInterfaceLinkNamesInOrder) {
  Value tb = load_file("good.yaml");
  Value links = attr(tb, "links");
  std::vector<Value> held = links.as<dyn::Set>()->values();
  // r2 comes first under topology, so its eth0 names r1-r2 first.
  EXPECT_EQ(names_of(held), (std::vector<std::string>{"r1-r2", "r1-mgmt"}));
  Value link = held[0];
  EXPECT_EQ(own_names(link), (std::vector<std::string>{"name", "alias", "interfaces"}));
  EXPECT_EQ(text(attr(link, "alias")), "r1-r2");
  EXPECT_TRUE(link.as<tolvar::topology::Link>()->recorded_testbed().is(tb));
  // The link lists its interfaces in a WeakList, so being on a link does not keep an interface
  // alive.
  auto* members = attr(link, "interfaces").as<WeakList>();
  ASSERT_TRUE(members);
  std::vector<Value> connected = members->values();
  // Stops here on a wrong count, before the two elements are indexed.
  ASSERT_EQ(connected.size(), 2u);
  Value r1 = item(attr(tb, "devices"), "r1");
  Value r2 = item(attr(tb, "devices"), "r2");
  // The members follow the order under topology, not the order under devices, so r2 is first
  // although r1 heads the device list.
  EXPECT_TRUE(connected[0].is(item(attr(r2, "interfaces"), "eth0")));
  EXPECT_TRUE(connected[1].is(item(attr(r1, "interfaces"), "eth0")));
  // The tie must hold from both ends: the link lists the interface, and the interface names the
  // very same link object.
  for (const Value& i : connected) EXPECT_TRUE(attr(i, "link").is(link));
  // A link that is named by a single interface is still made.
  EXPECT_EQ(names_of(attr(held[1], "interfaces").as<WeakList>()->values()),
            (std::vector<std::string>{"eth1"}));
}

// The name "netboot" gets no special treatment: it is kept in file order and joins both devices
// just as "data" does.
TEST_F(Loader, NetbootIsAnOrdinaryLink) {
  Value tb = load_file("netboot.yaml");
  std::vector<Value> held = attr(tb, "links").as<dyn::Set>()->values();
  EXPECT_EQ(names_of(held), (std::vector<std::string>{"netboot", "data"}));
  for (const Value& link : held) {
    std::vector<Value> members = attr(link, "interfaces").as<WeakList>()->values();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(text(attr(members[0], "device.name")), "r1");
    EXPECT_EQ(text(attr(members[1], "device.name")), "r2");
  }
}

TEST_F(Loader, NameFromTheFileWhenNotGiven) {
  Value tb = load_file("minimal.yaml");
  // The name is the file name without its extension, and the alias follows the name when neither
  // is given.
  EXPECT_EQ(text(attr(tb, "name")), "minimal");
  EXPECT_EQ(text(attr(tb, "alias")), "minimal");
  Value bare = item(attr(tb, "devices"), "bare");
  EXPECT_EQ(text(attr(bare, "alias")), "bare");
  EXPECT_FALSE(dyn::hasattr(bare, "os"));
  EXPECT_EQ(dyn::len(attr(bare, "interfaces")), 0u);
  EXPECT_EQ(dyn::len(attr(tb, "links")), 0u);
}

TEST_F(Loader, CredentialsBelongToTheirOwners) {
  Value tb = load_file("good.yaml");
  Value r1 = item(attr(tb, "devices"), "r1");
  // A parent is where the search goes on, so the device has the testbed and the connection has the
  // device. The testbed's credentials have the testbed itself as parent, so a name missing there
  // leads back to the same object and the lookup has to notice the loop.
  struct Case {
    const char* where;
    Value credentials, parent;
    const char* username;
  } cases[] = {
      {"testbed", attr(tb, "credentials"), tb, "admin"},
      {"device", attr(r1, "credentials"), tb, "r1admin"},
      {"connection", attr(r1, "connections.cli.credentials"), r1, "sshuser"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    auto* creds = c.credentials.as<Credentials>();
    ASSERT_TRUE(creds);
    EXPECT_TRUE(creds->parent().is(c.parent));
    EXPECT_EQ(text(item(item(c.credentials, "default"), "username")), c.username);
    EXPECT_TRUE(item(item(c.credentials, "default"), "password").as<dyn::Secret>());
  }
  // A name missing on a connection is found on its device.
  Value enable = item(attr(r1, "connections.cli.credentials"), "enable");
  EXPECT_EQ(text(item(enable, "password")), "r1-enable");
  // A device without credentials reads None here, not the testbed's, so a caller who wants the
  // fallback must go to the testbed itself.
  EXPECT_TRUE(attr(item(attr(tb, "devices"), "r2"), "credentials").is_none());
}

TEST_F(Loader, PasswordsNeverShow) {
  Value tb = load_file("good.yaml");
  Value r1 = item(attr(tb, "devices"), "r1");
  // Covers owners as well as the containers, since the repr of an outer object could print what it
  // holds. Both repr and str are searched.
  for (const Value& v : {tb, r1, attr(tb, "credentials"), attr(r1, "credentials"), attr(r1, "connections"),
                         item(attr(r1, "interfaces"), "eth0")}) {
    std::string shown = dyn::repr(v) + dyn::str(v);
    for (const char* secret : {"lab-secret", "r1-secret", "r1-enable", "ssh-secret"})
      EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
  }
}

class EnvironmentSecrets : public Loader {
 protected:
  // The environment is shared by the whole process, so the variables are set before every test and
  // removed after it. The third is cleared in case the calling shell has it set.
  void SetUp() override {
    ::setenv("ZAVIK_LOADER_TEST_PASSWORD", "env-pw-9", 1);
    ::setenv("ZAVIK_LOADER_TEST_USER", "envuser", 1);
    ::unsetenv("ZAVIK_LOADER_TEST_UNSET");
  }
  void TearDown() override {
    ::unsetenv("ZAVIK_LOADER_TEST_PASSWORD");
    ::unsetenv("ZAVIK_LOADER_TEST_USER");
  }
};

TEST_F(EnvironmentSecrets, WholeValuesAreReplaced) {
  Value tb = load_file("env_secret.yaml");
  Value r1 = item(attr(tb, "devices"), "r1");
  Value password = item(item(attr(tb, "credentials"), "default"), "password");
  ASSERT_TRUE(password.as<dyn::Secret>());
  // reveal gives the plain text, which proves that the variable's value was put in and not the
  // reference.
  EXPECT_EQ(password.as<dyn::Secret>()->reveal(), "env-pw-9");
  Value cli = attr(r1, "connections.cli");
  // A reference alone does not make a value secret: under "username" the result is an ordinary
  // text, under "password" the same kind of reference ends up wrapped.
  EXPECT_EQ(dyn::repr(attr(cli, "username")), "'envuser'");
  ASSERT_TRUE(attr(cli, "password").as<dyn::Secret>());
  EXPECT_EQ(text(attr(cli, "password")), "env-pw-9");
  // Everything under a secret key is secret, at any depth.
  ASSERT_TRUE(attr(r1, "passwords.enable").as<dyn::Secret>());
  EXPECT_EQ(text(attr(r1, "note")),
            "%ENV{ZAVIK_LOADER_TEST_USER} stays as written when it is not the whole value");
  // The connections hold the password directly and the testbed's credentials hold it one level
  // deeper, so the search covers both ways of storing it.
  std::string shown = dyn::repr(attr(r1, "connections")) + dyn::repr(attr(r1, "passwords")) +
                      dyn::repr(attr(tb, "credentials"));
  EXPECT_EQ(shown.find("env-pw-9"), std::string::npos) << shown;
}

TEST_F(EnvironmentSecrets, UnsetVariableNamesItAndTheFile) {
  try {
    // The load fails as a whole; an unset variable is not taken as an empty password.
    load_file("env_unset.yaml");
    ADD_FAILURE() << "loaded";
  } catch (const dyn::ValueError& e) {
    EXPECT_EQ(e.text(), "testbed file '" + data("env_unset.yaml") +
                            "': environment variable ZAVIK_LOADER_TEST_UNSET is not set");
  }
}

TEST_F(EnvironmentSecrets, ErrorsNeverShowPasswords) {
  try {
    // The file also has passwords, one from the environment and one written out. The message names
    // the place and the type, "list", but does not quote the value, which is what keeps them out.
    load_file("env_secret_bad_shape.yaml");
    ADD_FAILURE() << "loaded";
  } catch (const dyn::ValueError& e) {
    EXPECT_EQ(e.text(), "testbed file '" + data("env_secret_bad_shape.yaml") +
                            "': interface 'eth0' of device 'r1': 'link' must be a text, not list");
    for (const char* secret : {"env-pw-9", "plain-pw-7"}) EXPECT_EQ(e.text().find(secret), std::string::npos);
  }
}

// How a bad file fails: the error kind, tested by a catch, and the text after "testbed file '{path}'".
struct BadFile {
  const char* file;
  // A test and not a type name, so that one table can mix error classes.
  std::function<bool(const dyn::BaseException&)> kind;
  std::string rest;
};

// Also true for classes derived from E, so an entry may name a base kind. With a pointer,
// dynamic_cast gives null on a mismatch and does not throw.
template <class E>
bool is(const dyn::BaseException& e) {
  return dynamic_cast<const E*>(&e) != nullptr;
}

TEST_F(Loader, BadFilesFailNamingTheFile) {
  // Each `rest` is joined directly to the closing quote of the path and so brings its own ": " or
  // ", line". Keys become attributes of the object, which is why names such as "__class__" and
  // "add_interface" are refused. A key given twice is reported where it is repeated, with its
  // first place in brackets.
  const BadFile cases[] = {
      {"no_such_file.yaml", is<dyn::FileNotFoundError>, " does not exist"},
      {"bad_syntax.yaml", is<dyn::ValueError>, ", line 4, column 4: end of map not found"},
      {"bad_flow.yaml", is<dyn::ValueError>, ", line 2, column 30: illegal flow end"},
      {"empty.yaml", is<dyn::ValueError>, ": the file is empty"},
      {"top_list.yaml", is<dyn::ValueError>, ": the top level must be a mapping, not list"},
      {"top_unknown.yaml", is<dyn::ValueError>,
       ": unknown top-level key 'device' (expected testbed, devices or topology)"},
      {"devices_list.yaml", is<dyn::ValueError>, ": 'devices' must be a mapping, not list"},
      {"device_scalar.yaml", is<dyn::ValueError>, ": device 'r1' must be a mapping, not str"},
      {"device_interfaces.yaml", is<dyn::ValueError>,
       ": device 'r1': key 'interfaces' is not allowed (interfaces go under topology)"},
      {"device_dunder.yaml", is<dyn::ValueError>, ": device 'r1': key '__class__' is not allowed"},
      {"device_operation.yaml", is<dyn::ValueError>, ": device 'r1': key 'add_interface' is not allowed"},
      {"testbed_devices.yaml", is<dyn::ValueError>, ": testbed: key 'devices' is not allowed"},
      {"connections_list.yaml", is<dyn::ValueError>,
       ": device 'r1': 'connections' must be a mapping, not list"},
      {"connection_scalar.yaml", is<dyn::ValueError>,
       ": device 'r1', connection 'cli' must be a mapping, not str"},
      {"credentials_scalar.yaml", is<dyn::ValueError>,
       ": device 'r1': 'credentials' must be a mapping, not str"},
      {"topology_unknown_device.yaml", is<dyn::ValueError>,
       ": topology names device 'r3', which is not under devices"},
      {"topology_unknown_key.yaml", is<dyn::ValueError>,
       ": topology of device 'r1': unknown key 'links' (expected interfaces)"},
      {"interfaces_list.yaml", is<dyn::ValueError>,
       ": topology of device 'r1': 'interfaces' must be a mapping, not list"},
      {"interface_scalar.yaml", is<dyn::ValueError>,
       ": interface 'eth0' of device 'r1' must be a mapping, not str"},
      {"link_number.yaml", is<dyn::ValueError>,
       ": interface 'eth0' of device 'r1': 'link' must be a text, not int"},
      {"device_twice.yaml", is<dyn::ValueError>,
       ", line 7, column 3: key 'r1' given twice (first on line 3, column 3)"},
      {"key_twice.yaml", is<dyn::ValueError>,
       ", line 6, column 5: key 'os' given twice (first on line 4, column 5)"},
      // A few lines of aliases of aliases, standing for hundreds of millions of copied nodes.
      {"alias_bomb.yaml", is<dyn::ValueError>,
       ", line 10, column 12: the aliases bring in more than 100000 nodes"},
  };
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      load_file(c.file);
      ADD_FAILURE() << "loaded";
    } catch (const dyn::BaseException& e) {
      EXPECT_TRUE(c.kind(e)) << e.kind_and_text();
      // Compares the whole text, not a part, so position, place and wording must all match.
      EXPECT_EQ(e.text(), "testbed file '" + data(c.file) + "'" + c.rest);
    }
  }
}

TEST_F(Loader, UnreadableFiles) {
  try {
    // A directory exists, so this must give the "not readable" message and not "does not exist".
    load(Value(std::string(ZAVIK_TEST_DATA) + "/testbeds"));
    ADD_FAILURE() << "loaded a directory";
  } catch (const dyn::OSError& e) {
    EXPECT_EQ(e.text(), "testbed file '" + std::string(ZAVIK_TEST_DATA) + "/testbeds' is not readable");
  }
  // Permission bits do not stop root, so the rest cannot fail as expected there. The check comes
  // before the file is made, so skipping leaves nothing behind.
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: every file is readable";
  fs::path locked = fs::temp_directory_path() / ("zavik_loader_" + std::to_string(::getpid()) + ".yaml");
  std::ofstream(locked) << "devices: {}\n";
  // The rights go after the content is written; the stream above was a temporary and is closed by
  // now.
  fs::permissions(locked, fs::perms::none);
  try {
    load(Value(locked.string()));
    ADD_FAILURE() << "loaded an unreadable file";
  } catch (const dyn::PermissionError& e) {
    EXPECT_EQ(e.text(), "testbed file '" + locked.string() + "' is not readable");
  }
  // Works on the locked file, since removing a file needs rights on its directory and not on the
  // file.
  fs::remove(locked);
}

TEST_F(Loader, OnlyAPathIsLoaded) {
  // Loaded first because a finished testbed is one of the wrong arguments below: load refuses it
  // and does not hand it back unchanged.
  Value tb = load_file("minimal.yaml");
  struct Case {
    Value argument;
    const char* type;
  } cases[] = {
      {dyn::None, "NoneType"},
      {Value(dyn::Dict::make()), "dict"},
      {Value(12), "int"},
      {tb, "Testbed"},
  };
  for (const Case& c : cases) {
    try {
      load(c.argument);
      ADD_FAILURE() << c.type;
    } catch (const dyn::TypeError& e) {
      // The type is given by the name that scripts see, so None is "NoneType" and a testbed shows
      // its class name.
      EXPECT_EQ(e.text(), std::string("Argument should be a path to a testbed file, not ") + c.type);
    }
  }
}

TEST_F(Loader, ModuleFunction) {
  // The same function as seen by scripts, reached by importing the module by name. This relies on
  // the registration done by the fixture.
  Value module(dyn::import_module("tolvar.topology.loader"));
  Value tb = dyn::call_method(module, "load", {Value(data("netboot.yaml"))});
  EXPECT_TRUE(tb.as<tolvar::topology::Testbed>());
  EXPECT_EQ(text(attr(tb, "name")), "netboot");
  EXPECT_THROW(dyn::call_method(module, "load", {dyn::None}), dyn::TypeError);
}

TEST_F(Loader, ExampleLabLoads) {
  // The example lies outside the test data, two directories above it. Loading it here keeps it in
  // step with the rules that the loader enforces.
  Value tb = load(Value(std::string(ZAVIK_TEST_DATA) + "/../../examples/testbeds/lab.yaml"));
  EXPECT_EQ(keys_of(attr(tb, "devices")), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(names_of(attr(tb, "links").as<dyn::Set>()->values()), (std::vector<std::string>{"r1-r2"}));
  EXPECT_EQ(dyn::repr(attr(item(attr(tb, "devices"), "r2"), "connections.vty.command")),
            "['ip', 'netns', 'exec', 'r2', 'vtysh']");
}

TEST(HostLinkAlias, DefaultsToTheNameUnlessGiven) {
  // Builds a link without a testbed file, so the alias rule is seen apart from what the loader
  // sets.
  auto make = [](dyn::Kwargs kwargs) {
    return dyn::call(Value(tolvar::topology::Link::class_object()->self()), {Value("L1")}, std::move(kwargs));
  };
  Value plain = make({});
  EXPECT_EQ(text(attr(plain, "alias")), "L1");
  // "interfaces" is not among the names here, while links made by load have it in third place,
  // after name and alias.
  EXPECT_EQ(own_names(plain), (std::vector<std::string>{"name", "alias"}));
  Value named = make({{"alias", Value("wan")}, {"speed", Value(10)}});
  EXPECT_EQ(text(attr(named, "alias")), "wan");
  // The given alias takes the place of the default right after the name, and the further keyword
  // follows it as an attribute.
  EXPECT_EQ(own_names(named), (std::vector<std::string>{"name", "alias", "speed"}));
}

}  // namespace
