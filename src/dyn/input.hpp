// The language's input(): a prompt on standard output, one line from standard input.
#pragma once

#include <string>
#include <string_view>

namespace dyn {

// Writes `prompt` to standard output without a line break (flushed), then reads one line from
// standard input and returns it without its line end. At the end of the input, with nothing read,
// raises EOFError "EOF when reading a line"; when a signal interrupts the read (a SIGINT handler
// installed without SA_RESTART), KeyboardInterrupt.
std::string input(std::string_view prompt = {});

}  // namespace dyn
