// Profile learning: the worker of one device, and profiles learned on simulated devices, one worker
// process per device, through a change and a comparison.
#include <gtest/gtest.h>
#include <signal.h>

#include "dyn/codec.hpp"
#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/yaml.hpp"
#include "tolvar/banner.hpp"
#include "trasko/connection.hpp"
#include "zavik/conf/base/utils.hpp"
#include "zavik/harness/datafile/loader.hpp"
#include "zavik/profile/profile.hpp"
#include "zavik/profile/profile_support.hpp"

namespace {

using dyn::Value;
using namespace zavik::utils::profile;
namespace fs = std::filesystem;

Value yaml(const std::string& text) {
  return dyn::yaml::safe_load(text);
}

// Keeps the mapping's own order, so comparing the result with a vector checks the order of the
// keys as well as their presence.
std::vector<std::string> keys_of(const Value& mapping) {
  std::vector<std::string> keys;
  for (const Value& k : dyn::iterate(mapping)) keys.push_back(dyn::str(k));
  return keys;
}

// The kind and text of what `f` raises.
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const dyn::Exception& e) {
    return e.kind_and_text();
  }
  // A call that raises nothing gives this text, so a test expecting an error fails on the mismatch
  // and shows why.
  return "no error";
}

// --- The worker, on devices that stand in for real ones ------------------------------------------

// A device whose `parse` answers from `outputs` (command -> output) and records what it was asked.
Value stand_in(const char* name, const Value& alias, const Value& outputs = yaml("{}")) {
  // The class is made once and shared; each call below creates a fresh instance with its own
  // outputs and its own record of commands.
  static dyn::Class* k = [] {
    auto* c = dyn::Class::make("StandIn", {}, "zavik_profile_test");
    c->def("parse", {{"self"}, {"command"}}, [](dyn::Args& a) {
      // Recorded before the lookup, so a command without an output counts as asked too.
      dyn::call_method(dyn::getattr(a[0], "asked"), "append", {a[1]});
      try {
        return dyn::getitem(dyn::getattr(a[0], "outputs"), a[1]);
      } catch (const dyn::KeyError&) {
        // Replaces the KeyError of the lookup with a text that the failure test finds again inside
        // the worker's message.
        throw dyn::RuntimeError("no parser for " + dyn::repr(a[1]));
      }
    });
    return c;
  }();
  Value d = dyn::call(k->self());
  dyn::setattr(d, "name", Value(name));
  dyn::setattr(d, "alias", alias);
  dyn::setattr(d, "outputs", outputs);
  dyn::setattr(d, "asked", dyn::list({}));
  return d;
}

// There is no pkg here: the class path carries the module name, which SetUp has registered. There
// are no devices either, as the worker is handed its device.
const char* kProbeEntry = "source: {class: zavik_profile_test.Probe}";

class ProfileWorker : public profile_test::ScratchDir {
 protected:
  Value work(const Value& device, const char* feature) {
    return asynchronous_profile(device, Value(feature), yaml(kProbeEntry), yaml("{}"));
  }
};

TEST_F(ProfileWorker, FeaturesAndShowCommandsToldApart) {
  struct Case {
    const char* text;
    bool parsed;
  };
  // The cases fit one rule: a text is a command when it starts with lower-case "show" or does not
  // split into exactly one word. "showrun" meets the first part, "ospf extra" and the blank texts
  // meet the second. "Show" meets neither, while "Show version" passes by having two words, and "
  // ospf\t" is still one word.
  for (const Case& c : std::vector<Case>{{"show version", true},
                                         {"showrun", true},
                                         {"Show version", true},
                                         {"ospf extra", true},
                                         {"", true},
                                         {" \t", true},
                                         {"ospf", false},
                                         {" ospf\t", false},
                                         {"Show", false}}) {
    // The output is keyed by the raw text, so even a blank command gets an answer.
    Value device = stand_in("R1", Value("uut"), dyn::dict({{Value(c.text), yaml("{a: 1}")}}));
    Value result = work(device, c.text);
    // Probe learns without calling parse, so a count of 0 shows that the feature path was taken.
    EXPECT_EQ(dyn::len(dyn::getattr(device, "asked")), c.parsed ? 1u : 0u) << "'" << c.text << "'";
    // For a command "obj" is its text; for a feature it is the class that can restore the
    // snapshot.
    EXPECT_EQ(dyn::type_name(dyn::getitem(result, Value("obj"))), c.parsed ? "str" : "type") << c.text;
  }
}

