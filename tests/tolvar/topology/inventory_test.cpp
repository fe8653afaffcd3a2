// The built-in topology loaders: CSV tables and YAML inventories into testbed files that load.
#include "tolvar/topology/inventory.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/files.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/cmdline/argv.hpp"
#include "tolvar/cmdline/entrypoints.hpp"
#include "tolvar/modules.hpp"
#include "tolvar/topology/loader.hpp"

namespace {

namespace fs = std::filesystem;
using dyn::Value;
using tolvar::topology::read_csv;

TEST(InventoryCsv, QuotingAsSpreadsheetsWriteIt) {
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(read_csv("a,b\n1,2\n"), (Rows{{"a", "b"}, {"1", "2"}}));
  // The carriage return belongs to the line end, the empty cell after "1," is kept as "", and the
  // blank last line yields no row.
  EXPECT_EQ(read_csv("a,b\r\n1,\r\n\r\n"), (Rows{{"a", "b"}, {"1", ""}}));
  // Inside quotes a comma and a line break are plain text, and a doubled quote stands for one.
  EXPECT_EQ(read_csv("\"x, y\",\"say \"\"hi\"\"\",\"two\nlines\""),
            (Rows{{"x, y", "say \"hi\"", "two\nlines"}}));
  // A last row without a line end still counts.
  EXPECT_EQ(read_csv("last,row"), (Rows{{"last", "row"}}));
  EXPECT_THROW(read_csv("a,\"open\n"), dyn::ValueError);
}

// Gives each test an empty directory and clears the process-wide command words afterwards, since
// the loaders read their options from there and not from arguments.
class Loaders : public ::testing::Test {
 protected:
  void SetUp() override {
    tolvar::register_modules();
    // The process id keeps test programs that run side by side apart. The removal that follows
    // clears what an earlier run with the same id may have left.
    dir_ = fs::temp_directory_path() / ("zavik-inventory-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    tolvar::cli::argv() = {};
  }

  // Runs the loader registered as `source` with `--path input` in the process's words, as the
  // testbed command leaves them; returns what it printed.
  std::string run_loader(const std::string& source, const fs::path& input, const fs::path& output) {
    tolvar::cli::argv() = {"zavik", "--path", input.string()};
    Value loader;
    // No match leaves the loader None, which the expectation below reports together with the name.
    for (const auto& e : tolvar::cli::entry_points("tolvar.topology.loader"))
      if (e.name == source) loader = dyn::call(e.load());
    EXPECT_FALSE(loader.is_none()) << source;
    // If the loader throws, this capture stays on. The caller must then end it, because GoogleTest
    // allows one stdout capture at a time.
    testing::internal::CaptureStdout();
    // print_result is given no path or devices and reports what this call did, so the order
    // matters.
    dyn::call_method(loader, "to_testbed_file", {Value(output.string())});
    dyn::call_method(loader, "print_result");
    return testing::internal::GetCapturedStdout();
  }
  static Value device(const Value& testbed, const char* name) {
    return dyn::getitem(dyn::getattr(testbed, "devices"), Value(name));
  }
  // Follows nested keys by subscript: {"cli", "ip"} reads v["cli"]["ip"], and the result is turned
  // into text.
  static std::string setting(const Value& v, std::initializer_list<const char*> path) {
    Value at = v;
    for (const char* p : path) at = dyn::getitem(at, Value(p));
    return dyn::str(at);
  }

  fs::path dir_;
};

TEST_F(Loaders, CsvTableToATestbedThatLoads) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the loader opens the file. The headings are capitalised to show that case does not matter, and
  // h1 leaves its port, username, password and alias cells empty.
  std::ofstream(dir_ / "lab.csv") << "Hostname,IP,Port,OS,Type,Username,Password,Alias\n"
                                     "r1,192.0.2.1,2222,frr,router,admin,s3cret!,uut\n"
                                     "h1,192.0.2.9,,linux,server,,,\n";
  std::string printed = run_loader("file", dir_ / "lab.csv", dir_ / "lab.yaml");
  std::string text = dyn::read_file((dir_ / "lab.yaml").string());
  // The password is not in the file: a reference to an environment variable stands in its place.
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  // The quotes are needed, as a plain YAML scalar cannot start with a percent sign.
  EXPECT_NE(text.find("'%ENV{R1_PASSWORD}'"), std::string::npos) << text;
  // h1 has an empty password cell, so no H1_PASSWORD is asked for.
  EXPECT_EQ(
      printed,
      "Testbed file generated: " + (dir_ / "lab.yaml").string() +
          "\nDevices (2): r1, h1\n"
          "The file refers to the devices' passwords; set these environment variables before loading it:\n"
          "  R1_PASSWORD\n");

