// A progress bar on the terminal for loops over a sequence:
//
//   for (const std::string& command : tolvar::progress(commands, "r1"))
//     run(command);
//
// The loop sees the same elements in the same order. While standard error is a terminal, one line
// is redrawn in place ("r1:  30%|######              | 3/10 [00:02, 1.50it/s]") and ended with a
// line break when the loop ends; otherwise nothing at all is written, so logs and pipes stay clean.
// Drawing never throws: a failed write only stops the drawing.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <utility>

namespace tolvar {

// What one line of the bar shows.
struct ProgressState {
  std::string_view desc;             // shown first, followed by ": ", when not empty
  std::size_t n = 0;                 // elements done
  std::optional<std::size_t> total;  // unknown for sequences without a size
  double elapsed = 0;                // seconds since the start
};

// The line for a state, without "\r" or line break. With a total: "desc: 30%|###   | 3/10 [00:02,
// 1.50it/s]", the bar filling what `width` leaves (no bar when fewer than 3 columns remain);
// without one: "desc: 3it [00:02, 1.50it/s]". The rate is "?" until an element is done.
std::string format_progress(const ProgressState& state, std::size_t width);

// The bar itself, for loops that are no range-for. Draws on `fd` only when it is a terminal.
class ProgressBar {
 public:
  explicit ProgressBar(std::string desc = {}, int fd = STDERR_FILENO);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar() { close(); }

  // Starts (again) from 0 of `total` elements and shows it.
  void start(std::optional<std::size_t> total);
  // Counts `steps` more elements done; the line is redrawn at most ten times a second.
  void update(std::size_t steps = 1);
  // Shows the final count and ends the line; later calls do nothing until the next start.
  void close();

 private:
  using Clock = std::chrono::steady_clock;
  void draw();
  void write_out(std::string_view text);

  std::string desc_;
  int fd_;
  bool terminal_;
  bool open_ = false;
  std::size_t width_ = 80;
  std::size_t n_ = 0;
  std::optional<std::size_t> total_;
  Clock::time_point started_, drawn_;
};

// A sequence seen through a progress bar. It holds a reference to an lvalue sequence and owns an
// rvalue one. The bar starts at begin() and closes when the end is reached or the view goes away.
template <class Range>
class ProgressView {
  using BaseIterator = std::ranges::iterator_t<std::remove_reference_t<Range>>;
  using BaseSentinel = std::ranges::sentinel_t<std::remove_reference_t<Range>>;

 public:
  ProgressView(Range&& range, std::string desc, int fd)
      : range_(std::forward<Range>(range)), bar_(std::make_unique<ProgressBar>(std::move(desc), fd)) {}

  struct Sentinel {
    BaseSentinel end;
  };

  class Iterator {
   public:
    using difference_type = std::ptrdiff_t;
    using value_type = std::iter_value_t<BaseIterator>;

    Iterator() = default;
    Iterator(BaseIterator it, ProgressBar* bar) : it_(std::move(it)), bar_(bar) {}

    decltype(auto) operator*() const { return *it_; }
    Iterator& operator++() {
      ++it_;
      bar_->update();
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const Iterator& i, const Sentinel& s) {
      if (!(i.it_ == s.end)) return false;
      i.bar_->close();
      return true;
    }

   private:
    BaseIterator it_{};
    ProgressBar* bar_ = nullptr;
  };

  Iterator begin() {
    bar_->start(total());
    return Iterator(std::ranges::begin(range_), bar_.get());
  }
  Sentinel end() { return Sentinel{std::ranges::end(range_)}; }

 private:
  std::optional<std::size_t> total() {
    if constexpr (std::ranges::sized_range<Range>) {
      return static_cast<std::size_t>(std::ranges::size(range_));
    } else {
      return std::nullopt;
    }
  }

  Range range_;
  std::unique_ptr<ProgressBar> bar_;
};

template <class Range>
ProgressView<Range> progress(Range&& range, std::string desc = {}, int fd = STDERR_FILENO) {
  return ProgressView<Range>(std::forward<Range>(range), std::move(desc), fd);
}

}  // namespace tolvar
