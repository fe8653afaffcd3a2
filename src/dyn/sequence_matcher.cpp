#include "dyn/sequence_matcher.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <tuple>

namespace dyn {

namespace {

// Gives equal values one id, in order of first appearance. Open addressing over the values' own
// hashes (mixed, since small integers hash to themselves); the values are not copied, so they must
// outlive the interner.
class Interner {
 public:
  explicit Interner(std::size_t expected) : slots_(std::bit_ceil(2 * expected + 2)) {}

  std::uint32_t id_of(const Value& v) {
    std::size_t h = hash(v);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = mix(h) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (!s.value) {
        s = {h, &v, static_cast<std::uint32_t>(count_++)};
        return s.id;
      }
      if (s.hash == h && (s.value->is(v) || *s.value == v)) return s.id;
    }
  }

 private:
  struct Slot {
    std::size_t hash = 0;
    const Value* value = nullptr;
    std::uint32_t id = 0;
  };
  static std::size_t mix(std::size_t h) { return (h * 0x9E3779B97F4A7C15ull) >> 17; }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace

std::string_view tag_name(Opcode::Tag tag) {
  switch (tag) {
    case Opcode::Tag::Replace:
      return "replace";
    case Opcode::Tag::Delete:
      return "delete";
    case Opcode::Tag::Insert:
      return "insert";
    case Opcode::Tag::Equal:
      return "equal";
  }
  return "";
}

SequenceMatcher::SequenceMatcher(std::vector<std::uint32_t> a, std::vector<std::uint32_t> b)
    : a_(std::move(a)), b_(std::move(b)) {
  std::uint32_t ids = 0;
  for (std::uint32_t id : b_) ids = std::max(ids, id + 1);
  b_offsets_.assign(ids + 1, 0);
  for (std::uint32_t id : b_) ++b_offsets_[id + 1];
  for (std::size_t x = 1; x < b_offsets_.size(); ++x) b_offsets_[x] += b_offsets_[x - 1];
  b_positions_.resize(b_.size());
  std::vector<std::uint32_t> fill(b_offsets_.begin(), b_offsets_.end() - 1);
  for (std::size_t j = 0; j < b_.size(); ++j) b_positions_[fill[b_[j]]++] = static_cast<std::uint32_t>(j);
  for (auto& row : rows_) row.assign(b_.size(), Cell{0, 0});
}

SequenceMatcher SequenceMatcher::of_values(std::span<const Value> a, std::span<const Value> b) {
  Interner interner(a.size() + b.size());
  std::vector<std::uint32_t> a_ids, b_ids;
  b_ids.reserve(b.size());
  for (const Value& v : b) b_ids.push_back(interner.id_of(v));
  a_ids.reserve(a.size());
  for (const Value& v : a) a_ids.push_back(interner.id_of(v));
  return SequenceMatcher(std::move(a_ids), std::move(b_ids));
}

std::span<const std::uint32_t> SequenceMatcher::positions_in_b(std::uint32_t id) const {
  if (id + 1 >= b_offsets_.size()) return {};
  return {b_positions_.data() + b_offsets_[id], b_positions_.data() + b_offsets_[id + 1]};
}

MatchBlock SequenceMatcher::find_longest_match(std::size_t alo, std::size_t ahi, std::size_t blo,
                                               std::size_t bhi) {
  MatchBlock best{alo, blo, 0};
  if (row_ > std::numeric_limits<std::uint32_t>::max() - (ahi - alo) - 2) {
    for (auto& row : rows_) std::fill(row.begin(), row.end(), Cell{0, 0});
    row_ = 0;
  }
  // A row that no cell carries, so no run of an earlier search continues into this one.
  ++row_;
  for (std::size_t i = alo; i < ahi; ++i) {
    std::uint32_t row = ++row_;
    Cell* current = rows_[row & 1].data();
    const Cell* previous = rows_[(row & 1) ^ 1].data();
    auto positions = positions_in_b(a_[i]);
    auto at = std::lower_bound(positions.begin(), positions.end(), blo);
    for (; at != positions.end() && *at < bhi; ++at) {
      std::size_t j = *at;
      std::uint32_t k = j > 0 && previous[j - 1].stamp == row - 1 ? previous[j - 1].length + 1 : 1;
      current[j] = {row, k};
      if (k > best.size) best = {i + 1 - k, j + 1 - k, k};
    }
  }
  return best;
}

const std::vector<MatchBlock>& SequenceMatcher::matching_blocks() {
  if (blocks_done_) return blocks_;
  struct Part {
    std::size_t alo, ahi, blo, bhi;
  };
  std::vector<MatchBlock> found;
  std::vector<Part> queue{{0, a_.size(), 0, b_.size()}};
  while (!queue.empty()) {
    Part p = queue.back();
    queue.pop_back();
    MatchBlock m = find_longest_match(p.alo, p.ahi, p.blo, p.bhi);
    if (m.size == 0) continue;
    found.push_back(m);
    if (p.alo < m.a && p.blo < m.b) queue.push_back({p.alo, m.a, p.blo, m.b});
    if (m.a + m.size < p.ahi && m.b + m.size < p.bhi)
      queue.push_back({m.a + m.size, p.ahi, m.b + m.size, p.bhi});
  }
  std::sort(found.begin(), found.end(), [](const MatchBlock& x, const MatchBlock& y) {
    return std::tie(x.a, x.b, x.size) < std::tie(y.a, y.b, y.size);
  });
  MatchBlock run{0, 0, 0};
  for (const MatchBlock& m : found) {
    if (run.a + run.size == m.a && run.b + run.size == m.b) {
      run.size += m.size;
      continue;
    }
    if (run.size) blocks_.push_back(run);
    run = m;
  }
  if (run.size) blocks_.push_back(run);
  blocks_.push_back({a_.size(), b_.size(), 0});
  blocks_done_ = true;
  return blocks_;
}

std::vector<Opcode> SequenceMatcher::opcodes() {
  using Tag = Opcode::Tag;
  std::vector<Opcode> out;
  std::int64_t i = 0, j = 0;
  for (const MatchBlock& m : matching_blocks()) {
    auto ai = static_cast<std::int64_t>(m.a), bj = static_cast<std::int64_t>(m.b);
    auto size = static_cast<std::int64_t>(m.size);
    if (i < ai && j < bj)
      out.push_back({Tag::Replace, i, ai, j, bj});
    else if (i < ai)
      out.push_back({Tag::Delete, i, ai, j, bj});
    else if (j < bj)
      out.push_back({Tag::Insert, i, ai, j, bj});
    i = ai + size;
    j = bj + size;
    if (size) out.push_back({Tag::Equal, ai, i, bj, j});
  }
  return out;
}

std::vector<std::vector<Opcode>> SequenceMatcher::grouped_opcodes(std::int64_t n) {
  using Tag = Opcode::Tag;
  std::vector<Opcode> codes = opcodes();
  if (codes.empty()) codes.push_back({Tag::Equal, 0, 1, 0, 1});
  // Leading and trailing unchanged runs keep only the context next to the changes.
  if (Opcode& first = codes.front(); first.tag == Tag::Equal) {
    first.i1 = std::max(first.i1, first.i2 - n);
    first.j1 = std::max(first.j1, first.j2 - n);
  }
  if (Opcode& last = codes.back(); last.tag == Tag::Equal) {
    last.i2 = std::min(last.i2, last.i1 + n);
    last.j2 = std::min(last.j2, last.j1 + n);
  }
  std::vector<std::vector<Opcode>> groups;
  std::vector<Opcode> group;
  for (Opcode code : codes) {
    // A long unchanged run ends the hunk (with its first n items) and opens the next one (with
    // its last n items).
    if (code.tag == Tag::Equal && code.i2 - code.i1 > 2 * n) {
      group.push_back(
          {Tag::Equal, code.i1, std::min(code.i2, code.i1 + n), code.j1, std::min(code.j2, code.j1 + n)});
      groups.push_back(std::move(group));
      group.clear();
      code.i1 = std::max(code.i1, code.i2 - n);
      code.j1 = std::max(code.j1, code.j2 - n);
    }
    group.push_back(code);
  }
  if (!group.empty() && !(group.size() == 1 && group.front().tag == Tag::Equal))
    groups.push_back(std::move(group));
  return groups;
}

}  // namespace dyn
