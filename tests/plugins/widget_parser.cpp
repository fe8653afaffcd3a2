// A parser plug-in as users write theirs: "show widget table" on frr, the output's non-blank lines
// under "lines". Built against the headers only; the program that loads it gives it the runtime.
#include <string_view>

#include "dyn/containers.hpp"
#include "zavik/extractor/util/schemaengine.hpp"
#include "zavik/libs/parser/parser.hpp"

namespace {

using dyn::Value;

Value parse(std::string_view output, const dyn::Kwargs&) {
  dyn::Ref<dyn::List> lines = dyn::List::make();
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    std::size_t begin = line.find_first_not_of(' ');
    if (begin != std::string_view::npos) lines->append(Value(line.substr(begin)));
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
  }
  dyn::Ref<dyn::Dict> result = dyn::Dict::make();
  result->set(Value("lines"), Value(lines));
  return Value(result);
}

Value schema() {
  using namespace zavik::extractor::util;
  return schema_dict({{"lines", ListOf(type_str())}});
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void zavik_register_plugin() {
  zavik::libs::parser::define_parser(zavik::libs::parser::ParserDef{"frr",
                                                                    "zavik.libs.parser.frr.show_widget_table",
                                                                    "ShowWidgetTable",
                                                                    {"show widget table"},
                                                                    schema,
                                                                    parse});
}
