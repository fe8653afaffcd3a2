/*
 * Exercises the Zavik class through the dynamic object layer: its Context members, the arguments
 * init accepts or refuses with their exact error texts, and the testbed that dict_to_tb builds
 * from a plain dictionary. The free helpers build dictionary entries and read results back by key,
 * and failure_of turns an exception into a string that can be compared. A successful init stores
 * its testbed on the class, so the tests share that one attribute and the fixture sets it to None
 * before and after them. Files written by a test live in a directory the fixture owns. The two
 * loader tests read files under ZAVIK_TEST_DATA instead and skip when no loader module is
 * registered.
 */
#include "zavik/conf/main.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/copy.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/topology/credentials.hpp"
#include "zavik/conf/base/device.hpp"
#include "zavik/conf/base/link.hpp"
#include "zavik/conf/base/testbed.hpp"
#include "zavik/conf/utils/framework_testbed.hpp"

namespace {

using dyn::Value;
using zavik::conf::Zavik;
namespace base = zavik::conf::base;

std::string text(const Value& v) {
  return dyn::str(v);
}

Value item(const Value& mapping, const char* key) {
  return dyn::getitem(mapping, Value(key));
}

// The keys come back in the mapping's iteration order and in a vector, so the comparisons below
// check order as well as membership.
std::vector<std::string> keys_of(const Value& mapping) {
  std::vector<std::string> out;
  for (const Value& k : dyn::iterate(mapping)) out.push_back(text(k));
  return out;
}

// Wraps the class object itself, so that getattr and setattr reach attributes held by the class,
// such as testbed, without any instance.
Value zavik_class() {
  return Value(Zavik::class_object()->self());
}

// A device entry with every required key.
Value entry(std::initializer_list<std::pair<Value, Value>> extra = {}) {
  Value e = dyn::dict({{Value("os"), Value("frr")},
                       {Value("ip"), Value("192.0.2.1")},
                       {Value("protocol"), Value("ssh")},
                       {Value("username"), Value("admin")},
                       {Value("password"), Value("secret")}});
  // Extras are written after the five required keys: an extra with one of those names replaces its
  // value in place, and a new name goes to the end of the entry.
  for (const auto& [k, v] : extra) dyn::setitem(e, k, v);
  return e;
}

// With an empty list the result still has the key devices, holding an empty mapping. That makes
// the outer dictionary non-empty, so init does not refuse it as a false argument.
Value devices(std::initializer_list<std::pair<Value, Value>> entries) {
  return dyn::dict({{Value("devices"), dyn::dict(entries)}});
}

// The class-wide testbed is reset around every test, so each one starts from None and none keeps
// a testbed alive after it.
class ZavikTest : public fw::Fixture {
 protected:
  void SetUp() override {
    fw::Fixture::SetUp();
    dyn::setattr(zavik_class(), "testbed", Value());
  }
  void TearDown() override { dyn::setattr(zavik_class(), "testbed", Value()); }

  // A file under a fresh temporary directory, removed at the end of the test.
  std::string temp_file(const std::string& name, const std::string& content) {
    // The directory is made on the first call and reused after that, so all files of one test lie
    // side by side. Tests that build a path from dir_ themselves have to call this method first.
    if (dir_.empty()) {
      // mkdtemp writes the final name over the X characters, so the template has to be a writable
      // array and not a pointer to a literal.
      char tmpl[] = "/tmp/zavik_main_XXXXXX";
      if (!::mkdtemp(tmpl)) throw std::runtime_error("cannot make a temporary directory");
      dir_ = tmpl;
    }
    std::string path = dir_ + "/" + name;
    // The stream is a temporary, destroyed at the end of this statement; that flushes and closes
    // the file before its path is handed out.
    std::ofstream(path) << content;
    return path;
  }
  // Gives the owner full rights again on the directory and its direct entries before deleting
  // them, because a test may have taken the rights away. The calls that take ec report a failure
  // there instead of throwing out of the destructor, and the value is deliberately not looked at.
  ~ZavikTest() override {
    if (dir_.empty()) return;
    std::error_code ec;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
    for (auto& f : std::filesystem::directory_iterator(dir_, ec))
      std::filesystem::permissions(f.path(), std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir_, ec);
  }

