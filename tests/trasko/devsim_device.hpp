// Framework devices whose `cli` connection spawns the device simulator with one of its profiles.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/object.hpp"
#include "dyn/yaml.hpp"
#include "tolvar/modules.hpp"
#include "tolvar/topology/credentials.hpp"
#include "tolvar/topology/device.hpp"
#include "trasko/modules.hpp"

namespace trasko_test {

using dyn::Value;

// The credentials the classic profile accepts.
inline constexpr const char* kUser = "admin";
inline constexpr const char* kPassword = "lab";
inline constexpr const char* kSecret = "secret";

inline void register_all() {
  static bool done = [] {
    tolvar::register_modules();
    trasko::register_modules();
    return true;
  }();
  (void)done;
}

inline std::string profile(const std::string& name) {
  return std::string(DEVSIM_PROFILES) + "/" + name + ".yaml";
}

// A capture file of the profiles, as the connection returns it: "\n" line ends, no final one.
inline std::string capture(const std::string& name) {
  std::ifstream in(std::string(DEVSIM_PROFILES) + "/outputs/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text, raw = ss.str();
  for (char c : raw)
    if (c != '\r') text += c;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

inline Value text_list(const std::vector<std::string>& items) {
  auto l = dyn::List::make();
  for (const auto& s : items) l->append(Value(s));
  return Value(l);
}

inline Value credentials(const std::string& password, const std::string& secret) {
  return Value(tolvar::topology::Credentials::from(dyn::dict({
      {Value("default"),
       dyn::dict({{Value("username"), Value(kUser)}, {Value("password"), Value(password)}})},
      {Value("enable"), dyn::dict({{Value("password"), Value(secret)}})},
  })));
}

// A device named `name` with os `os` whose `cli` connection runs `argv` (the simulator with
// `profile_name` when argv is empty).
inline Value make_device(const std::string& name, const std::string& os, const std::string& profile_name,
                         Value creds = Value(), std::vector<std::string> argv = {}) {
  register_all();
  if (argv.empty()) argv = {DEVSIM_PROGRAM, profile(profile_name)};
  Value connections = dyn::dict({
      {Value("cli"), dyn::dict({{Value("command"), text_list(argv)}})},
      {Value("defaults"), dyn::dict({{Value("alias"), Value("cli")}})},
  });
  return dyn::call(Value(tolvar::topology::Device::class_object()->self()), {Value(name)},
                   {{"connections", connections}, {"os", Value(os)}, {"credentials", creds}});
}

// A device whose `cli` connection is the block given as YAML.
inline Value device_with_block(const std::string& name, const std::string& block_yaml,
                               Value creds = Value()) {
  register_all();
  Value connections = dyn::dict({{Value("cli"), dyn::yaml::safe_load(block_yaml)}});
  return dyn::call(Value(tolvar::topology::Device::class_object()->self()), {Value(name)},
                   {{"connections", connections}, {"os", Value("linux")}, {"credentials", creds}});
}

inline void connect(const Value& device, dyn::Kwargs extra = {}) {
  extra.set("log_stdout", Value(false));
  dyn::call_method(device, "connect", {}, extra);
}

inline Value execute(const Value& device, const std::string& command, dyn::Kwargs extra = {}) {
  return dyn::call(dyn::getattr(device, "execute"), {Value(command)}, std::move(extra));
}

// Whether a process with this id is gone (reaped, not a zombie).
inline bool gone(pid_t pid) {
  return ::kill(pid, 0) != 0;
}

}  // namespace trasko_test