TEST_F(ProfileWorker, ShowCommandSnapshotAndItsKey) {
  // A QDict rather than a plain mapping, to show that the snapshot keeps the type of the output.
  auto output = std::make_shared<zavik::conf::base::QDict>();
  output->set(Value("version"), Value("8.4.4"));
  Value device = stand_in("R1", Value("uut"), dyn::dict({{Value("show version"), Value(output)}}));
  Value result = work(device, "show version");
  EXPECT_EQ(keys_of(result), (std::vector<std::string>{"device", "snapshot", "obj"}));
  EXPECT_EQ(dyn::getitem(result, Value("device")), Value("uut"));
  EXPECT_EQ(dyn::getitem(result, Value("obj")), Value("show version"));
  Value back = dyn::codec::decode(dyn::str(dyn::getitem(result, Value("snapshot"))));
  EXPECT_EQ(dyn::type_name(back), "QDict");
  EXPECT_TRUE(back == Value(output));
  EXPECT_EQ(logged(),
            (std::vector<std::string>{"INFO: " + tolvar::banner("Profile 'show version' on 'uut'")}));
  // Without an alias the key is the name; the banner shows the alias as it is.
  for (const Value& alias : {Value(), Value("")}) {
    // Records pile up across calls, and the check below reads the first one, which must belong to
    // this round.
    logs_.handler().clear();
    Value r = work(stand_in("R2", alias, dyn::dict({{Value("show clock"), yaml("{}")}})), "show clock");
    EXPECT_EQ(dyn::getitem(r, Value("device")), Value("R2"));
    EXPECT_EQ(logged().at(0), "INFO: " + tolvar::banner("Profile 'show clock' on '" + dyn::str(alias) + "'"));
  }
}

TEST_F(ProfileWorker, FeatureSnapshotRestoredByItsClass) {
  Value device = stand_in("R1", Value("uut"));
  // Probe copies this attribute into its info, which makes the learned content predictable.
  dyn::setattr(device, "probe_info", yaml("{neighbors: {r2: Full}}"));
  Value result = work(device, "ospf");
  Value cls = dyn::getitem(result, Value("obj"));
  // Restoring goes through the class returned in "obj", so whoever holds the worker's result needs
  // nothing else to rebuild the object.
  Value learnt = dyn::call(dyn::getattr(cls, "unpickle"), {dyn::getitem(result, Value("snapshot"))});
  EXPECT_EQ(dyn::type_name(learnt), "Probe");
  EXPECT_EQ(dyn::repr(dyn::getattr(learnt, "info")), "{'neighbors': {'r2': 'Full'}}");
  // The restored object carries the device's name as text, neither the alias nor the device
  // itself.
  EXPECT_EQ(dyn::getattr(learnt, "device"), Value("R1"));
}

TEST_F(ProfileWorker, FailuresNameTheFeatureAndTheDevice) {
  Value failing = stand_in("R1", Value("uut"));
  // Probe tests for the presence of the attribute, so its value does not matter.
  dyn::setattr(failing, "probe_error", Value(true));
  try {
    work(failing, "ospf");
    ADD_FAILURE() << "no error";
  } catch (const dyn::Exception& e) {
    // The message uses the name R1 although the device has the alias uut, while the result's key
    // above prefers the alias.
    EXPECT_EQ(e.kind_and_text(),
              "Exception: Issue with loading a pts class or when learning the 'ospf' feature on device 'R1'\n"
              "probe failed");
    // The original error lives on just as the second line of the text; it is not chained.
    EXPECT_TRUE(e.cause == nullptr && e.context == nullptr);
  }
  // An entry without a source fails in the same wrapper, with the text of the KeyError, the quoted
  // key, as its second line.
  EXPECT_EQ(
      error_of([&] { asynchronous_profile(failing, Value("ospf"), yaml("devices: [R1]"), yaml("{}")); }),
      "Exception: Issue with loading a pts class or when learning the 'ospf' feature on device "
      "'R1'\n'source'");
  // For a command the wrapper names the command and not the device.
  EXPECT_EQ(error_of([&] { work(failing, "show x"); }),
            "Exception: Issue with 'show x'\nno parser for 'show x'");

  // A function serves as a value that the codec refuses to encode.
  Value function(dyn::Function::make("f", {}, [](dyn::Args&) { return Value(); }));
  Value unstorable = stand_in("R1", Value("uut"));
  // Probe keeps this in an attribute of its own, so learning succeeds and the failure comes later,
  // when the object is stored.
  dyn::setattr(unstorable, "probe_unstorable", function);
  try {
    work(unstorable, "ospf");
    ADD_FAILURE() << "no error";
  } catch (const dyn::Exception& e) {
    // Compared as a prefix because the address that follows differs from run to run.
    EXPECT_EQ(e.text().rfind("Issue while pickling the object '<zavik_profile_test.Probe object at 0x", 0),
              0u)
        << e.text();
    // Unlike a failure in learning, this one keeps the codec's error as its context. The assertion
    // leaves the test before the next line could use a null pointer.
    ASSERT_NE(e.context, nullptr);
    EXPECT_EQ(e.context->kind(), "TypeError");
  }
  // An output that the codec cannot store is the codec's own error.
  Value odd = stand_in("R1", Value("uut"), dyn::dict({{Value("show odd"), function}}));
  EXPECT_EQ(error_of([&] { work(odd, "show odd"); }).rfind("TypeError: cannot encode", 0), 0u);
}