  // Empty until temp_file has made the directory; the destructor takes empty to mean that there is
  // nothing to remove.
  std::string dir_;
};

// Runs init and gives the kind and text of the failure. The handler for E stands before the one
// for the base class, since the first match wins. Another dynamic exception comes back with the
// prefix "unexpected", so a comparison fails and still shows what was thrown. Exceptions outside
// that hierarchy pass through to the test framework.
template <class E>
std::string failure_of(const Value& arg) {
  try {
    Zavik::init(arg);
  } catch (const E& e) {
    return e.kind_and_text();
  } catch (const dyn::BaseException& e) {
    return "unexpected " + e.kind_and_text();
  }
  return "no failure";
}

// --- The class -----------------------------------------------------------------------------------

TEST_F(ZavikTest, ContextIsAnEnumerationOfTexts) {
  Value context = dyn::getattr(zavik_class(), "Context");
  EXPECT_EQ(dyn::repr(context), "<class 'zavik.conf.main.Zavik.Context'>");
  struct Case {
    const char* member;
    const char* repr;
  };
  for (const Case& c : {Case{"cli", "<Context.cli: 'cli'>"}, Case{"yang", "<Context.yang: 'yang'>"},
                        Case{"xml", "<Context.xml: 'xml'>"}}) {
    Value m = dyn::getattr(context, c.member);
    EXPECT_EQ(dyn::repr(m), c.repr);
    EXPECT_EQ(text(m), c.member);
    EXPECT_EQ(text(dyn::getattr(m, "value")), c.member);
    EXPECT_EQ(text(dyn::getattr(m, "name")), c.member);
    // Looking a member up by its value gives the existing object, and so do copy and deepcopy.
    // Code can therefore compare contexts by identity, even after a structure that holds one was
    // copied.
    EXPECT_TRUE(dyn::call(context, {Value(c.member)}).is(m));
    EXPECT_TRUE(dyn::copy(m).is(m));
    EXPECT_TRUE(dyn::deepcopy(m).is(m));
  }
  EXPECT_EQ(text(Zavik::Context::xml()), "xml");
  EXPECT_TRUE(dyn::getattr(zavik_class(), "context").is(Zavik::Context::cli()));
  try {
    dyn::call(context, {Value("netconf")});
    FAIL();
  } catch (const dyn::ValueError& e) {
    EXPECT_EQ(e.text(), "'netconf' is not a valid Zavik.Context");
  }
  EXPECT_FALSE(Zavik::Context::cli() == Value("cli")) << "a member is not its value";
}

TEST_F(ZavikTest, ClassAttributesInDeclarationOrder) {
  std::vector<std::string> members = keys_of(Value(Zavik::class_object()->members().shared_from_this()));
  // Guards the iterator arithmetic below, which would run past the end if there were fewer than
  // three members.
  ASSERT_GE(members.size(), 3u);
  // Only the first three names are compared, so members declared after them do not disturb this
  // test, while one put before or between them does.
  EXPECT_EQ(std::vector<std::string>(members.begin(), members.begin() + 3),
            (std::vector<std::string>{"Context", "testbed", "context"}));
  EXPECT_TRUE(Zavik::testbed().is_none());
  zavik::register_modules();
  Value module(dyn::import_module("zavik.conf.main"));
  // The module has to offer the same class object, not an equal one; otherwise a testbed stored
  // through one would not be seen through the other.
  EXPECT_TRUE(dyn::getattr(module, "Zavik").is(zavik_class()));
}

// --- Zavik.init ----------------------------------------------------------------------------------

TEST_F(ZavikTest, FalseArgumentsAreRefusedFirst) {
  struct Case {
    Value arg;
    const char* type;
  };
  // The message names only the type of a false argument, for instance int for 0. The integer 42 in
  // the next test gets past this check and is reported by its value.
  const Case cases[] = {{Value(), "<class 'NoneType'>"},
                        {Value(""), "<class 'str'>"},
                        {dyn::dict({}), "<class 'dict'>"},
                        {Value(0), "<class 'int'>"},
                        {dyn::list({}), "<class 'list'>"}};
  for (const auto& c : cases)
    EXPECT_EQ(
        failure_of<dyn::TypeError>(c.arg),
        std::string("TypeError: Argument should be a Tolvar Testbed object but received object of type ") +
            c.type);
  EXPECT_TRUE(Zavik::testbed().is_none());
}

TEST_F(ZavikTest, FilesTheLoaderCannotReadAreNamed) {
  // temp_file is called here mainly to create dir_. Adding a suffix to the path it returns gives a
  // name in the same directory that no file has.
  const std::string missing = temp_file("placeholder", "") + "-gone.yaml";
  // This file exists and can be read, but its devices are a list and not a mapping. The loader's
  // failure must come out as the general TypeError with the file's path.
  const std::string rejected = temp_file("rejected.yaml", "devices: [not, a, mapping]\n");
  const std::string directory = dir_ + "/folder.yaml";
  std::filesystem::create_directory(directory);
  // The refused argument follows this prefix in its text form: a path as it stands, 42 as 42, and
  // a list as [1].
  const std::string typeerror =
      "TypeError: Argument should be a path to a Tolvar testbed file, or a Tolvar Testbed object not ";
  EXPECT_EQ(failure_of<dyn::FileNotFoundError>(Value(missing)),
            "FileNotFoundError: File " + missing + " doesn't exist");
  EXPECT_EQ(failure_of<dyn::FileNotFoundError>(Value(directory)),
            "FileNotFoundError: File " + directory + " doesn't exist")
      << "a directory is no regular file";
  EXPECT_EQ(failure_of<dyn::TypeError>(Value(rejected)), typeerror + rejected);
  // None of these files exist either, yet the error is TypeError and not FileNotFoundError. Only a
  // name that ends in .yaml, in lower case and with nothing after it, is looked up as a file.
  for (const std::string& other :
       {dir_ + "/gone.yml", dir_ + "/gone.YAML", dir_ + "/gone.yaml.bak", std::string("lab")})
    EXPECT_EQ(failure_of<dyn::TypeError>(Value(other)), typeerror + other) << other;
  EXPECT_EQ(failure_of<dyn::TypeError>(Value(42)), typeerror + "42");
  EXPECT_EQ(failure_of<dyn::TypeError>(dyn::list({Value(1)})), typeerror + "[1]");
  EXPECT_TRUE(Zavik::testbed().is_none());
}

TEST_F(ZavikTest, UnreadableFileIsNotAccessible) {
  // The superuser reads any file whatever its mode, so the case cannot arise when running as root.
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: every file is readable";
  const std::string locked = temp_file("locked.yaml", "devices: {}\n");
  // Mode 0 takes reading away even from the file's owner. If the mode cannot be set the test stops
  // here, because the expectation below would mean nothing.
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  EXPECT_EQ(failure_of<dyn::OSError>(Value(locked)), "OSError: File " + locked + " is not accessible");
}

TEST_F(ZavikTest, FrameworkTestbedsAreConvertedIntoNewOnes) {
  Value old = fw::testbed("lab");
  Value r1 = fw::device(old, "R1", {{"os", Value("frr")}});
  Value tb = Zavik::init(old);
  EXPECT_TRUE(dyn::isinstance(tb, base::Testbed::class_object()));
  EXPECT_FALSE(tb.is(old));
  EXPECT_TRUE(Zavik::testbed().is(tb));
  EXPECT_TRUE(dyn::isinstance(item(dyn::getattr(tb, "devices"), "R1"), base::Device::class_object()));
  // An object-model testbed is converted again, into a new one.
  Value again = Zavik::init(tb);
  EXPECT_FALSE(again.is(tb));
  EXPECT_TRUE(Zavik::testbed().is(again));
  // The second conversion starts from the first result, so this also shows that no device is lost
  // or doubled on the way.
  EXPECT_EQ(keys_of(dyn::getattr(again, "devices")), (std::vector<std::string>{"R1"}));
}

TEST_F(ZavikTest, FailingCallsKeepThePreviousTestbed) {
  Value first = Zavik::init(devices({{Value("R1"), entry()}}));
  Value broken = fw::testbed("broken");
  Value outsider = fw::device(Value(), "R9");  // not in the testbed: its interface's link cannot convert
  fw::link(broken, "data", {fw::interface(outsider, "eth0")});
  // The arguments fail at different stages: None as a false argument, the .yml name and 7 as no
  // usable source, the empty entry of R2 for its missing keys, and the last testbed while its link
  // is converted, when a new testbed is already under way.
  const Value failing[] = {Value(), Value("nothing.yml"), Value(7), devices({{Value("R2"), dyn::dict({})}}),
                           broken};
  for (const Value& arg : failing) {
    EXPECT_THROW(Zavik::init(arg), dyn::Exception) << dyn::repr(arg);
    // Checked by identity after each failure. It holds only if init stores the new testbed as its
    // last step, once the conversion or the dictionary step has succeeded.
    EXPECT_TRUE(Zavik::testbed().is(first)) << dyn::repr(arg);
  }
}

TEST_F(ZavikTest, DerivedClassesKeepTheirOwnTestbedAndDictionaryStep) {
  // Both variables are static because the lambda below captures nothing. They outlive the test, so
  // calls is cleared at the start and made is released at the end.
  static Value made;
  static std::vector<std::string> calls;
  calls.clear();
  made = base::Testbed::create({Value("made")});
  // A raw function receives positional and keyword arguments separately, which lets the step
  // record how it was called and not only with what.
  auto step = dyn::Function::raw("_dict_to_tb", [](dyn::Args& args, dyn::Kwargs& kwargs) {
    calls.push_back(text(dyn::getattr(args.at(0), "__name__", Value("?"))) + " positional=" +
                    std::to_string(args.size()) + " dic=" + (kwargs.contains("dic") ? "yes" : "no"));
    return made;
  });
  // Wrapped as a class method, the step gets the class it is called on as its first argument. In
  // the recorded text, positional=1 is therefore that class alone, and the dictionary arrived
  // under the keyword dic.
  dyn::Class* derived =
      dyn::Class::make("MyZavik", {Zavik::class_object()}, "__main__",
                       {{"_dict_to_tb", Value(std::make_shared<dyn::ClassMethod>(Value(step)))}});
  Value dv(derived->self());
  Value tb = dyn::call_method(dv, "init", {devices({})});
  EXPECT_TRUE(tb.is(made)) << "the dictionary's testbed is stored as it comes back, not converted";
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "MyZavik positional=1 dic=yes") << "called on the derived class, by keyword";
  EXPECT_TRUE(dyn::getattr(dv, "testbed").is(made));
  EXPECT_TRUE(Zavik::testbed().is_none()) << "the base class keeps its own value";
  // The fixture resets the attribute of the base class only. The derived class holds its own, so
  // that one and the static variable are cleared here, or they would keep the testbed alive after
  // the test.
  dyn::setattr(dv, "testbed", Value());
  made = Value();
}

