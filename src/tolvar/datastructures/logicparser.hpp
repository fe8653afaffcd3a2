// Selection predicates read from option text, such as `--trigger-uids "Or('bgp.*', 'ospf')"`.
//
// The text is read by a small recursive-descent parser into the logic tests of logic.hpp; it is
// never evaluated as code. Grammar (blanks allowed between the parts):
//
//   selection := test | text
//   test      := ("And" | "Or" | "Not") "(" [selection ("," selection)* [","]] ")"
//   text      := a text in single or double quotes
//
// A quoted text takes the escapes of the language's text literals: \\ \' \" \n \r \t \xhh \uhhhh
// \Uhhhhhhhh. Any other backslash stays as written, so that regular expressions keep theirs
// (`'\d+'`, `'a\.b'`, and `'\1'` a back reference rather than an octal escape).
//
// Each text becomes a SearchCondition: a regular expression searched in the value tested, so
// `Or('bgp.*', 'ospf')` holds for "bgp_clear" and for "clear_ospf", not for "Ospf" (an expression
// is case-sensitive and may match anywhere in the text). Called with a list (a datafile entry's `groups`), a
// condition holds when it holds for one of the list's texts.
//
//   Value p = parse_logic("And(Or('bgp', 'ospf'), Not('flap'))");
//   dyn::truthy(dyn::call(p, {Value("bgp_clear")}));   // true
//
// The representation of a parsed selection is a text that parses back to an equal selection.
#pragma once

#include <string_view>

#include "dyn/errors.hpp"
#include "dyn/re.hpp"

namespace tolvar::datastructures {

// A text that is no selection. Its text names the text, the reason and the position (in
// characters, from 1): `invalid selection "Or('a' 'b')": expected ',' or ')' at position 8`. The
// attribute `position` holds that number.
DYN_ERROR(LogicParseError, dyn::ValueError)

// A regular expression searched in a text, as a condition of the logic tests.
class SearchCondition : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // Raises dyn::re::error for an invalid expression.
  explicit SearchCondition(std::string_view pattern);
  static dyn::Ref<SearchCondition> make(std::string_view pattern);

  const std::string& pattern() const { return pattern_->pattern(); }
  // Whether the expression finds a match in the value: a text, or a list or tuple holding such a
  // text. Any other value never matches.
  bool test(const dyn::Value& value) const;

  bool has_own_attrs() const override { return false; }
  void repr_into(std::string& out) override;  // the pattern, quoted: 'bgp.*'
  bool equals(const dyn::Value& other) override;
  std::size_t hash_value() override;

 private:
  dyn::Ref<dyn::re::Pattern> pattern_;
};

// Reads a selection; raises LogicParseError when the text is none.
dyn::Value parse_logic(std::string_view text);

}  // namespace tolvar::datastructures