// --- Learning on simulated devices -----------------------------------------------------------------

// A router profile for the simulator in which "shutdown" on an interface moves the router into
// states whose outputs show eth0 down: no OSPF neighbour and no BGP session over it.
void write_router_profile(const fs::path& dir) {
  fs::path outputs = dir / "outputs";
  fs::create_directories(outputs);
  fs::path captured = fs::path(DEVSIM_PROFILES) / "outputs";
  // Copies a captured output under a new name, applying the edits in order, each to the first
  // place where its text occurs.
  auto copy = [&](const char* name, const std::string& as,
                  std::vector<std::pair<std::string, std::string>> edits) {
    std::string text = profile_test::read(captured / name);
    for (const auto& [from, to] : edits) {
      std::size_t at = text.find(from);
      // If a capture no longer holds the expected text, the copy stops before its file is written.
      // The failure is fatal, so gtest skips the test body once SetUp returns.
      ASSERT_NE(at, std::string::npos) << from;
      text.replace(at, from.size(), to);
    }
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // simulator reads it.
    std::ofstream(outputs / as) << text;
  };
  for (const char* name : {"frr_show_version.txt", "frr_show_interface_brief.txt", "frr_show_interface.txt",
                           "frr_show_ip_ospf_neighbor.txt", "frr_show_ip_bgp_summary.txt"})
    copy(name, name, {});
  // "up" with two spaces and "down" are both four characters wide, so the columns after them keep
  // their places.
  copy("frr_show_interface_brief.txt", "brief_shut.txt", {{"eth0            up  ", "eth0            down"}});
  copy("frr_show_interface.txt", "interface_shut.txt",
       {{"Interface eth0 is up, line protocol is up", "Interface eth0 is down, line protocol is down"}});
  // The replacement is empty and the matched text includes the newline, so the neighbour's whole
  // row goes and no blank line stays behind.
  copy("frr_show_ip_ospf_neighbor.txt", "ospf_shut.txt",
       {{"198.51.100.2      1 Full/-          13.746s            3.919s 192.0.2.2       eth0:192.0.2.1       "
         "       "
         "         0     0     0\n",
         ""}});
  // Both texts are 21 characters wide. The last column shows a prefix count while the session is
  // up and the state's name otherwise, so "1" becomes "Active".
  copy("frr_show_ip_bgp_summary.txt", "bgp_shut.txt", {{"00:00:13            1", "00:00:05       Active"}});
  // The shut states repeat the plain ones with the same prompts but other outputs. For example,
  // "configure terminal", "interface eth0", "shutdown" and "end" lead from enable through config,
  // config-if and shut-config-if to shut. No transition leads back, so the change lasts as long as
  // the simulator runs. The outputs show eth0 down whichever interface was named.
  std::ofstream(dir / "router.yaml") << R"(hostname: r1
prompts:
  enable: "{hostname}# "
  config: "{hostname}(config)# "
  config-if: "{hostname}(config-if)# "
  shut: "{hostname}# "
  shut-config: "{hostname}(config)# "
  shut-config-if: "{hostname}(config-if)# "
transitions:
  enable: {"configure terminal": config, exit: close}
  config: {end: enable, exit: enable, "interface [A-Za-z0-9./-]+": config-if}
  config-if: {shutdown: shut-config-if, exit: config, end: enable}
  shut: {"configure terminal": shut-config, exit: close}
  shut-config: {end: shut, exit: shut, "interface [A-Za-z0-9./-]+": shut-config-if}
  shut-config-if: {exit: shut-config, end: shut}
commands:
  any:
    "terminal length [0-9]+": ""
    "show version": {file: outputs/frr_show_version.txt}
  enable:
    "show interface brief": {file: outputs/frr_show_interface_brief.txt}
    "show interface": {file: outputs/frr_show_interface.txt}
    "show ip ospf neighbor": {file: outputs/frr_show_ip_ospf_neighbor.txt}
    "show ip bgp summary": {file: outputs/frr_show_ip_bgp_summary.txt}
  shut:
    "show interface brief": {file: outputs/brief_shut.txt}
    "show interface": {file: outputs/interface_shut.txt}
    "show ip ospf neighbor": {file: outputs/ospf_shut.txt}
    "show ip bgp summary": {file: outputs/bgp_shut.txt}
unknown: "% Unknown command: {command}\n"
)";
}

