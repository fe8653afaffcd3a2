// The FRR lab for tests: two or three routers (and a host behind each) in network namespaces, brought up
// by scripts/lab for the life of the object and down again at its end.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class FrrLab {
 public:
  // `stem` names the lab's directory, one per test process; `routers` is 2 or 3.
  explicit FrrLab(const std::string& stem, int routers = 2)
      : dir_(std::filesystem::temp_directory_path() / (stem + "-" + std::to_string(::getpid()))) {
    up_ = std::system((script() + " up --routers " + std::to_string(routers) + " --dir " + dir_.string() +
                       " >/dev/null")
                          .c_str()) == 0;
  }
  ~FrrLab() { (void)std::system((script() + " down --dir " + dir_.string() + " >/dev/null 2>&1").c_str()); }
  FrrLab(const FrrLab&) = delete;
  FrrLab& operator=(const FrrLab&) = delete;

  bool up() const { return up_; }
  std::string testbed() const { return (dir_ / "testbed.yaml").string(); }

  // Why the lab cannot be brought up here, or nothing when it can.
  static std::string unavailable() {
    if (::geteuid() != 0) return "the FRR lab needs root";
    if (!std::filesystem::exists("/usr/lib/frr/zebra")) return "FRR is not installed";
    // Another suite's lab holds the routers' namespaces (ctest runs suites side by side).
    if (std::filesystem::exists("/run/netns/r1")) return "the lab's namespaces are in use";
    return {};
  }

 private:
  static std::string script() { return std::string(ZAVIK_TEST_DATA) + "/../../scripts/lab"; }

  std::filesystem::path dir_;
  bool up_ = false;
};
