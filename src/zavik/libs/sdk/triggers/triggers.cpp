/*
 * Builds trigger classes that disturb a device and poll until it reaches the expected state, along
 * with one that just waits and one that just fails. Registration hands over an initialiser per
 * module; when it runs, it makes the class on a harness base and a ContainerBuilder adds the
 * sections in their running order. What differs per operating system for interfaces sits in
 * InterfaceOs, so the shut and unshut sections are written once. The OSPF trigger carries its
 * neighbour count from setup to its last section as an attribute on the trigger.
 */
#include "zavik/libs/sdk/triggers/triggers.hpp"

#include "dyn/children.hpp"
#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/re.hpp"
#include "dyn/text.hpp"
#include "tolvar/kadret/base.hpp"
#include "tolvar/kadret/builder.hpp"
#include "zavik/abstract/lookup.hpp"
#include "zavik/harness/base.hpp"
#include "zavik/libs/sdk/modules.hpp"
#include "zavik/libs/sdk/polling.hpp"
#include "zavik/libs/sdk/verifications/verifications.hpp"

namespace zavik::libs::sdk::triggers {

using dyn::Value;
using tolvar::kadret::Call;
using tolvar::kadret::ContainerBuilder;

namespace {

constexpr const char* kTriggers = "zavik.libs.sdk.triggers";

// The default `where` of register_sdk_module is evaluated at the call in this helper, so the
// modules added through it record this file as their source.
void add(std::string name, bool package, std::function<void(dyn::Module&)> init = nullptr) {
  register_sdk_module(std::move(name), package, std::move(init));
}

void add_token(const std::string& name) {
  add(name, true, [](dyn::Module& m) { abstract::declare_token(m); });
}

// Registers the module `name` holding one trigger class `cls_name` on `base`, filled by `build`.
void add_trigger(const std::string& name, const char* cls_name, dyn::Class* (*base)(), const char* doc,
                 std::function<void(ContainerBuilder&)> build) {
  // Everything is captured by value, so the initialiser does not depend on this call's parameters
  // still being alive when it runs.
  add(name, false, [name, cls_name, base, doc, build](dyn::Module& m) {
    dyn::Class* k = dyn::Class::make(cls_name, {base()}, name);
    k->set_doc(doc);
    ContainerBuilder b(k);
    build(b);
    m.set(cls_name, k->self());
  });
}

// Settings may be written as 5 or as 0.5, while the waits take doubles; an integer is converted
// here and other values go through as_float().
double number(const Value& v) {
  return v.is_int() ? static_cast<double>(v.as_int()) : v.as_float();
}

std::string output_of(const Value& device, const std::string& command) {
  return dyn::str(dyn::call_method(device, "execute", {Value(command)}));
}

// --- Interface state per os ----------------------------------------------------------------------

// "Interface eth0 is up, line protocol is up"
bool frr_interface_up(const Value& device, const std::string& interface) {
  // Takes the first word after "is": "is administratively down" gives "administratively", which
  // counts as not up just as "down" does. The line protocol is not looked at.
  static const auto state = dyn::re::compile(R"(Interface \S+ is (\w+))");
  dyn::re::MatchView m;
  std::string out = output_of(device, "show interface " + interface);
  // Output without a state throws instead of counting as down; otherwise a misspelt interface name
  // would let verify_shut pass.
  if (!state->search(out, m)) throw dyn::ValueError("no state of interface " + interface + " in: " + out);
  return m.group(1) == "up";
}

// "3: eth0@if2: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 ..." is administratively up.
bool linux_interface_up(const Value& device, const std::string& interface) {
  static const auto flags = dyn::re::compile(R"(<([^>]*)>)");
  dyn::re::MatchView m;
  std::string out = output_of(device, "ip -o link show dev " + interface);
  if (!flags->search(out, m)) throw dyn::ValueError("no flags of interface " + interface + " in: " + out);
  // The commas added at both ends let ",UP," match a whole flag wherever it stands: "<UP>" becomes
  // ",UP," and matches, while "<BROADCAST,LOWER_UP>" does not.
  std::string list = "," + std::string(m.group(1)) + ",";
  return list.find(",UP,") != std::string::npos;
}

// The two operations that differ per operating system. Plain function pointers keep it cheap to
// copy into the section lambdas.
struct InterfaceOs {
  bool (*is_up)(const Value&, const std::string&);
  void (*set)(const Value&, const std::string&, bool up);
};

void frr_set(const Value& device, const std::string& interface, bool up) {
  dyn::call_method(device, "configure",
                   {Value("interface " + interface + "\n" + (up ? " no shutdown" : " shutdown"))});
}

// The printed output is dropped; whether the change took effect is decided by expect_state, which
// reads the state back.
void linux_set(const Value& device, const std::string& interface, bool up) {
  output_of(device, "ip link set dev " + interface + (up ? " up" : " down"));
}

// With quick queries and the defaults of 60 and 5, the state is read at about 0, 5, ... 55
// seconds: wait_until gives up once another interval would pass the deadline. A ValueError from
// is_up is not taken as "not yet" but ends the wait.
void expect_state(Call& c, const InterfaceOs& os, bool up) {
  std::string interface = dyn::str(c["interface"]);
  bool reached = wait_until(number(c["max_time"]), number(c["check_interval"]),
                            [&] { return os.is_up(c["uut"], interface) == up; });
  if (!reached) c.self().failed(Value("interface " + interface + " is not " + (up ? "up" : "down")));
}

const tolvar::kadret::Arg kInterface{"interface"};
// verify_shut and verify_unshut start their own deadline, so the full `max_time` applies to each
// of them and not to the pair.
const tolvar::kadret::Arg kMaxTime{"max_time", Value(60)};
const tolvar::kadret::Arg kInterval{"check_interval", Value(5)};

void add_shut(ContainerBuilder& b, InterfaceOs os) {
  // An interface that is already down would make verify_shut pass without the shut having done
  // anything, so the trigger is skipped in that case.
  b.setup("verify_prerequisite", {"uut", kInterface},
          [os](Call& c) {
            if (!os.is_up(c["uut"], dyn::str(c["interface"])))
              c.self().skipped(Value("interface " + dyn::str(c["interface"]) + " is not up"));
          })
      .test("shut", {"uut", kInterface}, [os](Call& c) { os.set(c["uut"], dyn::str(c["interface"]), false); })
      .test("verify_shut", {"uut", kInterface, kMaxTime, kInterval},
            [os](Call& c) { expect_state(c, os, false); });
}

// There is no prerequisite here: TriggerNoShutInterface uses these sections alone and expects to
// find the interface down.
void add_unshut(ContainerBuilder& b, InterfaceOs os) {
  b.test("unshut", {"uut", kInterface}, [os](Call& c) {
     os.set(c["uut"], dyn::str(c["interface"]), true);
   }).test("verify_unshut", {"uut", kInterface, kMaxTime, kInterval}, [os](Call& c) {
    expect_state(c, os, true);
  });
}

// --- OSPF ----------------------------------------------------------------------------------------

std::int64_t full_neighbors(const Value& device) {
  // An empty parse result has no "interfaces" key and counts as zero neighbours, so polling can go
  // on while the table is empty after a clear.
  Value parsed = verifications::parse_or_empty(device, "show ip ospf neighbor");
  std::int64_t full = 0;
  Value interfaces = dyn::contains(parsed, Value("interfaces")) ? dyn::getitem(parsed, Value("interfaces"))
                                                                : Value(dyn::Dict::make());
  for (const Value& name : dyn::iterate(interfaces)) {
    Value neighbors = dyn::getitem(dyn::getitem(interfaces, name), Value("neighbors"));
    // Counted per interface: two Full neighbours on one interface and one in another state on a
    // second give 2, and a neighbour that is Full on two interfaces counts twice.
    for (const Value& id : dyn::iterate(neighbors))
      if (dyn::str(dyn::getitem(dyn::getitem(neighbors, id), Value("state"))) == "Full") ++full;
  }
  return full;
}

void build_clear_ospf(ContainerBuilder& b) {
  // Separate from kMaxTime because the wait here defaults to 120 seconds instead of 60.
  tolvar::kadret::Arg max_time{"max_time", Value(120)}, interval{"check_interval", Value(5)};
  b.setup("verify_prerequisite", {"uut"},
          [](Call& c) {
            std::int64_t full = full_neighbors(c["uut"]);
            if (full == 0) c.self().skipped(Value("no OSPF neighbour is Full"));
            // Must be stored before "clear" runs, since verify_recover reads it back as the number
            // to reach.
            dyn::setattr(c.self_value(), "full_neighbors", Value(full));
          })
      .test("clear", {"uut"}, [](Call& c) { output_of(c["uut"], "clear ip ospf process"); })
      .test("verify_recover", {"uut", max_time, interval}, [](Call& c) {
        std::int64_t before = dyn::getattr(c.self_value(), "full_neighbors").as_int();
        // Compares counts, not neighbour ids: with 3 noted in setup, 2 keeps waiting and 3 or more
        // ends the wait.
        bool back = wait_until(number(c["max_time"]), number(c["check_interval"]),
                               [&] { return full_neighbors(c["uut"]) >= before; });
        if (!back) c.self().failed(Value("the OSPF neighbours are not all Full again"));
      });
}

}  // namespace

void register_trigger_modules() {
  add(kTriggers, true);
  add(std::string(kTriggers) + ".template", true);
  add_trigger(std::string(kTriggers) + ".template.devicenotfound", "TriggerDeviceNotFound",
              harness::base::template_class,
              "Stands for a trigger or verification whose device is not in the testbed",
              [](ContainerBuilder& b) {
                // Takes no `uut` parameter, because the entry it stands for has no device to pass.
                b.test("device_not_found", {}, [](Call& c) {
                  c.self().failed(Value("'" + c.self().uid() + "': the device is not in the testbed"));
                });
              });
  add(std::string(kTriggers) + ".sleep", true);
  add_trigger(std::string(kTriggers) + ".sleep.sleep", "TriggerSleep", harness::base::trigger_class,
              "Waits, then lets the verifications check the devices again", [](ContainerBuilder& b) {
                b.test("sleep", {{"sleep_time", Value(5)}},
                       [](Call& c) { dyn::children::sleep(number(c["sleep_time"])); });
              });
  std::string shut = std::string(kTriggers) + ".shutnoshut";
  add(shut, true);
  add(shut + ".interface", true);
  const std::pair<const char*, InterfaceOs> oses[] = {{"frr", {frr_interface_up, frr_set}},
                                                      {"linux", {linux_interface_up, linux_set}}};
  for (const auto& [token, os] : oses) {
    // For "frr" this gives "...triggers.shutnoshut.interface.frr.shutnoshut"; datafiles using
    // `pkg: sdk` leave the token out and the lookup picks it from the device.
    std::string at = shut + ".interface." + token + ".shutnoshut";
    add_token(shut + ".interface." + token);
    // Copies the InterfaceOs into the initialiser, as `os` refers into the local array `oses`,
    // which ends with this function.
    add(at, false, [at, os = os](dyn::Module& m) {
      auto make = [&](const char* name, const char* doc, bool shut_it, bool unshut_it) {
        dyn::Class* k = dyn::Class::make(name, {harness::base::trigger_class()}, at);
        k->set_doc(doc);
        ContainerBuilder b(k);
        // The shut sections have to be added before the unshut ones: with both flags set, the
        // class first takes the interface down and then restores it.
        if (shut_it) add_shut(b, os);
        if (unshut_it) add_unshut(b, os);
        m.set(name, k->self());
      };
      make("TriggerShutNoShutInterface", "Shuts an interface down and brings it back up", true, true);
      make("TriggerShutInterface", "Shuts an interface down and leaves it down", true, false);
      make("TriggerNoShutInterface", "Brings an interface back up", false, true);
    });
  }
  std::string clear = std::string(kTriggers) + ".clear";
  add(clear, true);
  add(clear + ".ospf", true);
  add_token(clear + ".ospf.frr");
  add_trigger(clear + ".ospf.frr.clear", "TriggerClearOspf", harness::base::trigger_class,
              "Restarts the OSPF process and waits for the neighbours to come back", build_clear_ospf);
}

}  // namespace zavik::libs::sdk::triggers