std::string testbed_file(const char* name) {
  return std::string(ZAVIK_TEST_DATA) + "/testbeds/" + name;
}

TEST_F(ZavikTest, ThroughTheLoader) {
  if (!dyn::is_registered("tolvar.topology.loader")) GTEST_SKIP() << "no testbed loader registered";
  // Weak references watch the objects without keeping them alive, so expired() tells whether the
  // last strong reference is gone.
  std::vector<std::weak_ptr<dyn::Object>> watched;
  {
    Value tb = Zavik::init(Value(testbed_file("netboot.yaml")));
    ASSERT_TRUE(dyn::isinstance(tb, base::Testbed::class_object()));
    EXPECT_TRUE(Zavik::testbed().is(tb));
    EXPECT_EQ(keys_of(dyn::getattr(tb, "devices")), (std::vector<std::string>{"r1", "r2"}));
    Value r1 = item(dyn::getattr(tb, "devices"), "r1");
    Value r2 = item(dyn::getattr(tb, "devices"), "r2");
    EXPECT_TRUE(dyn::isinstance(r1, base::Device::class_object()));
    EXPECT_EQ(text(dyn::getattr(r1, "os")), "frr");
    EXPECT_EQ(dyn::repr(dyn::getattr(r1, "aliases")), "['r1']");
    EXPECT_EQ(dyn::repr(item(item(dyn::getattr(r1, "custom"), "abstraction"), "order")), "['os']");
    Value eth0 = item(dyn::getattr(r1, "interfaces"), "eth0");
    EXPECT_TRUE(dyn::getattr(eth0, "link").is_none()) << "the netboot link is not converted";
    Value data = dyn::getattr(item(dyn::getattr(r1, "interfaces"), "eth1"), "link");
    ASSERT_TRUE(dyn::isinstance(data, base::Link::class_object()));
    EXPECT_EQ(text(dyn::getattr(data, "name")), "data");
    // Both ends hold one and the same link object; two links of equal name would not do.
    EXPECT_TRUE(dyn::getattr(item(dyn::getattr(r2, "interfaces"), "eth1"), "link").is(data));
    // The manager's reference to its device is called to get the device, as a weak reference is.
    EXPECT_TRUE(dyn::call(dyn::getattr(dyn::getattr(r1, "connectionmgr"), "__device__")).is(r1));
    for (const Value& v : {tb, r1, eth0, data}) watched.push_back(v.object());
    // init left a strong reference on the class. It has to go before the expiry check, just as the
    // local values do at the end of this block.
    dyn::setattr(zavik_class(), "testbed", Value());
  }
  // Testbed, device, interface and link refer to one another. If those references formed a strong
  // cycle, some of the objects would still be alive here. The printed index follows the order of
  // the list above: 0 is the testbed, 3 the link.
  for (std::size_t i = 0; i < watched.size(); ++i) EXPECT_TRUE(watched[i].expired()) << "object " << i;
}

