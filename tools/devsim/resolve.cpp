#include "resolve.hpp"

#include <functional>
#include <set>
#include <vector>

#include "dyn/re.hpp"

namespace devsim {
namespace {

using Kind = Resolution::Kind;

// A key word that stands for itself; other words are patterns and are never abbreviated.
bool literal(const std::string& word) {
  return word.find_first_of(".^$*+?()[]{}|\\") == std::string::npos;
}

// The first rule that `fits`, in the order of precedence.
Resolution find(Profile& p, StateRules& s, const std::function<bool(const Rule&)>& fits) {
  for (Rule& r : s.transitions)
    if (fits(r)) return {Kind::Transition, &r};
  for (Rule& r : s.commands)
    if (fits(r)) return {Kind::Command, &r};
  for (Rule& r : p.any_commands)
    if (fits(r)) return {Kind::Command, &r};
  return {};
}

Resolution exact_or_pattern(Profile& p, StateRules& s, const std::string& line) {
  Resolution exact = find(p, s, [&](const Rule& r) { return r.key == line; });
  if (exact.rule) return exact;
  dyn::re::MatchView m;
  return find(p, s, [&](const Rule& r) { return r.pattern->fullmatch(line, m); });
}

struct Expansion {
  bool ambiguous = false;
  std::string line;
};

// Word by word, a typed word stands for the one key word at that place that it begins (among the
// keys still in the running). At the first word no literal key word begins, the rest of the line is
// kept as typed, for keys whose later words are patterns.
Expansion expand(const std::vector<std::vector<std::string>>& keys, const std::vector<std::string>& words) {
  std::vector<const std::vector<std::string>*> alive;
  for (const auto& k : keys) alive.push_back(&k);
  Expansion out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::set<std::string> fits;
    for (const auto* k : alive)
      if (i < k->size() && literal((*k)[i]) && (*k)[i].starts_with(words[i])) fits.insert((*k)[i]);
    std::string chosen = fits.count(words[i]) ? words[i] : fits.size() == 1 ? *fits.begin() : "";
    if (fits.size() > 1 && chosen.empty()) return {true, ""};
    if (chosen.empty()) {
      for (std::size_t j = i; j < words.size(); ++j) out.line += (out.line.empty() ? "" : " ") + words[j];
      return out;
    }
    std::erase_if(alive, [&](const auto* k) { return i >= k->size() || (*k)[i] != chosen; });
    out.line += (out.line.empty() ? "" : " ") + chosen;
  }
  return out;
}

std::vector<std::vector<std::string>> keys_of(Profile& p, StateRules& s) {
  std::vector<std::vector<std::string>> keys;
  for (const auto* rules : {&s.transitions, &s.commands, &p.any_commands})
    for (const Rule& r : *rules) keys.push_back(words_of(r.key));
  return keys;
}

}  // namespace

Resolution resolve(Profile& profile, StateRules& state, const std::string& line) {
  Resolution direct = exact_or_pattern(profile, state, line);
  if (direct.rule || !profile.abbreviations) return direct;
  Expansion e = expand(keys_of(profile, state), words_of(line));
  if (e.ambiguous) return {Kind::Ambiguous, nullptr};
  return exact_or_pattern(profile, state, e.line);
}

}  // namespace devsim
