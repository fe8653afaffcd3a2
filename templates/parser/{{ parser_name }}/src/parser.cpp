// The parser {{ parser_name | identifier }}: the command "{{ parser_name | words | cpp_string }}" on the
// os "{{ norvik_OS | cpp_string }}".
//
// Output shape: {"lines": [text, ...]}, the output's non-blank lines without their blanks at both
// ends (an empty dict for an output without any).
//
// The plug-in adds its parser class to zavik's parser library through the one function it exports,
// zavik_register_plugin(), which zavik calls once after loading the library.
#include <string_view>

#include "dyn/containers.hpp"
#include "zavik/extractor/util/schemaengine.hpp"
#include "zavik/libs/parser/parser.hpp"

namespace {

using dyn::Value;

std::string_view trimmed(std::string_view line) {
  std::size_t begin = line.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  return line.substr(begin, line.find_last_not_of(" \t\r") - begin + 1);
}

Value parse(std::string_view output, const dyn::Kwargs&) {
  dyn::Ref<dyn::List> lines = dyn::List::make();
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    std::string_view line = trimmed(output.substr(0, end));
    if (!line.empty()) lines->append(Value(line));
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
  }
  dyn::Ref<dyn::Dict> result = dyn::Dict::make();
  if (!lines->items.empty()) result->set(Value("lines"), Value(lines));
  return Value(result);
}

Value schema() {
  using namespace zavik::extractor::util;
  return schema_dict({{"lines", ListOf(type_str())}});
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void zavik_register_plugin() {
  zavik::libs::parser::define_parser(zavik::libs::parser::ParserDef{
      "{{ norvik_OS | cpp_string }}",
      "zavik.libs.parser.{{ norvik_OS | identifier }}.{{ parser_name | identifier }}",
      "{{ parser_name | identifier }}",
      {"{{ parser_name | words | cpp_string }}"},
      schema,
      parse});
}