// Two entries are odd on purpose: "show version" names R2 twice and puts it before R1, and
// platform names no devices, which leaves it to the device with the alias 'uut'.
const char* kDatafile = R"(ospf:
  source: {pkg: zavik.libs.ops, class: ospf.ospf.Ospf}
  devices: [R1, R2]
bgp:
  source: {pkg: zavik.libs.ops, class: bgp.bgp.Bgp}
  devices: [R1, R2]
interface:
  source: {pkg: zavik.libs.ops, class: interface.interface.Interface}
  devices: [R1, R2]
show ip ospf neighbor:
  devices: [R1, R2]
show version:
  devices: [R2, R2, R1]
platform:
  source: {pkg: zavik.libs.ops, class: platform.platform.Platform}
)";

// Holds the simulated routers of one test. Each connected device is kept, so that TearDown can
// disconnect it whatever the outcome of the body.
class ProfileLearn : public profile_test::ScratchDir {
 protected:
  void SetUp() override {
    // Comes first because it sets dir_, which the next line builds on.
    ScratchDir::SetUp();
    // Written beside the run directory rather than in it, so files() does not list it.
    write_router_profile(dir_ / "sim");
    pts_data_ = yaml(kDatafile);
  }
  void TearDown() override {
    // Done while the scratch directory is still there, since the simulators were started from a
    // profile inside it.
    for (const Value& d : connected_) dyn::call_method(dyn::getattr(d, "connectionmgr"), "disconnect_all");
    ScratchDir::TearDown();
  }

  // A testbed of simulated routers: name -> alias (empty for none); every one connected.
  Value routers(const std::vector<std::pair<std::string, std::string>>& devices) {
    std::string text = "devices:\n";
    for (const auto& [name, alias] : devices) {
      text += "  " + name + ":\n    os: frr\n";
      // An empty alias is left out of the file, so the device has none and its profile is keyed by
      // name.
      if (!alias.empty()) text += "    alias: " + alias + "\n";
      text += "    connections:\n      cli: {command: [" DEVSIM_PROGRAM ", " +
              (dir_ / "sim" / "router.yaml").string() + ", --hostname, " + name + "]}\n";
    }
    Value tb = testbed(text);
    for (const Value& d : dyn::iterate(dyn::call_method(dyn::getattr(tb, "devices"), "values"))) {
      dyn::call_method(d, "connect", {}, {{"log_stdout", Value(false)}});
      // Added once connect has returned, in testbed order: with R1 and R2 given, index 0 is R1 and
      // index 1 is R2.
      connected_.push_back(d);
    }
    return tb;
  }
  Value learn(const std::vector<const char*>& features, const Value& tb, LearnOptions options = {}) {
    // A test that passes its own datafile keeps it; otherwise the fixture's is used.
    if (options.pts_data.is_none()) options.pts_data = pts_data_;
    auto list = dyn::List::make();
    for (const char* f : features) list->append(Value(f));
    return learn_features(Value(list), tb, options);
  }

