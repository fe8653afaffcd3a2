// Textual query chains: cutting a chain into calls, checking it, and running it with literal
// arguments only.
#include <algorithm>
#include <optional>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/literal.hpp"
#include "dyn/logging.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "zavik/utils/nestfind.hpp"

namespace zavik::utils {

using dyn::Value;

namespace {

struct Call {
  std::string_view function;
  std::string_view arguments;
};

// The name and argument text of a call text, as the anchored match of
// "(?P<function>[\S\s]+)\((?P<arguments>[\S\s]+)\)" reads them: the name runs up to the last "("
// that has at least one character and then a ")" after it, and the arguments up to the last ")";
// anything after that is ignored. Read directly, in one pass: the pattern's backtracking would take
// time quadratic in the text's length.
std::optional<Call> read_call(std::string_view text) {
  std::size_t close = text.rfind(')');
  if (close == std::string_view::npos || close < 3) return std::nullopt;
  std::size_t open = text.substr(0, close - 1).rfind('(');
  if (open == std::string_view::npos || open == 0) return std::nullopt;
  return Call{text.substr(0, open), text.substr(open + 1, close - open - 1)};
}

bool is_operation(std::string_view name) {
  const auto& names = Nestfind::operation_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool letter_at(std::string_view text, std::size_t pos) {
  return dyn::unicode::is_alpha(dyn::unicode::decode_next(text, pos));
}

}  // namespace

const std::vector<std::string_view>& Nestfind::operation_names() {
  static const std::vector<std::string_view> names = {"contains",
                                                      "not_contains",
                                                      "_contains",
                                                      "_item_in_full_path_regex",
                                                      "contains_key_value",
                                                      "not_contains_key_value",
                                                      "_item_matched_full_path",
                                                      "_index_collector",
                                                      "_contains_key_value",
                                                      "value_operator",
                                                      "_evaluate_operator",
                                                      "get_values",
                                                      "count",
                                                      "raw",
                                                      "reconstruct",
                                                      "_find_item_value",
                                                      "query_validator",
                                                      "str_to_nestfind_query",
                                                      "_splitted_query_list"};
  return names;
}

std::vector<std::string> Nestfind::_splitted_query_list(std::string_view query) {
  std::string text(query);
  for (std::size_t i = 1; i + 1 < text.size(); ++i)
    if (text[i] == '.' && text[i - 1] == ')' && letter_at(text, i + 1)) text[i] = ';';
  std::vector<std::string> calls;
  for (std::size_t start = 0;;) {
    std::size_t semicolon = text.find(';', start);
    calls.push_back(text.substr(start, semicolon - start));
    if (semicolon == std::string::npos) return calls;
    start = semicolon + 1;
  }
}

bool Nestfind::query_validator(std::string_view query) {
  for (const std::string& text : _splitted_query_list(query)) {
    auto call = read_call(text);
    if (!call || !is_operation(call->function)) return false;
  }
  return true;
}

Value Nestfind::str_to_nestfind_query(const Value& output, std::string_view query) {
  std::vector<std::string> calls = _splitted_query_list(query);
  Value current;
  try {
    current = Value(make(output));
  } catch (const dyn::Exception& e) {
    dyn::logging::root().error("Issue creating filtering object, as the output is not as expected, %s",
                               {Value(e.text())});
    throw;
  }
  const std::string* previous = nullptr;
  for (const std::string& text : calls) {
    if (!current.as<Nestfind>())
      throw dyn::Exception(
          "The output of the previous function does not provide the appropriate input for the next "
          "function ==> " +
          *previous);
    auto call = read_call(text);
    if (!call)
      throw dyn::Exception(dyn::repr_text(text) + " is not a call: a name, then arguments in parentheses");
    if (!is_operation(call->function))
      throw dyn::Exception(dyn::repr_text(call->function) + " is not an operation of Nestfind");
    dyn::CallArguments arguments;
    try {
      arguments = dyn::parse_call_arguments(call->arguments);
    } catch (const dyn::ValueError& e) {
      dyn::raise_from(
          dyn::ValueError("The arguments of " + dyn::repr_text(text) + " are not literals: " + e.text()), e);
    }
    current = dyn::call_method(current, call->function, std::move(arguments.positional),
                               std::move(arguments.named));
    previous = &text;
  }
  if (auto* result = current.as<Nestfind>()) return result->reconstruct();
  return current;
}

}  // namespace zavik::utils