TEST_F(ZavikTest, ThroughTheLoaderWithEveryPartOfTheFormat) {
  if (!dyn::is_registered("tolvar.topology.loader")) GTEST_SKIP() << "no testbed loader registered";
  Value tb = Zavik::init(Value(testbed_file("good.yaml")));
  EXPECT_EQ(text(dyn::getattr(tb, "name")), "lab");
  Value r1 = item(dyn::getattr(tb, "devices"), "r1");
  EXPECT_EQ(dyn::repr(dyn::getattr(r1, "aliases")), "['uut']");
  // Credentials form a chain through parent: those of a connection lead to the device, and those
  // of the device to the testbed.
  EXPECT_TRUE(dyn::getattr(dyn::getattr(r1, "credentials"), "parent").is(tb));
  Value ssh_creds = item(item(dyn::getattr(r1, "connections"), "cli"), "credentials");
  EXPECT_TRUE(dyn::getattr(ssh_creds, "parent").is(r1));
  Value eth0 = item(dyn::getattr(r1, "interfaces"), "eth0");
  EXPECT_EQ(text(dyn::getattr(dyn::getattr(eth0, "link"), "name")), "r1-r2");
  EXPECT_EQ(text(dyn::getattr(eth0, "ipv6")), "2001:db8::1/64");
  Value r2 = item(dyn::getattr(tb, "devices"), "r2");
  // The converter leaves os unset on a device that has none, but still gives it the default
  // abstraction order, so the order alone does not prove that os can be read.
  EXPECT_FALSE(dyn::hasattr(r2, "os"));
  EXPECT_EQ(dyn::repr(item(item(dyn::getattr(r2, "custom"), "abstraction"), "order")), "['os']");
}

