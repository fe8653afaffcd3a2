// The dynamic face of the regular-expression facility: the members of Pattern and Match, and the
// module "re". Arguments and results are Values; positions are counted in characters.
#include <limits>

#include "dyn/containers.hpp"
#include "dyn/generator.hpp"
#include "dyn/module.hpp"
#include "dyn/re.hpp"
#include "dyn/re_syntax.hpp"
#include "dyn/text.hpp"

namespace dyn::re {

namespace {

// The largest int64 stands for "no end given": byte_offset clamps it to the length of the text.
constexpr Int kMaxSize = std::numeric_limits<std::int64_t>::max();

// Returns a reference into the text that `v` holds, so `v` must outlive the result and whatever
// views are made on it. Callers here pass call arguments, or a Value they keep for as long.
const std::string& text_arg(const Value& v) {
  if (!v.is_str()) throw TypeError("expected string or bytes-like object, got '" + type_name(v) + "'");
  return v.as_str();
}

// Booleans pass as integers, as in the language: True counts as 1 for a position, a count or
// flags.
Int int_arg(const Value& v) {
  if (!v.is_int() && !v.is_bool())
    throw TypeError("'" + type_name(v) + "' object cannot be interpreted as an integer");
  return v.as_int();
}

// A character position as a byte offset into `text`, clamped to the text.
std::size_t byte_offset(std::string_view text, const Value& pos) {
  // Negative positions become 0 rather than counting from the end. A position equal to or past the
  // character count falls out of the loop and gives the size in bytes.
  Int p = int_arg(pos);
  if (p <= 0) return 0;
  Int chars = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so they are skipped and the others
    // each start one. In "aéb" (bytes 61 C3 A9 62), position 2 passes bytes 0 and 1, skips byte 2
    // and returns 3, where "b" starts.
    if ((static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) continue;
    if (chars++ == p) return k;
  }
  return text.size();
}

// The way back from byte_offset, for results. npos marks a group that did not take part and
// becomes -1 before any counting is done.
Value char_pos(std::string_view text, std::size_t byte) {
  return byte == npos ? Value(-1) : Value(syntax::char_count(text, byte));
}

Pattern& pattern_of(const Value& v) {
  return *v.as<Pattern>();
}
Match& match_of(const Value& v) {
  return *v.as<Match>();
}

// Turns a failed match into None. A Match keeps `string` alongside the view, so the text stays
// alive for as long as the match does.
Value match_value(MatchView m, const Value& string) {
  if (!m) return None;
  return Value(std::make_shared<Match>(std::move(m), string));
}

// Builds the result itself rather than through Pattern::findall, which refuses patterns with
// several groups. The groups are texts even when they took no part: MatchView::group gives "" for
// them, not None.
Value findall_value(const Pattern& p, const Value& string, std::size_t pos, std::size_t endpos) {
  auto out = List::make();
  std::size_t groups = p.groups();
  // The loop calls next() itself rather than using begin(), which would also advance. `m` refers
  // to the finder's own view, so its texts are copied into Values before the next step overwrites
  // it.
  for (Finder f = p.finditer(text_arg(string), pos, endpos); f.next();) {
    const MatchView& m = f.current();
    if (groups <= 1) {
      // `groups` doubles as the group number: 0 takes the whole match, 1 takes the single group.
      out->append(Value(m.group(groups)));
      continue;
    }
    std::vector<Value> items;
    for (std::size_t g = 1; g <= groups; ++g) items.emplace_back(m.group(g));
    out->append(Value(Tuple::make(std::move(items))));
  }
  return Value(out);
}

// The text is checked here, at the call, so a wrong argument raises at once and not at the first
// step of the iteration. The matching itself is done one step at a time.
Value finditer_value(const Pattern& p, const Value& string, std::size_t pos, std::size_t endpos) {
  auto finder = std::make_shared<Finder>(p.finditer(text_arg(string), pos, endpos));
  // The closure holds `string` because the finder's views point into its text, and shares the
  // finder so that copies of the closure advance the same search.
  return Value(Iterator::from([finder, string]() -> std::optional<Value> {
    if (!finder->next()) return std::nullopt;
    // Copies the view: a Match handed out earlier must not change when the finder moves on.
    return Value(std::make_shared<Match>(finder->current(), string));
  }));
}

// The language's sub with a template or a callable. A callable's result is None (nothing) or a
// text; anything else is refused as the language refuses it when joining the pieces.
std::pair<std::string, std::size_t> subn_value(const Pattern& p, const Value& repl, const Value& string,
                                               const Value& count) {
  // Checks run in order: text, count, then replacement. With a negative count the text comes back
  // unchanged with 0 replacements, before `repl` is looked at. A count of 0 replaces every match.
  const std::string& s = text_arg(string);
  Int n = int_arg(count);
  if (n < 0) return {s, 0};
  if (repl.is_str()) return p.subn(repl.as_str(), s, static_cast<std::size_t>(n));
  if (!callable(repl))
    throw TypeError("decoding to str: need a bytes-like object, " + type_name(repl) + " found");
  // `pieces` is the index the next item would have in the list of texts being joined, and `last`
  // is the end of the previous match. They serve just to number the item in the error text.
  std::size_t pieces = 0, last = 0;
  Replacer call_repl = [&](const MatchView& m) -> std::string {
    // Unmatched text before this match is a piece of its own, unless it is empty. Replacing "b" in
    // "ab" with a callable that returns 1 counts "a" as item 0, so the error names item 1.
    if (m.start() > last) ++pieces;
    last = m.end();
    // The callable gets its own Match with a copy of the view, since it may keep the object after
    // this call returns.
    Value out = call(repl, {Value(std::make_shared<Match>(m, string))});
    // None adds no piece, so it leaves the numbering as it was, while an empty text does count as
    // one.
    if (out.is_none()) return {};
    if (!out.is_str())
      throw TypeError("sequence item " + std::to_string(pieces) + ": expected str instance, " +
                      type_name(out) + " found");
    ++pieces;
    return out.as_str();
  };
  return p.subn(call_repl, s, static_cast<std::size_t>(n));
}

Value split_value(const Pattern& p, const Value& string, const Value& maxsplit) {
  const std::string& s = text_arg(string);
  Int n = int_arg(maxsplit);
  auto out = List::make();
  // A negative maxsplit means no split at all and gives a list with the whole text as its one
  // item. It must be caught before the cast to an unsigned size, where 0 means no limit.
  if (n < 0) {
    out->append(string);
    return Value(out);
  }
  for (const auto& piece : p.split(s, static_cast<std::size_t>(n)))
    out->append(piece ? Value(*piece) : Value());
  return Value(out);
}

// Sets the function as a class member with a qualified name such as "Pattern.search". The body
// finds its arguments by their place in `params`, with the object itself at a[0], so reordering
// the parameters means changing the indices too.
void method(Class* c, const std::string& name, std::vector<Param> params, Function::Body body) {
  auto f = Function::make(name, std::move(params), std::move(body));
  f->set_qualname(c->name() + "." + name).set_module("re");
  c->set_member(name, Value(f));
}

void property(Class* c, const std::string& name, Property::Getter get) {
  c->set_member(name, Value(Property::make(std::move(get))));
}

using Anchoring = MatchView (Pattern::*)(std::string_view, std::size_t, std::size_t) const;

void add_pattern_members(Class* c) {
  const std::vector<Param> span_params = {
      {"self"}, {"string"}, {"pos", Value(0)}, {"endpos", Value(kMaxSize)}};
  // The first entry spells out the pair type so that the others can be plain braces. Anchoring
  // also picks the overload that returns a view over the one that fills an out-parameter.
  for (auto [name, fn] : {std::pair<const char*, Anchoring>{"search", &Pattern::search},
                          {"match", &Pattern::match},
                          {"fullmatch", &Pattern::fullmatch}}) {
    method(c, name, span_params, [fn](Args& a) {
      // The text is checked before the positions are converted, because byte_offset needs it to
      // count characters.
      const std::string& s = text_arg(a[1]);
      return match_value((pattern_of(a[0]).*fn)(s, byte_offset(s, a[2]), byte_offset(s, a[3])), a[1]);
    });
  }
  method(c, "findall", span_params, [](Args& a) {
    const std::string& s = text_arg(a[1]);
    return findall_value(pattern_of(a[0]), a[1], byte_offset(s, a[2]), byte_offset(s, a[3]));
  });
  method(c, "finditer", span_params, [](Args& a) {
    const std::string& s = text_arg(a[1]);
    return finditer_value(pattern_of(a[0]), a[1], byte_offset(s, a[2]), byte_offset(s, a[3]));
  });
  // Both forms share subn_value; sub drops the number of replacements and subn returns it in a
  // tuple.
  const std::vector<Param> sub_params = {{"self"}, {"repl"}, {"string"}, {"count", Value(0)}};
  method(c, "sub", sub_params,
         [](Args& a) { return Value(subn_value(pattern_of(a[0]), a[1], a[2], a[3]).first); });
  method(c, "subn", sub_params, [](Args& a) {
    auto [text, n] = subn_value(pattern_of(a[0]), a[1], a[2], a[3]);
    return tuple({Value(std::move(text)), Value(n)});
  });
  method(c, "split", {{"self"}, {"string"}, {"maxsplit", Value(0)}},
         [](Args& a) { return split_value(pattern_of(a[0]), a[1], a[2]); });
  property(c, "pattern", [](const Value& self) { return Value(pattern_of(self).pattern()); });
  property(c, "flags", [](const Value& self) { return Value(pattern_of(self).flags()); });
  property(c, "groups", [](const Value& self) { return Value(pattern_of(self).groups()); });
  // Makes a new dict at each read, so a caller who changes it does not touch the compiled pattern.
  property(c, "groupindex", [](const Value& self) {
    auto d = Dict::make();
    for (const auto& [name, g] : pattern_of(self).program().names()) d->set(Value(name), Value(g));
    return Value(d);
  });
}

void add_match_members(Class* c) {
  // The shape of the result follows the number of arguments: none gives the whole match, one gives
  // a bare value, two or more give a tuple in the order asked, repeats included.
  method(c, "group", {{"self"}, {"args", std::nullopt, Param::Kind::VarPositional}}, [](Args& a) {
    const Match& m = match_of(a[0]);
    const auto& args = a[1].as<Tuple>()->items();
    if (args.empty()) return m.group(Value(0));
    if (args.size() == 1) return m.group(args[0]);
    std::vector<Value> out;
    for (const Value& g : args) out.push_back(m.group(g));
    return Value(Tuple::make(std::move(out)));
  });
  method(c, "__getitem__", {{"self"}, {"g"}}, [](Args& a) { return match_of(a[0]).group(a[1]); });
  method(c, "groups", {{"self"}, {"default", Value()}}, [](Args& a) { return match_of(a[0]).groups(a[1]); });
  method(c, "groupdict", {{"self"}, {"default", Value()}},
         [](Args& a) { return match_of(a[0]).groupdict(a[1]); });
  method(c, "start", {{"self"}, {"group", Value(0)}},
         [](Args& a) { return Value(match_of(a[0]).start(a[1])); });
  method(c, "end", {{"self"}, {"group", Value(0)}}, [](Args& a) { return Value(match_of(a[0]).end(a[1])); });
  // A group that did not take part gives (-1, -1).
  method(c, "span", {{"self"}, {"group", Value(0)}}, [](Args& a) {
    const Match& m = match_of(a[0]);
    return tuple({Value(m.start(a[1])), Value(m.end(a[1]))});
  });
  method(c, "expand", {{"self"}, {"template"}}, [](Args& a) {
    const Match& m = match_of(a[0]);
    return Value(m.view().re().expand(text_arg(a[1]), m.view()));
  });
  property(c, "string", [](const Value& self) { return match_of(self).string(); });
  // Gives the pattern object itself, not a copy: shared_from_this joins the ownership that
  // Pattern::make set up. The view holds its pattern as const, while a Value takes a non-const
  // object, hence the cast.
  property(c, "re", [](const Value& self) {
    return Value(std::const_pointer_cast<Object>(match_of(self).view().re().shared_from_this()));
  });
  property(c, "pos", [](const Value& self) {
    const Match& m = match_of(self);
    return char_pos(m.view().string(), m.view().pos());
  });
  property(c, "endpos", [](const Value& self) {
    const Match& m = match_of(self);
    return char_pos(m.view().string(), m.view().endpos());
  });
  property(c, "lastindex", [](const Value& self) {
    // Capturing groups are numbered from 1, so 0 is free to mean that none took part, which
    // callers see as None.
    std::size_t g = match_of(self).view().lastindex();
    return g ? Value(g) : Value();
  });
  // None in two cases: no group took part, or the group that closed last has no name.
  property(c, "lastgroup", [](const Value& self) {
    const MatchView& m = match_of(self).view();
    std::size_t g = m.lastindex();
    for (const auto& [name, number] : m.re().program().names())
      if (number == g && g) return Value(name);
    return Value();
  });
}

// --- module functions ---

Ref<Pattern> pattern_arg(const Value& pattern, const Value& flags) {
  Int f = int_arg(flags);
  if (auto p = pattern.ref<Pattern>()) {
    if (f) throw ValueError("cannot process flags argument with a compiled pattern");
    return p;
  }
  if (!pattern.is_str()) throw TypeError("first argument must be string or compiled pattern");
  return compile(pattern.as_str(), static_cast<int>(f));
}

void function(Module& m, const std::string& name, std::vector<Param> params, Function::Body body) {
  auto f = Function::make(name, std::move(params), std::move(body));
  f->set_module("re");
  m.set(name, Value(f));
}

void add_functions(Module& m) {
  function(m, "compile", {{"pattern"}, {"flags", Value(0)}},
           [](Args& a) { return Value(pattern_arg(a[0], a[1])); });
  for (auto [name, fn] : {std::pair<const char*, Anchoring>{"search", &Pattern::search},
                          {"match", &Pattern::match},
                          {"fullmatch", &Pattern::fullmatch}}) {
    function(m, name, {{"pattern"}, {"string"}, {"flags", Value(0)}}, [fn](Args& a) {
      // The local reference keeps the pattern alive during the match, even if the cache drops it
      // meanwhile.
      Ref<Pattern> p = pattern_arg(a[0], a[2]);
      return match_value(((*p).*fn)(text_arg(a[1]), 0, npos), a[1]);
    });
  }
  function(m, "findall", {{"pattern"}, {"string"}, {"flags", Value(0)}},
           [](Args& a) { return findall_value(*pattern_arg(a[0], a[2]), a[1], 0, npos); });
  // The temporary pattern reference ends with this statement, but the iterator lives on: the
  // finder's view holds its own reference to the pattern.
  function(m, "finditer", {{"pattern"}, {"string"}, {"flags", Value(0)}},
           [](Args& a) { return finditer_value(*pattern_arg(a[0], a[2]), a[1], 0, npos); });
  const std::vector<Param> sub_params = {
      {"pattern"}, {"repl"}, {"string"}, {"count", Value(0)}, {"flags", Value(0)}};
  // `flags` comes last in sub_params, hence a[4] for the pattern and a[1] to a[3] for the
  // operation.
  function(m, "sub", sub_params,
           [](Args& a) { return Value(subn_value(*pattern_arg(a[0], a[4]), a[1], a[2], a[3]).first); });
  function(m, "subn", sub_params, [](Args& a) {
    auto [text, n] = subn_value(*pattern_arg(a[0], a[4]), a[1], a[2], a[3]);
    return tuple({Value(std::move(text)), Value(n)});
  });
  function(m, "split", {{"pattern"}, {"string"}, {"maxsplit", Value(0)}, {"flags", Value(0)}},
           [](Args& a) { return split_value(*pattern_arg(a[0], a[3]), a[1], a[2]); });
  function(m, "escape", {{"pattern"}}, [](Args& a) {
    if (!a[0].is_str())
      throw TypeError("decoding to str: need a bytes-like object, " + type_name(a[0]) + " found");
    return Value(escape(a[0].as_str()));
  });
  // Patterns already handed out stay usable through their own references.
  function(m, "purge", {}, [](Args&) {
    purge();
    return Value();
  });
}

void init_module(Module& m) {
  add_functions(m);
  static constexpr std::pair<const char*, int> kFlags[] = {{"NOFLAG", NOFLAG},
                                                           {"I", I},
                                                           {"IGNORECASE", IGNORECASE},
                                                           {"L", L},
                                                           {"LOCALE", LOCALE},
                                                           {"M", M},
                                                           {"MULTILINE", MULTILINE},
                                                           {"S", S},
                                                           {"DOTALL", DOTALL},
                                                           {"U", U},
                                                           {"UNICODE", UNICODE},
                                                           {"X", X},
                                                           {"VERBOSE", VERBOSE},
                                                           {"A", A},
                                                           {"ASCII", ASCII}};
  for (auto [name, value] : kFlags) m.set(name, Value(value));
  m.set("error", Value(error::class_object()->self()));
  m.set("Pattern", Value(Pattern::class_object()->self()));
  m.set("Match", Value(Match::class_object()->self()));
}

}  // namespace

// The class is built at the first call, and the static's initialization runs once even with
// several threads. Code that adds members must use the class it is given: calling class_object()
// again during the initialization would be undefined behavior.
Class* Pattern::class_object() {
  static Class* c = [] {
    Class* k = Class::builtin("Pattern", "re", {Object::class_object()});
    add_pattern_members(k);
    return k;
  }();
  return c;
}

Class* Match::class_object() {
  static Class* c = [] {
    Class* k = Class::builtin("Match", "re", {Object::class_object()});
    add_match_members(k);
    return k;
  }();
  return c;
}

Match::Match(MatchView view, Value string) : view_(std::move(view)), string_(std::move(string)) {
  // Points the view at the text this object owns, as the caller's may go away. The byte offsets
  // stay as they are, which is why `string` must hold the same text the view was made on.
  view_.subject_ = string_.as_str();
}

// With 2 groups, 0, 1 and 2 are accepted; 3, -1, an unknown name or a value of another type falls
// through to the IndexError. The sign is tested before the cast, which would turn -1 into a huge
// number.
std::size_t Match::index_of(const Value& g) const {
  if (g.is_int()) {
    Int i = g.as_int();
    if (i >= 0 && static_cast<std::size_t>(i) <= view_.groups()) return static_cast<std::size_t>(i);
  } else if (g.is_str()) {
    std::size_t n = view_.re().group_number(g.as_str());
    if (n != npos) return n;
  }
  throw IndexError("no such group");
}

Value Match::group(const Value& g) const {
  std::size_t i = index_of(g);
  // MatchView::group gives an empty text both for a group that matched nothing and for one that
  // took no part. has() tells them apart, so the first gives "" and the second None.
  return view_.has(i) ? Value(view_.group(i)) : Value();
}

// Starts at 1, as group 0 is the whole match. A pattern without groups gives an empty tuple.
Value Match::groups(const Value& fallback) const {
  std::vector<Value> out;
  for (std::size_t g = 1; g <= view_.groups(); ++g)
    out.push_back(view_.has(g) ? Value(view_.group(g)) : fallback);
  return Value(Tuple::make(std::move(out)));
}

Value Match::groupdict(const Value& fallback) const {
  auto d = Dict::make();
  for (const auto& [name, g] : view_.re().program().names())
    d->set(Value(name), view_.has(g) ? Value(view_.group(g)) : fallback);
  return Value(d);
}

// For "b" found in "éb" the byte offset is 2 and the result is 1, since "é" takes two bytes but is
// one character.
Int Match::start(const Value& g) const {
  return char_pos(view_.string(), view_.start(index_of(g))).as_int();
}

Int Match::end(const Value& g) const {
  return char_pos(view_.string(), view_.end(index_of(g))).as_int();
}

// The span is in characters, as start and end report it: "b" found in "éb" shows span=(1, 2).
void Match::repr_into(std::string& out) {
  out += "<re.Match object; span=(" + std::to_string(static_cast<long long>(start(Value(0)))) + ", " +
         std::to_string(static_cast<long long>(end(Value(0)))) + "), match=";
  syntax::repr_cut_into(out, view_.group(0), 50);
  out += '>';
}

// The full qualification names the registration function of the outer namespace, not this one of
// the same name. init_module is handed over as the function that fills the module.
void register_module() {
  ::dyn::register_module(ModuleDef{"re", false, init_module});
}

}  // namespace dyn::re
