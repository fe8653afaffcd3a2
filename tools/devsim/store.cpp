/*
 * Fetches a file by running curl as a child process and collecting its output through a pipe, and
 * appends text to a session's configuration. A fetch checks the scheme, spawns the child, reads
 * until end of file or the size limit, then waits for the child and turns its exit status into
 * success or a reason. Merging is a separate step that touches only the configuration text.
 */
#include "store.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "dyn/children.hpp"

extern char** environ;

namespace devsim {
namespace {

// Files larger than this are refused rather than held in memory.
constexpr std::size_t kMaxFile = 4 << 20;

// 28 and 68 are curl's exit codes for a timeout and for a TFTP file not found; 127 is how a
// spawned child can report that the program could not be executed.
std::string reason_of(int status) {
  if (!WIFEXITED(status)) return "I/O error";
  switch (WEXITSTATUS(status)) {
    case 28:
      return "Timed out";
    case 68:
      return "No such file or directory";
    case 127:
      return "No file transfer program";
    default:
      return "I/O error";
  }
}

}  // namespace

Fetched fetch(const std::string& url) {
  if (url.rfind("tftp://", 0) != 0) return {false, {}, "Invalid protocol"};
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {false, {}, "I/O error"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args{"curl", "-s", "--proto", "=tftp", "--max-time", "5", "-o", "-", "--", url};
  std::vector<char*> argv;
  // argv points into the strings of args, which must stay unchanged until the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this write end open, read() would never report end of file.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return {false, {}, "No file transfer program"};
  }
  Fetched got;
  std::array<char, 8192> buf;
  for (;;) {
    ssize_t n = read(out[0], buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Tested before appending, so a file of exactly 4194304 bytes still passes.
    if (got.content.size() + static_cast<std::size_t>(n) > kMaxFile) {
      kill(pid, SIGKILL);
      break;
    }
    got.content.append(buf.data(), static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = dyn::children::wait_for(pid).value_or(0);
  got.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!got.ok) {
    got.why = got.content.size() >= kMaxFile ? "File too large" : reason_of(status);
    got.content.clear();
  }
  return got;
}

// For example, "a\r\n\n b" appends "a\n" and " b\n" and returns 5; a last line without an end
// gains its "\n".
std::size_t Store::merge(const std::string& text) {
  std::size_t added = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") != std::string::npos) {
      config += line + "\n";
      added += line.size() + 1;
    }
    start = end + 1;
  }
  return added;
}

}  // namespace devsim