// --- Zavik._dict_to_tb ---------------------------------------------------------------------------

TEST_F(ZavikTest, DictionaryBuildsDevicesWithOneCliConnection) {
  Value e1 =
      entry({{Value("port"), Value("22")}, {Value("alias"), Value("uut")}, {Value("type"), Value("router")}});
  // This entry brings its own enable password and no port; the other one does the reverse. Between
  // them they cover both forms of each optional key.
  Value e2 = entry({{Value("enable_password"), Value("en")}});
  Value dic = devices({{Value("R2"), e2}, {Value("R1"), e1}});
  dyn::setitem(dic, Value("other"), Value("ignored"));
  Value tb = Zavik::init(dic);
  EXPECT_TRUE(Zavik::testbed().is(tb));
  EXPECT_EQ(text(dyn::getattr(tb, "name")), "");
  // R2 was put in first, so this order is the caller's and not an alphabetical one.
  EXPECT_EQ(keys_of(dyn::getattr(tb, "devices")), (std::vector<std::string>{"R2", "R1"}));
  Value r1 = item(dyn::getattr(tb, "devices"), "R1");
  EXPECT_TRUE(dyn::getattr(r1, "testbed").is(tb));
  EXPECT_EQ(text(dyn::getattr(r1, "os")), "frr");
  EXPECT_EQ(text(dyn::getattr(r1, "alias")), "uut");
  EXPECT_EQ(text(dyn::getattr(r1, "type")), "router");
  // Only ip, protocol and port go into the connection. The port was given as the text 22 and is
  // now an integer, while username and password moved to the credentials.
  EXPECT_EQ(dyn::repr(item(dyn::getattr(r1, "connections"), "cli")),
            "{'ip': '192.0.2.1', 'protocol': 'ssh', 'port': 22}");
  Value creds = dyn::getattr(r1, "credentials");
  // as gives a null pointer for another type, so this makes sure of a real Credentials object
  // before its entries are read.
  ASSERT_TRUE(creds.as<tolvar::topology::Credentials>());
  EXPECT_EQ(keys_of(creds), (std::vector<std::string>{"default", "enable"}));
  EXPECT_EQ(text(item(item(creds, "default"), "username")), "admin");
  EXPECT_EQ(text(item(item(creds, "default"), "password")), "secret");
  EXPECT_EQ(text(item(item(creds, "enable"), "password")), "secret") << "enable falls back on the password";
  // str gives the password in clear, but repr masks it. Output built with repr, such as a failure
  // message, does not show it.
  EXPECT_EQ(dyn::repr(item(item(creds, "enable"), "password")), "******");
  Value r2 = item(dyn::getattr(tb, "devices"), "R2");
  EXPECT_EQ(text(item(item(dyn::getattr(r2, "credentials"), "enable"), "password")), "en");
  EXPECT_EQ(dyn::repr(item(dyn::getattr(r2, "custom"), "abstraction")), "{'order': ['os']}");
  // The caller's entries keep every key.
  EXPECT_EQ(keys_of(e1), (std::vector<std::string>{"os", "ip", "protocol", "username", "password", "port",
                                                   "alias", "type"}));
  // The five required keys and enable_password make six. Had the builder taken keys out of the
  // caller's own dictionary, fewer would be left.
  EXPECT_EQ(dyn::len(e2), 6u);
}

