// Runs a program to its end as a user would from a shell: in a working directory, with a text on
// its standard input, its standard output and error read back together.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

struct ProgramRun {
  int status = -1;     // the exit status, or -1 when it did not exit normally
  std::string output;  // standard output and error, interleaved as written
};

inline ProgramRun run_program(const std::vector<std::string>& argv, const std::string& input,
                              const std::filesystem::path& cwd) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The inputs of these tests are small: they fit in the pipe, so writing first cannot block.
  for (std::size_t done = 0; done < input.size();) {
    ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(in[1]);
  ProgramRun run;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    run.output.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  // The zavik program first says that it is deprecated; what the tests read comes after that.
  if (run.output.find(": DeprecationWarning: Starting v20.1, 'zavik' command is deprecated.") <
      run.output.find('\n'))
    run.output.erase(0, run.output.find('\n') + 1);
  return run;
}
