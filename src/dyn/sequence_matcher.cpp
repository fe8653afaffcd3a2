#include "dyn/sequence_matcher.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <tuple>

namespace dyn {

namespace {

// Gives equal values one id, in order of first appearance. Open addressing over the values' own
// hashes (mixed, since small integers hash to themselves). A slot is one word, a tag of the hash and
// the id, so the table of a few hundred thousand items takes a few megabytes; the first value of
// each id is kept aside for the comparisons. The values are not copied: they must outlive the
// interner.
class Interner {
 public:
  // Room for `expected` distinct values at a load of at most 0.8; sequences usually repeat many of
  // their items, so the table is mostly far emptier.
  explicit Interner(std::size_t expected) : slots_(std::bit_ceil(expected + expected / 4 + 2)) {
    first_.reserve(expected);
  }

  std::uint32_t id_of(const Value& v) {
    std::size_t h = mix(hash(v));
    auto tag = static_cast<std::uint32_t>(h);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = (h >> 32) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.id_plus_one == 0) {
        first_.push_back(&v);
        s = {tag, static_cast<std::uint32_t>(first_.size())};
        return s.id_plus_one - 1;
      }
      if (s.tag != tag) continue;
      const Value& known = *first_[s.id_plus_one - 1];
      if (known.is(v) || known == v) return s.id_plus_one - 1;
    }
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t id_plus_one = 0;  // 0: a free slot
  };
  static std::size_t mix(std::size_t h) { return h * 0x9E3779B97F4A7C15ull; }

  std::vector<Slot> slots_;
  std::vector<const Value*> first_;
};

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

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
  std::uint32_t items = 0;
  for (std::uint32_t id : b_) items = std::max(items, id + 1);
  b_items_ = group(b_, items);
  // The positions of each item again, ordered by the item before them (then by position), so that
  // the places of one pair of neighbouring items are one range.
  auto before = [this](std::uint32_t j) { return j > 0 ? b_[j - 1] : kNone; };
  b_pairs_ = b_items_.positions;
  for (std::uint32_t x = 0; x < items; ++x) {
    auto first = b_pairs_.begin() + b_items_.offsets[x], last = b_pairs_.begin() + b_items_.offsets[x + 1];
    if (last - first > 1)
      std::stable_sort(first, last, [&](std::uint32_t p, std::uint32_t q) { return before(p) < before(q); });
  }
  a_pair_ranges_.assign(a_.size(), {0, 0});
  for (std::size_t i = 1; i < a_.size(); ++i) {
    if (a_[i] >= items) continue;
    auto first = b_pairs_.begin() + b_items_.offsets[a_[i]],
         last = b_pairs_.begin() + b_items_.offsets[a_[i] + 1];
    std::uint32_t wanted = a_[i - 1];
    auto lo = std::lower_bound(first, last, wanted,
                               [&](std::uint32_t p, std::uint32_t w) { return before(p) < w; });
    auto hi =
        std::upper_bound(lo, last, wanted, [&](std::uint32_t w, std::uint32_t p) { return w < before(p); });
    a_pair_ranges_[i] = {static_cast<std::uint32_t>(lo - b_pairs_.begin()),
                         static_cast<std::uint32_t>(hi - b_pairs_.begin())};
  }
  cells_.assign(b_.size(), Cell{});
}

SequenceMatcher::Grouped SequenceMatcher::group(const std::vector<std::uint32_t>& keys,
                                                std::uint32_t key_count) {
  Grouped g;
  g.offsets.assign(std::size_t(key_count) + 1, 0);
  for (std::uint32_t key : keys)
    if (key != kNone) ++g.offsets[key + 1];
  for (std::size_t x = 1; x < g.offsets.size(); ++x) g.offsets[x] += g.offsets[x - 1];
  g.positions.resize(g.offsets.back());
  std::vector<std::uint32_t> next(g.offsets.begin(), g.offsets.end() - 1);
  for (std::size_t j = 0; j < keys.size(); ++j)
    if (keys[j] != kNone) g.positions[next[keys[j]]++] = static_cast<std::uint32_t>(j);
  return g;
}

std::span<const std::uint32_t> SequenceMatcher::Grouped::of(std::uint32_t key) const {
  if (key >= offsets.size() - 1) return {};
  return {positions.data() + offsets[key], positions.data() + offsets[key + 1]};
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

MatchBlock SequenceMatcher::find_longest_match(std::size_t alo, std::size_t ahi, std::size_t blo,
                                               std::size_t bhi) {
  MatchBlock best{alo, blo, 0};
  if (row_ > std::numeric_limits<std::uint32_t>::max() - (ahi - alo) - 2) {
    std::fill(cells_.begin(), cells_.end(), Cell{});
    row_ = 0;
  }
  // A row that no cell carries, so no run of an earlier search continues into this one.
  ++row_;
  for (std::size_t i = alo; i < ahi; ++i) {
    std::uint32_t row = ++row_;
    unsigned now = row & 1, before = now ^ 1;
    if (i > alo) {
      // Runs of two items or more, in ascending j: they end where b holds the pair a[i - 1], a[i].
      const std::uint32_t* first = b_pairs_.data() + a_pair_ranges_[i].first;
      const std::uint32_t* last = b_pairs_.data() + a_pair_ranges_[i].second;
      for (auto at = std::lower_bound(first, last, blo + 1); at != last && *at < bhi; ++at) {
        std::size_t j = *at;
        // A cell that the row before did not write stands for a run of one item.
        const Cell& run = cells_[j - 1];
        std::uint32_t k = (run.stamp[before] == row - 1 ? run.length[before] : 1) + 1;
        cells_[j].stamp[now] = row;
        cells_[j].length[now] = k;
        if (k > best.size) best = {i + 1 - k, j + 1 - k, k};
      }
    }
    if (best.size == 0) {
      // No run yet: the first place of this item in the searched part of b is a run of one.
      auto places = b_items_.of(a_[i]);
      auto at = std::lower_bound(places.begin(), places.end(), blo);
      if (at != places.end() && *at < bhi) best = {i, *at, 1};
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
