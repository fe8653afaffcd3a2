// Ordered equality of two sequences, explained after a false result by a diff-like listing of how
// the actual items turn into the expected ones.
#pragma once

#include <cstdint>
#include <string_view>

#include "dyn/containers.hpp"
#include "zavik/truthkit/_truthkit.hpp"

namespace zavik::truthkit {

// Whether `v` is an ordered collection whose items are reached by position: a text, a list, a
// tuple or a range (not a set, a dict, an iterator or a plain value).
bool is_sequence(const dyn::Value& v);

// Tests true when the flattened actual and expected sequences hold equal items in the same order.
// The listing of a false result comes from the longest-matching-block matcher (dyn::SequenceMatcher):
// hunks with `context_lines` unchanged items of context under "@@ -[i1:i2], +[j1:j2] @@" headers
// (the positions of each hunk's first opcode), or, with a context count that tests false, every
// opcode without headers. Each opcode is one line, or two for a replacement, carrying its whole run
// of items as one list: "+[8, 9, 10]", " [7]", "-[2]".
class IsSequenceEqualDiffPredicate : public Predicate {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<IsSequenceEqualDiffPredicate> make(dyn::Value actual_sequence, dyn::Value expected_sequence,
                                                     dyn::Value context_lines = dyn::Value(1));
  // An argument that is no sequence raises ValueError "actual_sequence is not a sequence" (the
  // actual one is examined first) or "expected_sequence is not a sequence". The context count is
  // kept as given.
  void init(dyn::Value actual_sequence, dyn::Value expected_sequence, dyn::Value context_lines);

  dyn::Value test() override;
  // The line(s) of one opcode ("insert", "equal", "delete" or "replace"), each ending with a line
  // break; an unchanged run is shown from the expected side. Another tag raises KeyError.
  std::string format_diff_line(std::string_view tag, std::int64_t i1, std::int64_t i2, std::int64_t j1,
                               std::int64_t j2) const;
  // "{Class} (\n(test if actual [...] \n== expected [...])" and the outcome: ", \nNotTestedYet",
  // ", \nAreEqual", or ", \nAreNotEqual : (\n" with the listing and ")"; then ")". The listing is
  // worked out afresh at each call. Items that cannot be hashed make it raise the matcher's error.
  std::string dump() override;

  const dyn::Ref<dyn::List>& actual_sequence() const { return actual_; }
  const dyn::Ref<dyn::List>& expected_sequence() const { return expected_; }
  const dyn::Value& context_lines() const { return context_lines_; }
  // The character that opens the line of each tag: "insert" '+', "equal" ' ', "delete" '-'.
  const dyn::Ref<dyn::Dict>& diff_char() const { return diff_char_; }

 private:
  void append_listing(std::string& out);
  void append_diff_line(std::string& out, std::string_view tag, std::int64_t i1, std::int64_t i2,
                        std::int64_t j1, std::int64_t j2) const;
  // The run of items between two positions (clipped to the list as a slice is) as a list, and a
  // line break.
  void append_slice(std::string& out, const dyn::List& items, std::int64_t lo, std::int64_t hi) const;
  void append_mark(std::string& out, std::string_view tag) const;

  dyn::Ref<dyn::List> actual_ = dyn::List::make(), expected_ = dyn::List::make();
  dyn::Value context_lines_ = dyn::Value(1);
  dyn::Ref<dyn::Dict> diff_char_ = dyn::Dict::make();
};

}  // namespace zavik::truthkit
