// Developer mode for parser writers (module `zavik.pivrana`): importing the module installs a
// regular-expression engine that records what the parsers matched, so the developer sees which
// parts of a command's output no pattern read.
//
// The engine wraps the default one and watches every match attempt: each subject text it saw
// (distinct texts, in the order first seen) and the spans of every successful match (the whole
// match and each named group). A subject of several lines, as when a parser matches a whole output
// at once, is recorded line by line.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dyn/module.hpp"
#include "dyn/re.hpp"

namespace zavik::pivrana {

class InstrumentedEngine : public dyn::re::Engine {
 public:
  explicit InstrumentedEngine(dyn::re::Engine& inner) : inner_(inner) {}

  std::shared_ptr<const dyn::re::Program> compile(std::string_view pattern, int flags) override;
  bool exec(const dyn::re::Program& program, std::string_view subject, std::size_t pos,
            dyn::re::Anchor anchor, bool not_empty_at_start, std::span<std::size_t> spans) override;

  // The recorded lines joined by line breaks, text some match covered in green and the rest in
  // red (ANSI colours).
  std::string colour_output() const;
  // The share (0 to 100, rounded to 2 decimals) of the recorded lines' non-blank characters that
  // some match covered; 0 when nothing was recorded.
  double percentage() const;
  // Forgets everything recorded.
  void reset();

 private:
  struct Line {
    std::string text;
    std::vector<bool> covered;  // per byte of text
  };
  // Where one line of the current subject starts, and which recorded line it is.
  struct Placement {
    std::size_t offset;
    std::size_t line;
  };

  void record(const dyn::re::Program& program, std::string_view subject, std::span<const std::size_t> spans);
  const std::vector<Placement>& place(std::string_view subject);
  std::size_t line_index(std::string_view text);
  void cover(const std::vector<Placement>& placements, std::size_t start, std::size_t end);

  dyn::re::Engine& inner_;
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  std::unordered_map<std::string, std::size_t> index_;
  // The last subject seen and its placement: parsers try many patterns on one subject in a row.
  std::string last_subject_;
  std::vector<Placement> last_placement_;
};

// The process's instrumented engine (one for the whole process, installed or not).
InstrumentedEngine& instrumented_engine();
// Makes the instrumented engine the one every regular expression goes through; does nothing when
// it already is (so patterns compiled meanwhile stay cached).
void install();

// The operations of the module, on the process's instrumented engine.
std::string colour_output();
double percentage();
void reset();

// Fills the module `zavik.pivrana`: installs the engine and binds `colour_output`, `percentage`
// and `reset`.
void init_module(dyn::Module& m);

}  // namespace zavik::pivrana