  // Read at each call of learn, so a test can replace it between calls to add entries.
  Value pts_data_;
  std::vector<Value> connected_;
};

TEST_F(ProfileLearn, FeaturesAndCommandsOnTheirDevices) {
  Value tb = routers({{"R1", "uut"}, {"R2", ""}});
  Value pts = learn({"show version", "ospf"}, tb);
  // The features come back in the order asked for, although the datafile lists ospf first.
  EXPECT_EQ(keys_of(pts), (std::vector<std::string>{"show version", "ospf"}));
  // The device named twice is learned once; devices keep the order of the datafile.
  EXPECT_EQ(keys_of(dyn::getitem(pts, Value("show version"))), (std::vector<std::string>{"R2", "uut"}));
  Value ospf = dyn::getitem(dyn::getitem(pts, Value("ospf")), Value("uut"));
  EXPECT_EQ(dyn::type_name(ospf), "Ospf");
  EXPECT_EQ(dyn::getattr(ospf, "device"), Value("R1"));
  EXPECT_EQ(dyn::type_name(dyn::getitem(dyn::getitem(pts, Value("show version")), Value("R2"))), "QDict");
  // The lines are searched for below, so their positions in the log are not fixed by the test.
  std::vector<std::string> lines = logged();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO: Profile 'show version' on '['R2', 'uut']'"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO: Profile 'ospf' on '['uut', 'R2']'"), lines.end());
  // Without a test script, each call writes its own profile.
  EXPECT_EQ(files(),
            (std::set<std::string>{"pts", "pts_R2_show version_pts.json", "pts_uut_show version_pts.json",
                                   "pts_uut_ospf_pts.json", "pts_R2_ospf_pts.json"}));
}

TEST_F(ProfileLearn, DevicesWhenTheDatafileNamesNoneOrAnUnknownOne) {
  // The third device is named after a key of the worker's result, to show that the two cannot be
  // confused.
  Value tb = routers({{"R1", "uut"}, {"R2", ""}, {"obj", ""}});
  pts_data_ = yaml(std::string(kDatafile) +
                   "show interface brief:\n  devices: [R2, R9]\nshow interface:\n  devices: [obj]\n");
  // The entry for "show interface brief" names R2, which exists, and R9, which does not. One
  // unknown name moves the whole feature to the 'uut' device, so R2 is not profiled either.
  Value pts = learn({"platform", "show interface brief", "show interface"}, tb, {.file = true});
  EXPECT_EQ(keys_of(dyn::getitem(pts, Value("platform"))), (std::vector<std::string>{"uut"}));
  // Only the 'uut' device, and a warning naming the device that is not in the testbed.
  EXPECT_EQ(keys_of(dyn::getitem(pts, Value("show interface brief"))), (std::vector<std::string>{"uut"}));
  std::vector<std::string> lines = logged();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(),
                "WARNING: Device 'R9' of the profiled feature 'show interface brief' is not in the testbed; "
                "'show interface brief' is profiled on the 'uut' device instead"),
      lines.end());
  // A device may be called anything, "obj" included.
  EXPECT_EQ(keys_of(dyn::getitem(pts, Value("show interface"))), (std::vector<std::string>{"obj"}));
  EXPECT_TRUE(files().empty());
}

TEST_F(ProfileLearn, ErrorsBeforeAndDuringLearning) {
  Value tb = routers({{"R1", ""}, {"R2", ""}});
  // The path does not exist, yet the error is about the features, so an empty list is refused
  // before the datafile is read.
  EXPECT_EQ(error_of([&] { learn_features(dyn::list({}), tb, {.pts_data = Value("/no/such/file")}); }),
            "KeyError: 'No features were passed to be learnt'");
  EXPECT_EQ(error_of([&] { learn_features(Value(), tb); }),
            "KeyError: 'No features were passed to be learnt'");
  EXPECT_EQ(error_of([&] { learn({"isis"}, tb); }), "KeyError: \"'isis' does not exists in pts_data file\"");
  // Platform names no devices, and neither router here has the alias.
  EXPECT_EQ(error_of([&] { learn({"platform"}, tb); }), "Exception: No 'uut' device was found");
  // These devices are not connected: the choice of the 'uut' device must fail before a connection
  // is needed.
  Value twice = testbed(
      "devices:\n  A: {os: frr, alias: uut, connections: {cli: {command: [true]}}}\n"
      "  B: {os: frr, alias: uut, connections: {cli: {command: [true]}}}\n");
  std::string more = error_of([&] { learn({"platform"}, twice); });
  // A prefix, because the address of each device varies; the second device is looked for
  // separately.
  EXPECT_EQ(more.rfind("Exception: More than one device were found with alias 'uut'; [<Device 'A' at 0x", 0),
            0u)
      << more;
  EXPECT_NE(more.find("<Device 'B' at 0x"), std::string::npos) << more;
  EXPECT_TRUE(files().empty());
}