  ::setenv("R1_PASSWORD", "s3cret!", 1);
  // The reference is resolved during the load, so the variable has to be set before it and may go
  // right after.
  Value tb = tolvar::topology::load(Value((dir_ / "lab.yaml").string()));
  ::unsetenv("R1_PASSWORD");
  EXPECT_EQ(dyn::str(dyn::getattr(tb, "name")), "lab");
  Value r1 = device(tb, "r1");
  EXPECT_EQ(dyn::str(dyn::getattr(r1, "os")), "frr");
  EXPECT_EQ(dyn::str(dyn::getattr(r1, "alias")), "uut");
  EXPECT_EQ(setting(dyn::getattr(r1, "connections"), {"cli", "ip"}), "192.0.2.1");
  // repr would show a text in quotes; the bare 2222 proves that the port became a number.
  EXPECT_EQ(
      dyn::repr(dyn::getitem(dyn::getitem(dyn::getattr(r1, "connections"), Value("cli")), Value("port"))),
      "2222");
  // The table has no protocol column, so this value is filled in on the way.
  EXPECT_EQ(setting(dyn::getattr(r1, "connections"), {"cli", "protocol"}), "ssh");
  EXPECT_EQ(dyn::str(dyn::getattr(device(tb, "h1"), "type")), "server");
}

TEST_F(Loaders, CsvErrorsNameTheRow) {
  // The header counts as row 1, so the first device is on row 2. Variable names are the
  // upper-cased device name with other characters turned into underscores: "a-b" and "A.B" both
  // give A_B_PASSWORD. The harmless "c" between them shows that clashes are found between rows
  // that are not neighbours.
  struct Case {
    const char* csv;
    const char* message;
  } cases[] = {
      {"", "has no header row"},
      {"ip,os\n192.0.2.1,frr\n", "has no 'hostname' column"},
      {"hostname,ip\n,192.0.2.1\n", "row 2 of"},
      {"hostname,ip\nr1,192.0.2.1,extra\n", "row 2 of"},
      {"hostname,ip\nr1,192.0.2.1\nr1,192.0.2.2\n", "the device 'r1' is given twice"},
      // Names that differ only where a variable name cannot: one password must not reach the other.
      {"hostname,ip,password\na-b,192.0.2.1,x\nc,192.0.2.3,z\nA.B,192.0.2.2,y\n",
       "the devices 'a-b' and 'A.B' would both take their password from the environment variable "
       "A_B_PASSWORD"},
      {"hostname,password\na_b,x\na-b,y\n", "the devices 'a_b' and 'a-b' would both"},
  };
  for (const Case& c : cases) {
    std::ofstream(dir_ / "bad.csv") << c.csv;
    try {
      run_loader("file", dir_ / "bad.csv", dir_ / "bad.yaml");
      ADD_FAILURE() << c.csv;
    } catch (const dyn::ValueError& e) {
      // Ends the capture that run_loader left on when it threw; the next case could not start its
      // own otherwise.
      testing::internal::GetCapturedStdout();
      EXPECT_NE(e.text().find(c.message), std::string::npos) << e.text();
    }
    // No case may write the output, so a refused table leaves no half-made file behind.
    EXPECT_FALSE(fs::exists(dir_ / "bad.yaml"));
  }
}

TEST_F(Loaders, YamlInventoryGroupsVarsAndChildren) {
  // Settings come from the outer vars, then the group's vars, then the host itself. For r1 the
  // port goes from the group's 22 to its own 2201. The empty second r1 adds it to "servers"
  // without settings, which changes its os from frr to linux.
  std::ofstream(dir_ / "inv.yaml") << "all:\n"
                                      "  vars: {username: admin, protocol: ssh}\n"
                                      "  children:\n"
                                      "    routers:\n"
                                      "      vars: {os: frr, type: router, port: 22}\n"
                                      "      hosts:\n"
                                      "        r1: {host: 192.0.2.1, port: 2201}\n"
                                      "        r2: {host: 192.0.2.2, password: '%ENV{LAB_PASSWORD}'}\n"
                                      "    servers:\n"
                                      "      vars: {os: linux}\n"
                                      "      hosts:\n"
                                      "        h1: {ip: 192.0.2.9}\n"
                                      "        r1:\n";
  std::string printed = run_loader("inventory", dir_ / "inv.yaml", dir_ / "inv.yaml.out");
  // r1 is listed once, at the place where it was first met. The password of r2 is already a
  // reference, so there is no notice about variables to set.
  EXPECT_EQ(printed,
            "Testbed file generated: " + (dir_ / "inv.yaml.out").string() + "\nDevices (3): r1, r2, h1\n");
  ::setenv("LAB_PASSWORD", "x", 1);
  fs::rename(dir_ / "inv.yaml.out", dir_ / "inv_tb.yaml");
  Value tb = tolvar::topology::load(Value((dir_ / "inv_tb.yaml").string()));
  ::unsetenv("LAB_PASSWORD");
  Value r1 = device(tb, "r1");
  // r1 is in both groups: the later group's vars win over the earlier ones, its own settings stay.
  EXPECT_EQ(dyn::str(dyn::getattr(r1, "os")), "linux");
  EXPECT_EQ(
      dyn::repr(dyn::getitem(dyn::getitem(dyn::getattr(r1, "connections"), Value("cli")), Value("port"))),
      "2201");
  Value r2 = device(tb, "r2");
  // The type comes from the vars of "routers", as r2 gives none itself.
  EXPECT_EQ(dyn::str(dyn::getattr(r2, "type")), "router");
  EXPECT_EQ(setting(dyn::getattr(r2, "connections"), {"cli", "ip"}), "192.0.2.2");
  EXPECT_EQ(dyn::str(dyn::getattr(device(tb, "h1"), "os")), "linux");
}

TEST_F(Loaders, MissingPathOptionIsAUsageError) {
  // Just the program name, so the loader finds no --path among the words.
  tolvar::cli::argv() = {"zavik"};
  Value loader = dyn::call(dyn::import_module("tolvar.topology.inventory")->get("FileLoader"));
  testing::internal::CaptureStderr();
  // The missing option ends in SystemExit, an exception here, so the test program itself goes on
  // and can check the message.
  EXPECT_THROW(dyn::call_method(loader, "to_testbed_file", {Value((dir_ / "x.yaml").string())}),
               dyn::SystemExit);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("the following arguments are required: --path"),
            std::string::npos);
}

}  // namespace
