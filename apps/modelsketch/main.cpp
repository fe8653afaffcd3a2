// modelsketch: writes the feature-model schema file, ops_schema.py, from the feature-model pages of
// the documentation wiki saved as HTML files.
//
// Each code block of a page (an element of class "syntaxhighlighter-pre") that assigns an
// attribute of the feature object ("self.info = {...}") is rewritten by ten fixed text
// substitutions into an entry of the class attribute `ops_schema`, with every variable key and
// every leaf value replaced by Any(). The rewriting is purely textual: it keeps the blocks' layout
// and adds a fixed indentation.
#include <dirent.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dyn/errors.hpp"
#include "dyn/files.hpp"
#include "dyn/re.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "html.hpp"
#include "tolvar/cli/core.hpp"
#include "tolvar/cmdline/argparse.hpp"

namespace {

using dyn::re::Pattern;

// Written into the current working directory, not into the page folder. The content is source
// text of the dynamic language in which the feature libraries' schema tables are read.
constexpr const char* kDestFile = "ops_schema.py";
constexpr const char* kProg = "modelsketch";
constexpr const char* kDescription =
    "Writes the feature-model schema file ops_schema.py into the current working directory. Save "
    "each feature-model page of the wiki as an HTML file into one folder, each file named as its "
    "feature (Bgp.htm), then run: modelsketch --html_path htmls";
// Directory entries that are never read as pages (an exact, case-sensitive match).
constexpr std::string_view kIgnore[] = {"AAA.htm", "Template.htm"};

constexpr std::string_view kHeader = "from zavik.extractor.util.schemaengine import Any\n\n";
constexpr std::string_view kClassOpening = "class Ops_structure:\n\n    ops_schema = {\n    ";
constexpr std::string_view kFeatureClosing = "        },\n\n    ";
constexpr std::string_view kEnd = "\n    }";
constexpr std::string_view kBlockClass = "syntaxhighlighter-pre";

// The substitutions, applied in this order, each to the whole text the one before left; every
// match is replaced by the replacement as it stands.
struct Rewrite {
  const char* pattern;
  const char* replacement;
};
constexpr Rewrite kRewrites[] = {
    {R"(\t)", "    "},                                // pattern_tab
    {R"( *\#[\S ]+)", ""},                            // pattern_comment
    {R"(\[[\S ]+\]: {)", "Any(): {"},                 // pattern_corner1
    {R"(((?!\')\S)((?!\')[\S ])+: *{)", "Any(): {"},  // patter_key
    {R"(\= *\n *{)", "= {"},                          // pattern_corner2
    {R"((\} *(?!\,)))", "},"},                        // pattern_corner3
    {R"(\n)", "\n            "},                      // pattern_newline
    {R"( *self\.)", "            '"},                 // pattern_self
    {R"( *=)", "':"},                                 // pattern_colon
    {R"((\: *(?!\{)\S+\,{0,1}))", ": Any(),"},        // pattern_any
};

class Rewriter {
 public:
  Rewriter() {
    for (const Rewrite& r : kRewrites) patterns_.push_back(dyn::re::compile(r.pattern));
  }

  std::string rewritten(std::string text) const {
    for (std::size_t i = 0; i < patterns_.size(); ++i) {
      std::string_view replacement = kRewrites[i].replacement;
      text = patterns_[i]->sub([replacement](const dyn::re::MatchView&) { return std::string(replacement); },
                               text);
    }
    return text;
  }

 private:
  std::vector<dyn::Ref<Pattern>> patterns_;
};

// The entry names of a folder in the order the system lists them, hidden ones included.
std::vector<std::string> list_entries(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) dyn::raise_os_error(errno, folder);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) dyn::raise_os_error(errno, folder);
  return names;
}

bool ignored(std::string_view name) {
  for (std::string_view ignore : kIgnore)
    if (name == ignore) return true;
  return false;
}

// Where `text` stops being UTF-8, or npos.
std::size_t first_invalid_byte(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    if (dyn::unicode::decode_next(text, pos) == U'\uFFFD' && pos - start == 1) return start;
  }
  return std::string::npos;
}

// The feature name is written between single quotes without escaping, into a file that is later
// loaded as code: a name that could end the quotes early, or that cannot be written as text, is
// refused rather than written.
void check_name(const std::string& name) {
  bool refused = first_invalid_byte(name) != std::string::npos;
  for (std::size_t pos = 0; pos < name.size() && !refused;) {
    char32_t c = dyn::unicode::decode_next(name, pos);
    refused = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '\'' || c == '\\';
  }
  if (refused)
    throw dyn::ValueError("page file name " + dyn::repr_text(name) +
                          " holds a quote, a backslash, a control character or bytes that are not "
                          "UTF-8; the schema file cannot take it as a feature name");
}

// The page as text: UTF-8, each line end (CR LF or a lone CR) read as LF.
std::string read_page(const std::string& path) {
  std::string raw = dyn::read_file(path);
  if (std::size_t at = first_invalid_byte(raw); at != std::string::npos) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(raw[at]));
    throw dyn::UnicodeError("'utf-8' codec can't decode byte " + std::string(byte) + " in position " +
                            std::to_string(at) + " of " + dyn::repr_text(path));
  }
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\r') {
      text += raw[i];
    } else {
      text += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    }
  }
  return text;
}

// The entry name up to its first ".", lower-cased.
std::string feature_name(std::string_view entry) {
  return dyn::unicode::lower(entry.substr(0, entry.find('.')));
}

// Whether a block assigns an attribute: "self" after any leading white space.
bool is_kept(std::string_view block) {
  std::size_t pos = 0;
  while (pos < block.size()) {
    std::size_t start = pos;
    if (!dyn::unicode::is_space(dyn::unicode::decode_next(block, pos))) {
      pos = start;
      break;
    }
  }
  return block.substr(pos).starts_with("self");
}

std::string schema_text(const std::string& folder) {
  Rewriter rewriter;
  std::string out;
  out += kHeader;
  out += kClassOpening;
  for (const std::string& name : list_entries(folder)) {
    if (ignored(name)) continue;
    check_name(name);
    std::string page = read_page((std::filesystem::path(folder) / name).string());
    out += "    '" + feature_name(name) + "': {\n";
    for (std::string& block : modelsketch::texts_of_class(page, kBlockClass))
      if (is_kept(block)) out += rewriter.rewritten(std::move(block)) + "\n";
    out += kFeatureClosing;
  }
  // The text ends with the class opening or a feature closing, each holding more than white
  // space: stripping the whole text touches only that last piece.
  out.erase(out.find_last_not_of(" \t\n\r\f\v") + 1);
  out += kEnd;
  return out;
}

int run(const std::vector<std::string>& args) {
  tolvar::cli::ArgumentParser parser(kProg, {}, kDescription);
  parser.add_argument({"--html_path"}, {.required = true, .help = "path to the folder of html files"});
  dyn::Value folder = parser.parse_args(args)->get("html_path");
  // Every page is read and rewritten before the file is touched; it is then replaced whole.
  dyn::write_file_atomically(kDestFile, schema_text(dyn::str(folder)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  } catch (const dyn::SystemExit& e) {
    return tolvar::cli::exit_status(e);
  } catch (...) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", kProg, dyn::current_error()->kind_and_text().c_str());
    return 1;
  }
}