TEST_F(ProfileLearn, AKilledSimulatorFailsTheFeatureAndWritesNothing) {
  Value tb = routers({{"R1", "uut"}, {"R2", ""}});
  // The process behind R2's connection. R1's simulator stays alive, so a single dead device has to
  // fail the feature.
  pid_t simulator = dyn::getattr(connected_[1], "cli").as<trasko::Connection>()->session()->pid();
  ASSERT_EQ(::kill(simulator, SIGKILL), 0);
  try {
    learn({"show version"}, tb);
    ADD_FAILURE() << "no error";
  } catch (const dyn::Exception& e) {
    EXPECT_EQ(e.kind(), "Exception");
    // The first line comes from the learning call and the second from the worker that ran the
    // command.
    EXPECT_EQ(e.text().rfind("Failed in learning 'show version' feature\nIssue with 'show version'\n", 0), 0u)
        << e.text();
    EXPECT_NE(e.text().find("R2"), std::string::npos) << e.text();
    EXPECT_TRUE(e.cause == nullptr);
  }
  // R1 could still be learned, but a feature that fails on one device leaves no partial profile
  // behind.
  EXPECT_TRUE(files().empty());
}

// The test script's parts that learning uses.
Value test_script(const std::vector<const char*>& pts_features) {
  static dyn::Class* k = dyn::Class::make("Script", {}, "zavik_profile_test");
  Value script = dyn::call(k->self());
  // Learning adds its results to this mapping, which starts empty.
  dyn::setattr(script, "parameters", dyn::dict({{Value("learnt_dict"), dyn::dict({})}}));
  auto features = dyn::List::make();
  for (const char* f : pts_features) features->append(Value(f));
  // The features that must be gathered before a profile file is written.
  dyn::setattr(script, "pts_features", Value(features));
  return script;
}

TEST_F(ProfileLearn, TheTestScriptGathersFeaturesUntilAllAreThere) {
  Value tb = routers({{"R1", "uut"}});
  Value script = test_script({"platform", "show version", "interface"});
  // Refers to the mapping held by the script, not to a copy, so the checks below see what each
  // call adds.
  Value learnt = dyn::getitem(dyn::getattr(script, "parameters"), Value("learnt_dict"));
  // With file set, the result neither joins the script's mapping nor goes to disk.
  learn({"platform"}, tb, {.testscript = script, .file = true});
  EXPECT_TRUE(dyn::len(learnt) == 0 && files().empty());
  // The appended text repeats the key interface, now without devices. The entry in kDatafile names
  // R2, which this testbed does not have.
  pts_data_ = yaml(std::string(kDatafile) +
                   "interface:\n  source: {pkg: zavik.libs.ops, class: interface.interface.Interface}\n");
  for (const char* feature : {"platform", "show version"}) {
    Value own = learn({feature}, tb, {.testscript = script, .pts_name = Value("golden_pts")});
    // Each call returns just what it learned itself, while the script's mapping grows.
    EXPECT_EQ(keys_of(own), (std::vector<std::string>{feature}));
    EXPECT_TRUE(files().empty());
  }
  learn({"interface"}, tb, {.testscript = script, .pts_name = Value("golden_pts")});
  EXPECT_EQ(keys_of(learnt), (std::vector<std::string>{"platform", "show version", "interface"}));
  // One profile plus one snapshot for each of the three features on the single device: 1 + 3 = 4.
  EXPECT_EQ(files().size(), 4u);
  EXPECT_EQ(keys_of(unpickle(Value("golden_pts"))), keys_of(learnt));
}

