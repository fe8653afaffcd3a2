// The parser generator's front end: the module and its bindings, OS detection, the output cache,
// the placeholder device and the registration functions.
#include <gtest/gtest.h>

#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "error_text.hpp"
#include "tolvar/tcl.hpp"
#include "zavik/modules.hpp"
#include "zavik/tablescan/_tablescan.hpp"
#include "zavik/tablescan/fakes.hpp"
#include "zavik/tablescan/fixtures.hpp"

using namespace dyn;
using namespace zavik::tablescan;
using namespace tablescan_test;

namespace {

// Tests the front end both through its module, as scripted callers reach it, and through the C++
// functions behind it. The fixture registers the modules and looks names up by import, so a test
// can check that the module, the package and the engine hand out the same objects. The later tests
// build devices at run time to drive OS detection with its Tcl fallback, and then the cache, which
// runs a command and leaves its output where the parser reads it. Modules, registries and the
// cache are shared by the process, so the test that exchanges the Tcl bridge has to put the real
// one back.
class TablescanModule : public ::testing::Test {
 protected:
  void SetUp() override { zavik::register_modules(); }
  // Imports on each call instead of keeping the module, so that a test sees the new one after the
  // front end was forgotten and registered again.
  static Value module_() { return Value(import_module("zavik.tablescan._tablescan")); }
  static Value get(const char* name) { return getattr(module_(), name); }
  static Value engine(const char* name) {
    return getattr(Value(import_module("zavik.tablescan.core")), name);
  }
};

TEST_F(TablescanModule, BindsTheEnginesOwnDictionariesAndList) {
  // The comparison is by identity. An equal copy would pass at first and then miss whatever is
  // registered later through the other side.
  for (const char* name :
       {"ext_dictio", "_glb_regex", "_glb_show_commands", "_glb_regex_tags", "supported_oses"})
    EXPECT_TRUE(get(name).is(engine(name))) << name;
  EXPECT_EQ(get("supported_oses").obj(), core::supported_oses().get());
  EXPECT_EQ(
      repr(get("supported_oses")),
      "['talo', 'kesta', 'merun', 'vrenn', 'tirrek', 'zuvi', 'murl', 'pildo', 'kelpa', 'fadru', 'wembra', "
      "'linux']");
  // Written through the C++ accessor and read through the module, to show that the binding is
  // live.
  core::ext_dictio().set(Value("module-test"), dict({{"t", "v"}}));
  EXPECT_EQ(repr(getitem(get("ext_dictio"), Value("module-test"))), "{'t': 'v'}");
  EXPECT_TRUE(get("Predicate").is(getattr(Value(import_module("zavik.truthkit")), "Predicate")));
  EXPECT_EQ(repr(get("logger")), "<Logger zavik.tablescan._tablescan (WARNING)>");
  EXPECT_TRUE(get("tcl").is(Value(import_module("tolvar.tcl"))));
  EXPECT_TRUE(get("core").is(Value(import_module("zavik.tablescan.core"))));
  // The package offers the front end's names.
  Value package(import_module("zavik.tablescan"));
  for (const char* name : {"Device", "oper_check", "oper_fill", "oper_fill_tabular", "showCmdCache", "extend",
                           "extend_markup", "get_os_type", "isstr", "CmdCache"})
    EXPECT_TRUE(getattr(package, name).is(get(name))) << name;
  // Two classes share the name Device. The one offered here is the front end's placeholder, not
  // the device class of the configuration package.
  EXPECT_NE(getattr(package, "Device").obj(), import_module("zavik.conf.base.device")->get("Device").obj());
}

// Forgets the front end and the Tcl bridge, registers the bridge as `tcl_init` defines it, and the
// front end again.
void reload_with_tcl(std::function<void(Module&)> tcl_init) {
  // The front end picks up the bridge while it loads, so forgetting the bridge alone would leave
  // the old binding in the loaded module. Both go, and the next import builds them anew.
  forget_modules("zavik.tablescan");
  forget_modules("tolvar.tcl");
  // The initializer is stored here and runs at the import. One that throws therefore does not
  // disturb this function.
  register_module({"tolvar.tcl", false, std::move(tcl_init)});
  zavik::tablescan::register_modules();
}

TEST_F(TablescanModule, LoadsWithoutTheHostsTclInterface) {
  // The throwing initializer plays a host without Tcl. The front end must still load, with its tcl
  // attribute absent instead of None.
  reload_with_tcl([](Module&) { throw RuntimeError("no Tcl here"); });
  EXPECT_FALSE(hasattr(module_(), "tcl"));
  // Only the Tcl fallback of OS detection fails, when it is reached.
  Value device = fake_device("R-notcl", Value(), true);
  // The device has no os and its connection has a handle, which is what leads detection as far as
  // the Tcl call.
  setattr(device, "cli", fake_connection(Value("h1")));
  EXPECT_EQ(error_text([&] { get_os_type(device, Value("cli")); }),
            "Exception: '" + str(device) + "' doesn't have 'os'");
  // Restores the real bridge for the tests that follow, one of which evaluates Tcl code.
  reload_with_tcl(tolvar::tcl::init_tcl_module);
  EXPECT_TRUE(hasattr(module_(), "tcl"));
}

TEST_F(TablescanModule, IsstrTellsTexts) {
  // An object whose class merely has "Text" in its name is not a text: the test is on the kind of
  // value, not on a name.
  Class* text_kind = Class::make("MyText", {}, "tests");
  EXPECT_FALSE(isstr(Value(text_kind->allocate())));
  struct Case {
    Value v;
    bool text;
  } cases[] = {
      {Value(""), true}, {Value("x"), true}, {Value(3), false}, {Value(), false}, {list({"x"}), false}};
  // The bound function is called next to the C++ one, so that both give the same answer for None,
  // numbers and lists too.
  for (const Case& c : cases) {
    EXPECT_EQ(isstr(c.v), c.text) << repr(c.v);
    EXPECT_EQ(call(get("isstr"), {c.v}), Value(c.text));
  }
}

TEST_F(TablescanModule, ThePlaceholderDeviceTakesAnyArguments) {
  // The extra positional value and the os keyword are accepted and dropped; only the name is kept.
  // A caller cannot configure the placeholder this way.
  Value d = call(get("Device"), {Value("dev"), Value(1)}, {{"os", "frr"}});
  EXPECT_EQ(getattr(d, "name"), Value("dev"));
  EXPECT_FALSE(hasattr(d, "os"));
  EXPECT_TRUE(call_method(d, "execute", {Value("show version")}).is_none());
  // The answer is True for whatever alias is given, None included, but the alias itself has no
  // default and must be passed.
  EXPECT_EQ(call_method(d, "is_connected", {Value("a")}), Value(true));
  EXPECT_EQ(call_method(d, "is_connected", {}, {{"alias", Value()}}), Value(true));
  EXPECT_EQ(error_text([&] { call_method(d, "is_connected"); }),
            "TypeError: Device.is_connected() missing 1 required positional argument: 'alias'");
  EXPECT_EQ(error_text([&] { call(get("Device")); }),
            "TypeError: Device.__init__() missing 1 required positional argument: 'name'");
}

TEST_F(TablescanModule, EveryCacheObjectSharesOneCache) {
  // The objects differ while their cache attribute is one dictionary, so output kept through one
  // of them is found through another.
  Value a = call(get("CmdCache")), b = call(get("CmdCache"));
  EXPECT_TRUE(getattr(a, "cache").is(getattr(b, "cache")));
  EXPECT_TRUE(getattr(a, "cache").is(getattr(get("showCmdCache"), "cache")));
  EXPECT_EQ(getattr(a, "cache").obj(), &CmdCache::cache());
}

TEST_F(TablescanModule, ExtendHandsItsArgumentsToTheEngine) {
  // Passing show_cmds alone by keyword shows that the other arguments have defaults; the call
  // without arguments below relies on the same.
  call(get("extend"), {}, {{"show_cmds", dict({{"fe-os", dict({{"ver", "show version"}})}})}});
  EXPECT_EQ(core::get_show_command(Value("fe-os"), Value("ver")), "show version");
  call(get("extend"));
  call(get("extend_markup"), {Value("#os: fe-os\nVersion {{fe.version}}\n")});
  EXPECT_EQ(repr(getitem(core::glb_regex_tags().getitem(Value("fe-os")), Value(0))), "'fe.version'");
  // An error of the engine reaches the caller with its type and message unchanged.
  EXPECT_EQ(error_text([&] { call(get("extend"), {Value(1)}); }),
            "TypeError: regex_ext must be a dict, not int");
}

// --- OS detection -----------------------------------------------------------------------------------

TEST_F(TablescanModule, OsOfConnectedAndDisconnectedDevices) {
  // The connection state is decided first: a disconnected device gives 'unknown' although it has
  // an os. A connected one gives its attribute with the case kept, and without os or alias the
  // answer is 'unknown' instead of an error.
  EXPECT_EQ(get_os_type(fake_device("R1", Value("frr"), false)), Value("unknown"));
  EXPECT_EQ(get_os_type(fake_device("R1", Value("FRR"), true)), Value("FRR"));
  EXPECT_EQ(get_os_type(fake_device("R1", Value(), true)), Value("unknown"));
  // The connection test is asked of the device, with the alias, by keyword.
  Value device = fake_device("R1", Value("linux"), true);
  // This connection has no handle, which does no harm because the device's own os settles the
  // answer before Tcl is needed.
  setattr(device, "shell", fake_connection(Value()));
  EXPECT_EQ(call(get("get_os_type"), {}, {{"device", device}, {"alias", "shell"}}), Value("linux"));
  EXPECT_EQ(getattr(device, "asked_alias"), Value("shell"));
  // The alias is looked up even though the device has an os, so a wrong connection name raises an
  // error and is not ignored.
  EXPECT_EQ(error_text([&] { get_os_type(device, Value("vty")); }),
            "AttributeError: 'FakeDevice' object has no attribute 'vty'");
}

TEST_F(TablescanModule, OsFromTheTclInterpreterThroughTheAliasesHandle) {
  // The handle is the name of a Tcl command, called with get_os_type as its argument. The answer
  // KELPA comes back as 'kelpa': results from Tcl are put in lower case, unlike the os attribute.
  tolvar::tcl::eval("proc tablescan_handle {command} {if {$command eq \"get_os_type\"} {return KELPA}}");
  Value device = fake_device("R7", Value(), true);
  setattr(device, "tcl_conn", fake_connection(Value("tablescan_handle")));
  EXPECT_EQ(get_os_type(device, Value("tcl_conn")), Value("kelpa"));
  // A handle that Tcl does not know leads to the general message about the missing os; the Tcl
  // error itself does not reach the caller.
  setattr(device, "broken", fake_connection(Value("no_such_tcl_command")));
  std::string text = error_text([&] { get_os_type(device, Value("broken")); });
  EXPECT_EQ(text, "Exception: '" + str(device) + "' doesn't have 'os'");
}

TEST_F(TablescanModule, OsOfDevicesOfTheOlderForm) {
  // Here is_connected is a plain value that cannot be called, and detection has to read it as a
  // state.
  Value named = legacy_device(Value(true), "old-r1", Value("murl"));
  EXPECT_EQ(get_os_type(named), Value("murl"));
  // Detection also changes the device: it gains a name taken from its hostname.
  EXPECT_EQ(getattr(named, "name"), Value("old-r1"));
  EXPECT_EQ(get_os_type(legacy_device(Value(false), "old-r2", Value("murl"))), Value("unknown"));
  EXPECT_EQ(get_os_type(legacy_device(Value(1), "old-r3", Value())), Value("unknown"));
}

// --- The output cache -------------------------------------------------------------------------------

// A requesting object made at run time, with nothing but the fields a refresh reads and writes.
Value requester(const Value& device, const Value& alias) {
  static Class* k = Class::make("Requester", {}, "tests");
  Value r(k->allocate());
  setattr(r, "_device", device);
  setattr(r, "_device_os", Value("frr"));
  setattr(r, "_device_conn_alias", alias);
  setattr(r, "_refresh_cache", Value(true));
  // A text that differs from the True above makes it visible that a refresh copies this field into
  // _refresh_cache instead of just clearing the flag.
  setattr(r, "_refresh_cache_init", Value("initial"));
  return r;
}

TEST_F(TablescanModule, RefreshRunsTheCommandAndKeepsItsOutputUnderDeviceAndCommand) {
  core::extend(Value(), dict({{"frr", dict({{"cache_intf", "show interface {name=}"}})}}), Value());
  Value device = fake_device("R-cache", Value("frr"), true,
                             dict({{"show interface eth0", "first\r\n"}, {"show interface eth1", "second"}}));
  // An empty alias, like None further down, means the device itself runs the command.
  Value obj = requester(device, Value(""));
  // The tuple becomes "show interface eth0", the device runs it, and the output is kept twice:
  // under device and command in the cache, and under the device alone in text_to_parse.
  showCmdCache().refresh_cache(obj, tuple({"cache_intf", list({"eth0"}), dict({})}));
  EXPECT_EQ(core::text_to_parse().getitem(Value("R-cache")), Value("first\r\n"));
  EXPECT_EQ(getattr(obj, "_refresh_cache"), Value("initial"));
  call_method(get("showCmdCache"), "refresh_cache", {obj, tuple({"cache_intf", list({"eth1"}), dict({})})});
  // text_to_parse has one slot per device, so the second output replaces the first there, while
  // the cache keeps both under their commands.
  EXPECT_EQ(core::text_to_parse().getitem(Value("R-cache")), Value("second"));
  EXPECT_EQ(repr(CmdCache::cache().getitem(Value("R-cache"))),
            "{'show interface eth0': 'first\\r\\n', 'show interface eth1': 'second'}");
  // Two refreshes, two commands run: the formatted text is what reaches the device, not the tag.
  EXPECT_EQ(repr(getattr(device, "commands")), "['show interface eth0', 'show interface eth1']");

  // With an alias the command runs on the connection of that name; "any" is a name like any other.
  Value connection = fake_connection(Value(), dict({{"show version", "on the connection"}}));
  setattr(device, "vty", connection);
  showCmdCache().refresh_cache(requester(device, Value("vty")), Value("show version"));
  EXPECT_EQ(repr(getattr(connection, "commands")), "['show version']");
  EXPECT_EQ(error_text([&] { showCmdCache().refresh_cache(requester(device, Value("any")), Value("x")); }),
            "AttributeError: 'FakeDevice' object has no attribute 'any'");
  // A failing command stores nothing and leaves the flag as it was.
  Value failing = requester(device, Value());
  // The fake device has no output for this command, so its execute raises KeyError, which passes
  // through the refresh.
  EXPECT_EQ(error_text([&] { showCmdCache().refresh_cache(failing, Value("show nothing")); }),
            "KeyError: 'show nothing'");
  // The flag is still set, so a later attempt will ask for a refresh again.
  EXPECT_EQ(getattr(failing, "_refresh_cache"), Value(true));
  // A command without kept output gives a null pointer, not an empty text.
  EXPECT_EQ(CmdCache::cached(Value("R-cache"), "show nothing"), nullptr);
}

}  // namespace
