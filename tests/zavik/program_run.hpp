// Running a built program as a user does, for the end-to-end tests: in a given directory, its
// standard output and error kept.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dyn/files.hpp"

struct Ran {
  int status = -1;
  std::string out, err;
};

// Runs `argv` (the program's path first) in `dir`; the exit status is -1 when it did not exit.
inline Ran run_program(const std::filesystem::path& dir, const std::vector<std::string>& argv) {
  std::string out = (dir / ".out").string(), err = (dir / ".err").string();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Ran r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, dyn::read_file(out), dyn::read_file(err)};
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}
