// The longest-matching-block sequence matcher (gestalt pattern matching, after Ratcliff and
// Obershelp): how sequence `a` turns into sequence `b`, as the language's standard matcher says it
// when it runs with no junk and with its automatic junk heuristic off.
//
// Method. The longest run of items common to both ranges is found (on ties: the one that starts
// first in `a`, then first in `b`); the parts before it and after it are matched the same way, and
// so on. Adjacent runs are merged into the matching blocks, from which the opcodes follow:
// "equal" for a matching block, "replace", "delete" or "insert" for what lies between two.
//
// Cost. Items are turned into small integer ids once (equal items, one id), and `b` is indexed
// twice: for each item, the ascending positions where it stands; and the same positions ordered by
// the item before them, so that the positions of one pair of neighbouring items form one range.
// A longest-run search walks the searched part of `a` once. A run of two items or more ending at
// (i, j) extends the run ending at (i - 1, j - 1), so there b[j - 1], b[j] is the pair a[i - 1],
// a[i]: only the positions of that pair inside the searched part of `b` are visited (found by
// binary search), and, while no run has been found yet, the first position of the item itself.
// Run lengths above one live in cells stamped with the row that wrote them, so nothing is ever
// cleared; a cell keeps the lengths of two rows (the current item of `a` and the one before).
//
// A search thus costs its rows plus the pairs of equal neighbouring items inside the ranges,
// where the language's matcher visits every pair of equal items: a line repeated k times on both
// sides (a separator) costs it k*k per search and us nearly nothing. On two outputs of 100,000
// lines with a changed line in every hundred and a separator every hundred lines
// (bench/sequence_diff_bench), visiting only the pairs took the grouped opcodes from 120 ms to
// 42 ms; python3's difflib takes 13 s or more.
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
  // Sequences of item ids: equal ids stand for equal items. Ids are below 2^32 - 1, and the
  // sequences shorter than that.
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
  // The run lengths ending at one position of b, for rows of even and odd number.
  struct Cell {
    std::uint32_t stamp[2] = {0, 0};
    std::uint32_t length[2] = {0, 0};
  };
  // Positions grouped by a key: those of key x are positions[offsets[x] .. offsets[x + 1]), in
  // ascending order.
  struct Grouped {
    std::vector<std::uint32_t> offsets, positions;
    std::span<const std::uint32_t> of(std::uint32_t key) const;
  };
  static Grouped group(const std::vector<std::uint32_t>& keys, std::uint32_t key_count);

  std::vector<std::uint32_t> a_, b_;
  Grouped b_items_;  // positions j of each item in b
  // The positions of each item as in b_items_, but ordered by the item before them.
  std::vector<std::uint32_t> b_pairs_;
  // For each i, where b_pairs_ lists the positions j at which b[j - 1], b[j] is a[i - 1], a[i] (an
  // empty range when there is none): read in the order of a, so a search reads memory in order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> a_pair_ranges_;
  std::vector<Cell> cells_;  // by position in b
  std::uint32_t row_ = 0;
  std::vector<MatchBlock> blocks_;
  bool blocks_done_ = false;
};

}  // namespace dyn