TEST_F(ZavikTest, DictionaryWithoutDevicesGivesAnEmptyTestbed) {
  // The first dictionary has no devices key at all, the second has the key with an empty mapping.
  // Both must give a testbed without devices and not an error.
  for (const Value& dic : {dyn::dict({{Value("testbed"), Value("x")}}), devices({})}) {
    Value tb = Zavik::dict_to_tb(dic);
    EXPECT_EQ(text(dyn::getattr(tb, "name")), "");
    EXPECT_EQ(dyn::len(dyn::getattr(tb, "devices")), 0u);
    EXPECT_TRUE(Zavik::testbed().is_none()) << "_dict_to_tb stores nothing";
  }
}

TEST_F(ZavikTest, PortIsAnIntegerWhenGiven) {
  struct Case {
    Value port;
    const char* cli;
  };
  const char* without = "{'ip': '192.0.2.1', 'protocol': 'ssh'}";
  // Whether a port counts as given is decided on the value before it is converted. The text 0 is a
  // non-empty string, so it is kept and becomes the integer 0; the integer 0 is false and leaves
  // the port out, as None does.
  const Case cases[] = {{Value("22"), "{'ip': '192.0.2.1', 'protocol': 'ssh', 'port': 22}"},
                        {Value(2222), "{'ip': '192.0.2.1', 'protocol': 'ssh', 'port': 2222}"},
                        {Value("0"), "{'ip': '192.0.2.1', 'protocol': 'ssh', 'port': 0}"},
                        {Value(), without},
                        {Value(0), without},
                        {Value(""), without}};
  for (const auto& c : cases) {
    Value tb = Zavik::dict_to_tb(devices({{Value("R1"), entry({{Value("port"), c.port}})}}));
    EXPECT_EQ(dyn::repr(item(dyn::getattr(item(dyn::getattr(tb, "devices"), "R1"), "connections"), "cli")),
              c.cli)
        << dyn::repr(c.port);
  }
  Value tb = Zavik::dict_to_tb(devices({{Value("R1"), entry()}}));
  EXPECT_EQ(dyn::repr(item(dyn::getattr(item(dyn::getattr(tb, "devices"), "R1"), "connections"), "cli")),
            without);
  // The text ssh counts as given, so the conversion to an integer is tried and its error reaches
  // the caller.
  EXPECT_THROW(Zavik::dict_to_tb(devices({{Value("R1"), entry({{Value("port"), Value("ssh")}})}})),
               dyn::ValueError);
}

