// The simulator's side of the line: standard input and output, either plain pipes or a terminal.
//
// On a terminal the line discipline echoes what the peer types, as it does for any program
// reading a terminal; the simulator never echoes by itself, so on pipes nothing is echoed at all.
// Output texts use "\n"; each is written as the profile's line end. On a terminal that already
// turns "\n" into "\r\n" (the default output processing), a "\r\n" line end is written as "\n", so
// the peer sees one "\r\n" as from a device.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace devsim {

// The peer went away: end of input, a hung-up terminal, or output nobody reads.
struct SessionClosed {};

class Terminal {
 public:
  Terminal(int in, int out, const std::string& newline);
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool is_tty() const { return tty_; }

  // The next line typed, without its end ("\r", "\n" or "\r\n"); nullopt at the end of input (a
  // last line without an end is dropped, as a device never sees its Enter).
  std::optional<std::string> read_line();
  void write(std::string_view text);
  // Reads and discards input until the peer goes away.
  void drain();

  // While alive, what is typed is not echoed (passwords); nothing to do on pipes.
  class Silence {
   public:
    explicit Silence(Terminal& t);
    ~Silence();
    Silence(const Silence&) = delete;
    Silence& operator=(const Silence&) = delete;

   private:
    Terminal& t_;
    bool restore_ = false;
  };

 private:
  // Reads more input into the buffer; false at the end of input.
  bool fill();

  int in_;
  int out_;
  bool tty_;
  std::string newline_;
  std::string buffer_;
  bool skip_lf_ = false;  // the last line ended with "\r": a "\n" right after it belongs to it
};

}  // namespace devsim
