// The console output of a connected device reaches a console file added to the device's log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dyn/containers.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/modules.hpp"

namespace {

using dyn::Value;

// Runs a whole session against the simulator with a file handler on the device's log, then reads
// the file back. The commands and their output must be there, the login passwords must not.
TEST(ConsoleFile, HoldsTheDevicesConsoleOutputWithoutItsPasswords) {
  zavik::register_modules();
  dyn::warnings::simplefilter(dyn::warnings::Action::Ignore);
  // The process id in the name keeps test runs going on at the same time out of each other's
  // files.
  auto dir = std::filesystem::temp_directory_path() / ("zavik-console-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string testbed = (dir / "testbed.yaml").string(), console = (dir / "R1.console").string();
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the testbed is loaded from it.
  std::ofstream(testbed)
      << "devices:\n  R1:\n    os: classic\n"
      << "    credentials: {default: {username: admin, password: lab}, enable: {password: secret}}\n"
      << "    connections:\n      cli: {command: [" << DEVSIM_PROGRAM << ", " << DEVSIM_PROFILES
      << "/classic.yaml]}\n";
  {
    Value dev = dyn::getitem(dyn::getattr(zavik::conf::Zavik::init(Value(testbed)), "devices"), Value("R1"));
    // As a console file is made: through the module, by name.
    Value handler_class = dyn::getattr(Value(dyn::import_module("trasko.logs")), "TraskoFileHandler");
    auto handler = std::dynamic_pointer_cast<dyn::logging::Handler>(
        dyn::call(handler_class, {Value(console), Value("w+")}).object());
    ASSERT_TRUE(handler);
    handler->setLevel(dyn::logging::INFO);
    auto log = std::dynamic_pointer_cast<dyn::logging::Logger>(dyn::getattr(dev, "log").object());
    ASSERT_TRUE(log);
    // The handler goes on before connect, so the login dialogue, where passwords are used, is
    // captured too. Logger and handler each have a level of their own, and both are set to INFO.
    log->addHandler(handler);
    log->setLevel(dyn::logging::INFO);
    dyn::call_method(dev, "connect", {}, {{"log_stdout", Value(false)}});
    dyn::call(dyn::getattr(dev, "execute"), {Value("show clock")});
    dyn::call_method(dev, "disconnect");
    // The handler is detached before it is closed, so no later record reaches a closed file, and
    // closing it completes the file for the reading below.
    log->removeHandler(handler);
    handler->close();
  }
  std::stringstream text;
  text << std::ifstream(console).rdbuf();
  EXPECT_NE(text.str().find("show clock"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("12:00:00"), std::string::npos) << text.str();
  // The password is looked for together with a line end, as it would stand when entered, because
  // the three letters alone could also turn up inside other text.
  EXPECT_EQ(text.str().find("lab\n"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("secret"), std::string::npos) << text.str();
  std::filesystem::remove_all(dir);
}

}  // namespace