TEST_F(ZavikTest, MissingKeysAreNamedWithTheirDevice) {
  struct Case {
    std::vector<const char*> drop;
    const char* message;
  };
  // The keys are checked in a fixed order and the first one missing is reported: without ip and
  // username, only ip is named.
  const Case cases[] = {
      {{"os"}, "Missing required key 'os' for device R1"},
      {{"ip", "username"}, "Missing required key 'ip' for device R1"},
      {{"protocol"}, "Missing required key 'protocol' for device R1"},
      {{"username", "password"}, "Missing required key 'username' for device R1"},
      {{"password"}, "Missing required key 'password' for device R1"},
  };
  for (const auto& c : cases) {
    Value e = entry();
    for (const char* k : c.drop) dyn::delitem(e, Value(k));
    try {
      Zavik::init(devices({{Value("R1"), e}}));
      ADD_FAILURE() << c.message;
    } catch (const dyn::KeyError& err) {
      ASSERT_EQ(err.args().size(), 1u);
      EXPECT_EQ(text(err.args()[0]), c.message);
      // The text of a KeyError is the repr of its single argument. The message contains single
      // quotes, so repr puts double quotes around it; the plain message is in args.
      EXPECT_EQ(err.text(), "\"" + std::string(c.message) + "\"");
    }
  }
  // The second device fails after the first was built: no testbed at all.
  Value second = entry();
  dyn::delitem(second, Value("os"));
  try {
    Zavik::init(devices({{Value("R1"), entry()}, {Value("R2"), second}}));
    ADD_FAILURE();
  } catch (const dyn::KeyError& err) {
    EXPECT_EQ(text(err.args()[0]), "Missing required key 'os' for device R2");
  }
  EXPECT_TRUE(Zavik::testbed().is_none());
}

TEST_F(ZavikTest, DoubledKeywordsAndWrongShapesFailUnchanged) {
  // What an entry holds beyond the known keys is passed to Device as keywords, next to the name,
  // credentials and connections that the builder sets itself. An entry key with one of these names
  // is thus given twice.
  for (const char* key : {"name", "credentials", "connections"}) {
    try {
      Zavik::dict_to_tb(devices({{Value("R1"), entry({{Value(key), Value("x")}})}}));
      ADD_FAILURE() << key;
    } catch (const dyn::TypeError& e) {
      EXPECT_EQ(e.text(),
                std::string("zavik.conf.base.device.Device() got multiple values for keyword argument '") +
                    key + "'");
    }
  }
  EXPECT_THROW(Zavik::dict_to_tb(dyn::dict({{Value("devices"), dyn::list({Value("R1")})}})),
               dyn::AttributeError);
  EXPECT_THROW(Zavik::dict_to_tb(devices({{Value("R1"), Value("not an entry")}})), dyn::AttributeError);
  // A keyword has to be a string, so an entry key of 7 cannot be passed on to the device.
  EXPECT_THROW(Zavik::dict_to_tb(devices({{Value("R1"), entry({{Value(7), Value("x")}})}})), dyn::TypeError);
}

TEST_F(ZavikTest, AbstractionOrderIsAlwaysOs) {
  Value abstraction = dyn::dict(
      {{Value("order"), dyn::list({Value("os"), Value("platform")})}, {Value("context"), Value("yang")}});
  Value custom = dyn::dict({{Value("abstraction"), abstraction}});
  Value tb = Zavik::dict_to_tb(devices({{Value("R1"), entry({{Value("custom"), custom}})}}));
  Value r1 = item(dyn::getattr(tb, "devices"), "R1");
  EXPECT_TRUE(dyn::getattr(r1, "custom").is(custom)) << "values are handed on without copying";
  // The order is written into the caller's own dictionary: two names become one, and context stays
  // as it was. Converting a framework testbed differs here, since it keeps an order that is
  // already present.
  EXPECT_EQ(dyn::repr(abstraction), "{'order': ['os'], 'context': 'yang'}");
}

}  // namespace
