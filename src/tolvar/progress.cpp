#include "tolvar/progress.hpp"

#include <sys/ioctl.h>

#include <cstdio>

#include "dyn/files.hpp"

namespace tolvar {

namespace {

constexpr std::size_t kMinBar = 3;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// "MM:SS", or "H:MM:SS" from one hour on.
std::string format_elapsed(double seconds) {
  auto total = static_cast<long long>(seconds < 0 ? 0 : seconds);
  char buf[32];
  if (total >= 3600) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", total / 60, total % 60);
  }
  return buf;
}

std::string format_rate(std::size_t n, double elapsed) {
  if (n == 0 || elapsed <= 0) return "?it/s";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.2fit/s", static_cast<double>(n) / elapsed);
  return buf;
}

// Columns a text takes on the terminal, counting each UTF-8 character as one.
std::size_t columns(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

std::string bar(std::size_t n, std::size_t total, std::size_t width) {
  std::size_t filled = total == 0 || n >= total ? width : n * width / total;
  return "|" + std::string(filled, '#') + std::string(width - filled, ' ') + "|";
}

std::size_t terminal_width(int fd) {
  struct winsize ws {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace

std::string format_progress(const ProgressState& state, std::size_t width) {
  std::string prefix = state.desc.empty() ? std::string() : std::string(state.desc) + ": ";
  std::string timing =
      " [" + format_elapsed(state.elapsed) + ", " + format_rate(state.n, state.elapsed) + "]";
  if (!state.total) return prefix + std::to_string(state.n) + "it" + timing;

  std::size_t total = *state.total;
  std::size_t percent = total == 0 ? 100 : state.n * 100 / total;
  char pct[16];
  std::snprintf(pct, sizeof pct, "%3zu%%", percent);
  std::string head = prefix + pct;
  std::string tail = " " + std::to_string(state.n) + "/" + std::to_string(total) + timing;
  std::size_t used = columns(head) + columns(tail) + 2;  // the bar's two edges
  if (width < used + kMinBar) return head + tail;
  return head + bar(state.n, total, width - used) + tail;
}

ProgressBar::ProgressBar(std::string desc, int fd)
    : desc_(std::move(desc)), fd_(fd), terminal_(::isatty(fd) == 1) {}

void ProgressBar::start(std::optional<std::size_t> total) {
  if (!terminal_) return;
  // One column short of the width: a line filling the last column would wrap on some terminals.
  width_ = terminal_width(fd_) - 1;
  total_ = total;
  n_ = 0;
  open_ = true;
  started_ = Clock::now();
  draw();
}

void ProgressBar::update(std::size_t steps) {
  if (!open_) return;
  n_ += steps;
  if (Clock::now() - drawn_ >= kRedrawInterval) draw();
}

void ProgressBar::close() {
  if (!open_) return;
  draw();
  write_out("\n");
  open_ = false;
}

void ProgressBar::draw() {
  drawn_ = Clock::now();
  try {
    double elapsed = std::chrono::duration<double>(drawn_ - started_).count();
    write_out("\r" + format_progress({desc_, n_, total_, elapsed}, width_));
  } catch (...) {
    // Out of memory while formatting: a progress line is not worth failing the loop it shows.
  }
}

void ProgressBar::write_out(std::string_view text) {
  if (open_ && !dyn::write_all(fd_, text))
    open_ = false;  // the terminal is gone: stop drawing, keep the loop going
}

}  // namespace tolvar
