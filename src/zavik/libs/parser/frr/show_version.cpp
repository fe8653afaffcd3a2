// Module zavik.libs.parser.frr.show_version: "show version".
//
// Output shape: {"product": "FRRouting", "version": "8.4.4", "hostname": "r1", "os": "Linux",
// "os_release": "6.1.0", "copyright": text, "configured_with": [option, ...]}; the last three when
// shown.
#include <string_view>

#include "dyn/re.hpp"
#include "zavik/extractor/util/schemaengine.hpp"
#include "zavik/libs/parser/frr/frr.hpp"
#include "zavik/libs/parser/frr/scan.hpp"

namespace zavik::libs::parser::frr {
namespace {

using dyn::Dict;
using dyn::List;
using dyn::Ref;
using dyn::Value;
using std::string_view;

// "FRRouting 8.4.4 (r1) on Linux(6.1.0-13-amd64)."
const dyn::re::Pattern& banner_pattern() {
  // The sample gives "FRRouting", "8.4.4", "r1", "Linux" and "6.1.0-13-amd64" as groups 1 to 5.
  // The hostname may be empty and the bracketed release absent, but the closing dot is required.
  static const auto p = dyn::re::compile(R"(^(\S+) (\S+) \((\S*)\) on ([^(\s]+)(?:\((.*)\))?\.$)");
  return *p;
}

// "    '--build=x86_64-linux-gnu' '--prefix=/usr' ...": the options without their quotes.
Ref<List> read_options(string_view line) {
  Ref<List> options = List::make();
  // Each next_word call moves `line` past the word it returns; an empty word means the line is
  // used up.
  for (string_view w = next_word(line); !w.empty(); w = next_word(line)) {
    // Quotes come off only as a pair: the 15 characters of '--prefix=/usr' become 13. The size
    // test stops a lone quote from matching as both ends, which would make size() - 2 wrap around.
    if (w.size() >= 2 && w.front() == '\'' && w.back() == '\'') w = w.substr(1, w.size() - 2);
    options->append(Value(w));
  }
  return options;
}

Value parse_version(string_view output, const dyn::Kwargs&) {
  Ref<Dict> result = Dict::make();
  dyn::re::MatchView m;
  bool configured_with = false;
  LineReader lines(output);
  for (string_view line; lines.next(line);) {
    // An empty result doubles as the "no banner yet" state, so everything before the banner is
    // skipped and a second banner is never read.
    if (result->empty()) {
      if (!banner_pattern().match(line, m)) continue;
      result->set(Value("product"), Value(m[1]));
      result->set(Value("version"), Value(m[2]));
      result->set(Value("hostname"), Value(m[3]));
      result->set(Value("os"), Value(m[4]));
      if (m.has(5)) result->set(Value("os_release"), Value(m[5]));
    } else if (starts_with(line, "Copyright ")) {
      result->set(Value("copyright"), Value(trim(line)));
    } else if (line == "configured with:") {
      // The flag carries over blank lines to the line that holds the options.
      configured_with = true;
    } else if (configured_with && !trim(line).empty()) {
      result->set(Value("configured_with"), Value(read_options(line)));
      // Clearing the flag limits the options to one line; otherwise each later non-blank line
      // reaching this branch would replace the list.
      configured_with = false;
    }
  }
  return Value(result);
}

Value version_schema() {
  using namespace zavik::extractor::util;
  // The four required keys are set together from the banner, so a result has all of them or is
  // empty.
  return schema_dict({{"product", type_str()},
                      {"version", type_str()},
                      {"hostname", type_str()},
                      {"os", type_str()},
                      {Optional("os_release"), type_str()},
                      {Optional("copyright"), type_str()},
                      {Optional("configured_with"), ListOf(type_str())}});
}

}  // namespace

std::vector<ParserDef> show_version_parsers() {
  return {ParserDef{"frr",
                    "zavik.libs.parser.frr.show_version",
                    "ShowVersion",
                    {"show version"},
                    version_schema,
                    parse_version}};
}

}  // namespace zavik::libs::parser::frr