TEST_F(ProfileLearn, DatafilesReadThroughTheLoader) {
  Value tb = routers({{"R1", "uut"}});
  // The default profiling datafile, here through the module as the harness calls it, and a
  // datafile given by its path.
  Value profile_class = dyn::getattr(Value(dyn::import_module("zavik.utils.profile")), "Profile");
  // Goes through the registered module with keyword arguments. The empty pts_data selects the
  // default datafile.
  Value learnt = dyn::call(dyn::getattr(profile_class, "learn_features"), {},
                           {{"features", dyn::list({Value("platform")})},
                            {"pts_data", Value()},
                            {"current_instance", Value("common_setup")},
                            {"testbed", tb},
                            {"file", Value(true)}});
  EXPECT_EQ(keys_of(learnt), (std::vector<std::string>{"platform"}));
  // An empty entry is enough for a command: it needs no source, and without devices it runs on
  // 'uut', here R1.
  std::ofstream(dir_ / "pts.yaml") << "show version: {}\n";
  EXPECT_EQ(
      keys_of(learn({"show version"}, tb, {.pts_data = Value((dir_ / "pts.yaml").string()), .file = true})),
      (std::vector<std::string>{"show version"}));
  // The devices are given as a text where a list is expected, which the loader rejects.
  std::ofstream(dir_ / "bad.yaml") << "show version: {devices: R1}\n";
  try {
    learn({"show version"}, tb, {.pts_data = Value((dir_ / "bad.yaml").string())});
    ADD_FAILURE() << "no error";
  } catch (const zavik::harness::datafile::DatafileError& e) {
    // The outer error names the path, and its cause is the loader's own complaint about the
    // content.
    EXPECT_EQ(e.text(), "Failed to load the datafile '" + (dir_ / "bad.yaml").string() + "'");
    ASSERT_NE(e.cause, nullptr);
    EXPECT_EQ(e.cause->kind(), "DatafileError");
  }
}

TEST_F(ProfileLearn, ProfileChangeCompare) {
  Value tb = routers({{"R1", ""}, {"R2", ""}});
  std::vector<const char*> features{"ospf", "bgp", "interface", "show ip ospf neighbor"};
  // Stored under a name of its own, because the second call writes to the default "pts" and must
  // not replace it.
  Value before = learn(features, tb, {.pts_name = Value("setup_pts")});
  // Moves R1's simulator into the shut states. R2 runs in another process and keeps its outputs.
  dyn::call_method(connected_[0], "configure", {Value("interface eth0\nshutdown")});
  Value after = learn(features, tb);

  // The profile file gives back what was learned.
  Value from_file = unpickle(Value("setup_pts"));
  // Compares a profile with its own stored form, so any failure would come from storing or
  // restoring.
  Value same = compare(from_file, before, pts_data_, tb);
  for (const char* f : features)
    EXPECT_EQ(dyn::len(dyn::getitem(dyn::getitem(same, Value(f)), Value("failed"))), 0u) << f;

  logs_.handler().clear();
  // The first profile is given by its bare name, which is found in the run directory.
  Value result = compare(Value("setup_pts"), after, pts_data_, tb);
  for (const char* f : features) {
    Value entry = dyn::getitem(result, Value(f));
    EXPECT_EQ(keys_of(dyn::getitem(entry, Value("failed"))), (std::vector<std::string>{"R1"})) << f;
    EXPECT_EQ(keys_of(dyn::getitem(entry, Value("passed"))), (std::vector<std::string>{"R2"})) << f;
  }
  // Removes what the comparison logged, so that the matches below can come from the summary alone.
  logs_.handler().clear();
  summarize_comparison(result);
  std::string log;
  for (const auto& line : logged()) log += line + "\n";
  EXPECT_NE(log.find("INFO:  | Show Ip Ospf Neighbor PTS Summary "), std::string::npos) << log;
  EXPECT_NE(
      log.find(
          "ERROR: |     - Comparison between Common Setup snapshot and OPS object snapspshot is different"),
      std::string::npos);
  // "Full" stood in the OSPF row that the shut output lacks, so it shows as removed. "Active" was
  // written into the BGP output, so the next check finds it as added.
  EXPECT_NE(log.find("ERROR: | -     state: Full "), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR: | +       state: Active "), std::string::npos) << log;
  EXPECT_NE(log.find("INFO:  | * Summary for device: R2"), std::string::npos);
}

}  // namespace
