// The process's argument vector (the language's sys.argv): the program path, then its words.
// The command tool sets it at start-up; a command that parses only the words it knows may replace
// it by the program path and the words it left, for code that reads it later in the process.
//
// Part of the command-line base (namespace `tolvar::cli`), kept below the commands so that the job
// runner and the testbed loaders can use it.
#pragma once

#include <string>
#include <vector>

namespace tolvar::cli {

// The process-wide vector; empty until the program sets it. Read and replace it from the main
// thread only.
std::vector<std::string>& argv();
void set_argv(int argc, const char* const* argv);

}  // namespace tolvar::cli
