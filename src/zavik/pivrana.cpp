/*
 * Wraps a regular-expression engine and keeps, per distinct line of text, a flag for each byte
 * that some match covered. An attempt goes through exec to the inner engine, then record splits
 * the subject into lines with place and marks the matched spans with cover. The two reports read
 * those flags under the same mutex that guards recording. The free functions and the module's
 * bindings all work on one engine, created on first use.
 */
#include "zavik/pivrana.hpp"

#include <algorithm>
#include <cmath>

#include "dyn/object.hpp"

namespace zavik::pivrana {

namespace {

constexpr std::string_view kGreen = "\033[32m";
constexpr std::string_view kRed = "\033[31m";
constexpr std::string_view kReset = "\033[0m";

// ASCII only: the range from tab to carriage return also takes in line feed, vertical tab and form
// feed.
bool is_blank(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Only the first byte of a UTF-8 character counts it.
bool starts_character(unsigned char c) {
  return (c & 0xC0) != 0x80;
}

void append_coloured(std::string& out, std::string_view colour, std::string_view text) {
  out.append(colour).append(text).append(kReset);
}

}  // namespace

// Programs are the inner engine's own, so exec can hand them straight back to it.
std::shared_ptr<const dyn::re::Program> InstrumentedEngine::compile(std::string_view pattern, int flags) {
  return inner_.compile(pattern, flags);
}

bool InstrumentedEngine::exec(const dyn::re::Program& program, std::string_view subject, std::size_t pos,
                              dyn::re::Anchor anchor, bool not_empty_at_start, std::span<std::size_t> spans) {
  // Matching runs before the mutex is taken, so threads wait for each other only while recording.
  bool matched = inner_.exec(program, subject, pos, anchor, not_empty_at_start, spans);
  if (!dyn::re::InternalMatching::active())
    record(program, subject, matched ? spans : std::span<const std::size_t>());
  return matched;
}

void InstrumentedEngine::record(const dyn::re::Program& program, std::string_view subject,
                                std::span<const std::size_t> spans) {
  std::lock_guard lock(mutex_);
  // The subject is placed even after a failed attempt; this is how text that no pattern read gets
  // into the report.
  const std::vector<Placement>& placements = place(subject);
  if (spans.empty()) return;
  cover(placements, spans[0], spans[1]);
  // Group g has its bounds at 2g and 2g+1. Named groups are marked separately because one captured
  // in a lookahead can lie outside the whole match.
  for (const auto& [name, group] : program.names()) cover(placements, spans[2 * group], spans[2 * group + 1]);
}

const std::vector<InstrumentedEngine::Placement>& InstrumentedEngine::place(std::string_view subject) {
  // The emptiness test matters at the start and after a reset, when last_subject_ is empty and
  // would equal an empty subject that has no placement yet.
  if (!last_placement_.empty() && subject == last_subject_) return last_placement_;
  last_subject_.assign(subject);
  last_placement_.clear();
  std::size_t offset = 0;
  for (;;) {
    std::size_t eol = subject.find('\n', offset);
    std::string_view line = subject.substr(offset, eol == std::string_view::npos ? eol : eol - offset);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Offsets count the stripped line endings: "a\r\nb\n" gives "a" at 0 and "b" at 3.
    last_placement_.push_back({offset, line_index(line)});
    // A line break at the very end closes the last line; it starts no empty one.
    if (eol == std::string_view::npos || eol + 1 == subject.size()) break;
    offset = eol + 1;
  }
  return last_placement_;
}

std::size_t InstrumentedEngine::line_index(std::string_view text) {
  // A text seen before keeps its index, so coverage from different subjects adds up on one line.
  auto [it, added] = index_.try_emplace(std::string(text), lines_.size());
  if (added) lines_.push_back({std::string(text), std::vector<bool>(text.size())});
  return it->second;
}

void InstrumentedEngine::cover(const std::vector<Placement>& placements, std::size_t start, std::size_t end) {
  if (start == dyn::re::npos || end <= start) return;
  // The first line that the span reaches: the last one starting at or before `start`.
  auto it = std::upper_bound(placements.begin(), placements.end(), start,
                             [](std::size_t pos, const Placement& p) { return pos < p.offset; });
  // Stepping back is valid because the first placement has offset 0. In "ab\ncd" the span 1 to 4
  // marks byte 1 of "ab" and byte 0 of "cd"; the clamp leaves out line endings.
  for (--it; it != placements.end() && it->offset < end; ++it) {
    std::vector<bool>& covered = lines_[it->line].covered;
    std::size_t from = start > it->offset ? start - it->offset : 0;
    std::size_t to = std::min(end - it->offset, covered.size());
    for (std::size_t i = from; i < to; ++i) covered[i] = true;
  }
}

std::string InstrumentedEngine::colour_output() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const Line& line : lines_) {
    if (&line != &lines_.front()) out += '\n';
    std::size_t run = 0;
    // Going one past the last byte flushes the final run; an empty line writes no colour codes.
    for (std::size_t i = 1; i <= line.text.size(); ++i) {
      if (i < line.text.size() && line.covered[i] == line.covered[run]) continue;
      append_coloured(out, line.covered[run] ? kGreen : kRed,
                      std::string_view(line.text).substr(run, i - run));
      run = i;
    }
  }
  return out;
}

double InstrumentedEngine::percentage() const {
  std::lock_guard lock(mutex_);
  std::size_t total = 0, covered = 0;
  for (const Line& line : lines_) {
    for (std::size_t i = 0; i < line.text.size(); ++i) {
      auto c = static_cast<unsigned char>(line.text[i]);
      if (is_blank(c) || !starts_character(c)) continue;
      ++total;
      covered += line.covered[i];
    }
  }
  if (total == 0) return 0.0;
  // Rounds in hundredths of a percent: 1 of 3 gives 3333, then 33.33.
  return std::round(10000.0 * static_cast<double>(covered) / static_cast<double>(total)) / 100.0;
}

void InstrumentedEngine::reset() {
  std::lock_guard lock(mutex_);
  lines_.clear();
  index_.clear();
  last_subject_.clear();
  // Must go together with lines_: a placement kept here would index lines that no longer exist.
  last_placement_.clear();
}

namespace {

const std::shared_ptr<InstrumentedEngine>& shared_engine() {
  static const auto engine = std::make_shared<InstrumentedEngine>(dyn::re::default_engine());
  return engine;
}

}  // namespace

InstrumentedEngine& instrumented_engine() {
  return *shared_engine();
}

void install() {
  static std::mutex mutex;
  // Makes the check and the replacement one step for concurrent callers.
  std::lock_guard lock(mutex);
  if (&dyn::re::engine() == shared_engine().get()) return;
  dyn::re::set_engine(shared_engine());
}

std::string colour_output() {
  return instrumented_engine().colour_output();
}

double percentage() {
  return instrumented_engine().percentage();
}

void reset() {
  instrumented_engine().reset();
}

void init_module(dyn::Module& m) {
  install();
  auto bind = [&m](std::string name, dyn::Function::Body body) {
    auto f = dyn::Function::make(name, {}, std::move(body));
    f->set_module("zavik.pivrana");
    m.set(name, dyn::Value(f));
  };
  bind("colour_output", [](dyn::Args&) { return dyn::Value(colour_output()); });
  bind("percentage", [](dyn::Args&) { return dyn::Value(percentage()); });
  bind("reset", [](dyn::Args&) {
    reset();
    return dyn::Value();
  });
}

}  // namespace zavik::pivrana
