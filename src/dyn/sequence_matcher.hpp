// The longest-matching-block sequence matcher (gestalt pattern matching, after Ratcliff and
// Obershelp): how sequence `a` turns into sequence `b`, as the language's standard matcher says it
// when it runs with no junk and with its automatic junk heuristic off.
//
// Method. The longest run of items common to both ranges is found (on ties: the one that starts
// first in `a`, then first in `b`); the parts before it and after it are matched the same way, and
// so on. Adjacent runs are merged into the matching blocks, from which the opcodes follow:
// "equal" for a matching block, "replace", "delete" or "insert" for what lies between two.
//
// Cost. Items are turned into small integer ids once (equal items, one id), and `b` is indexed by
// id: for each id, the ascending positions where it stands in `b`. A longest-run search walks `a`
// once and, for each item, the positions of its id inside the searched part of `b` (found by
// binary search), extending the run that ended one item before. Run lengths live in two rows of
// cells stamped with the row that wrote them, so a row is never cleared. The search costs the
// number of (i, j) pairs with equal items inside the ranges; the recursion repeats it on smaller
// ranges. As in the language's matcher, an item repeated k times in both sequences costs k*k per
// search: inputs made mostly of one repeated line are slow on both.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "dyn/value.hpp"

namespace dyn {

// A run of equal items: a[a .. a+size) == b[b .. b+size).
struct MatchBlock {
  std::size_t a, b, size;
  friend bool operator==(const MatchBlock&, const MatchBlock&) = default;
};

// How a[i1:i2] becomes b[j1:j2]. Positions are signed because trimmed groups with a negative
// context count can hold positions outside the sequences, as the language's matcher gives them.
struct Opcode {
  enum class Tag : std::uint8_t { Replace, Delete, Insert, Equal };
  Tag tag;
  std::int64_t i1, i2, j1, j2;
  friend bool operator==(const Opcode&, const Opcode&) = default;
};
// "replace", "delete", "insert" or "equal".
std::string_view tag_name(Opcode::Tag tag);

class SequenceMatcher {
 public:
  // Sequences of item ids: equal ids stand for equal items.
  SequenceMatcher(std::vector<std::uint32_t> a, std::vector<std::uint32_t> b);
  // Sequences of values, equal by the language's equality (1, 1.0 and True are one item). An item
  // that cannot be hashed raises the TypeError of its hash.
  static SequenceMatcher of_values(std::span<const Value> a, std::span<const Value> b);

  // The longest run of equal items inside a[alo:ahi] and b[blo:bhi]; (alo, blo, 0) when none.
  MatchBlock find_longest_match(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi);
  // The merged runs in ascending order, ending with the sentinel (len(a), len(b), 0).
  const std::vector<MatchBlock>& matching_blocks();
  // The edit script covering both sequences from start to end, without gaps.
  std::vector<Opcode> opcodes();
  // The opcodes cut into hunks with `n` items of context: runs of equal items longer than 2n
  // separate hunks, and the "equal" opcodes at a hunk's ends are cut to `n` items next to the
  // changes. Two equal sequences give no hunk.
  std::vector<std::vector<Opcode>> grouped_opcodes(std::int64_t n = 3);

 private:
  struct Cell {
    std::uint32_t stamp;
    std::uint32_t length;
  };
  std::span<const std::uint32_t> positions_in_b(std::uint32_t id) const;
  std::uint32_t next_row();

  std::vector<std::uint32_t> a_, b_;
  // For id x, the positions of x in b are b_positions_[b_offsets_[x] .. b_offsets_[x + 1]).
  std::vector<std::uint32_t> b_offsets_, b_positions_;
  // Two rows of run lengths (by position in b), used in turn by successive items of a.
  std::vector<Cell> rows_[2];
  std::uint32_t row_ = 0;
  std::vector<MatchBlock> blocks_;
  bool blocks_done_ = false;
};

}  // namespace dyn
