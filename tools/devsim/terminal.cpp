/*
 * Turns a pair of descriptors into a line-based connection. Input gathers in one buffer, from
 * which read_line() cuts lines and which it refills when no line end is left; output has its line
 * ends translated and is written in full or ends in SessionClosed. Silence switches off the echo
 * of the input terminal for its own lifetime, so the Terminal must outlive it.
 */
#include "terminal.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace devsim {

Terminal::Terminal(int in, int out, const std::string& newline)
    : in_(in), out_(out), tty_(isatty(in) == 1), newline_(newline) {
  // Both flags are tested because ONLCR has no effect without OPOST. With both set, an unchanged
  // "\r\n" would go out as "\r\r\n".
  termios tio{};
  if (newline_ == "\r\n" && isatty(out) == 1 && tcgetattr(out, &tio) == 0 && (tio.c_oflag & OPOST) &&
      (tio.c_oflag & ONLCR))
    newline_ = "\n";
}

bool Terminal::fill() {
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(in_, chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;  // end of input, or EIO from a terminal whose other side closed
  }
}

std::optional<std::string> Terminal::read_line() {
  for (;;) {
    // A line is returned at its "\r" without waiting for a "\n". With "a\r" and later "\nb\n", the
    // flag drops that first "\n", so the next line is "b" and not an empty one.
    if (skip_lf_ && !buffer_.empty()) {
      if (buffer_.front() == '\n') buffer_.erase(0, 1);
      skip_lf_ = false;
    }
    std::size_t end = buffer_.find_first_of("\r\n");
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      skip_lf_ = buffer_[end] == '\r';
      buffer_.erase(0, end + 1);
      return line;
    }
    if (!fill()) return std::nullopt;
  }
}

void Terminal::write(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    if (c == '\n')
      out += newline_;
    else
      out += c;
  }
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::write(out_, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw SessionClosed{};
    done += static_cast<std::size_t>(n);
  }
}

void Terminal::drain() {
  buffer_.clear();
  while (fill()) buffer_.clear();
}

Terminal::Silence::Silence(Terminal& t) : t_(t) {
  termios tio{};
  // restore_ stays false when echo was already off, so the destructor does not switch on what this
  // object did not switch off.
  if (!t_.tty_ || tcgetattr(t_.in_, &tio) != 0 || !(tio.c_lflag & ECHO)) return;
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // TCSANOW: what the peer already typed ahead must not be thrown away.
  restore_ = tcsetattr(t_.in_, TCSANOW, &tio) == 0;
}

Terminal::Silence::~Silence() {
  termios tio{};
  if (!restore_ || tcgetattr(t_.in_, &tio) != 0) return;
  tio.c_lflag |= ECHO;
  tcsetattr(t_.in_, TCSANOW, &tio);
}

}  // namespace devsim
