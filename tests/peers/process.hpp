// What the test peers share: files, temporary directories and the programs they start.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace peers {

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& text, mode_t mode = 0644);

// A new directory under the system's temporary directory, named `prefix` and a random suffix.
std::filesystem::path make_temp_dir(const std::string& prefix);

// Spawns `argv` (no shell) with standard input from /dev/null and standard output and error
// appended to `log` (standard output to `out_fd` instead, when one is given); returns the child's
// pid. Throws std::runtime_error when it cannot start.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& log, int out_fd = -1);

// Runs `argv` to its end; throws std::runtime_error with its output when it fails.
void run(const std::vector<std::string>& argv, const std::filesystem::path& log);

// Waits for the child `pid` to end within `limit`; kills it when it does not.
void reap(pid_t pid, std::chrono::milliseconds limit);

// A YAML scalar that reads back as exactly `text`.
std::string yaml_quote(const std::string& text);

}  // namespace peers
