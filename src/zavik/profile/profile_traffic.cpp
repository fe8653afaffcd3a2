// Traffic profile tables and the traffic stream data file.
#include <cstdlib>
#include <filesystem>

#include "dyn/containers.hpp"
#include "dyn/files.hpp"
#include "dyn/logging.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "dyn/yaml.hpp"
#include "tolvar/banner.hpp"
#include "zavik/harness/exceptions.hpp"
#include "zavik/profile/profile.hpp"
#include "zavik/profile/profile_internal.hpp"
#include "zavik/utils/texttable.hpp"

namespace zavik::utils::profile {

using dyn::Value;

namespace {

using detail::is_regular_file;
using detail::log;

// Saves a traffic table as text, reads such text back into a TextTable, and loads the YAML file of
// stream data. On reading, the header line is dropped and the column names come from this list;
// cells are matched to columns by position, so the order here must agree with the saved table.
// Both readers raise ZavikTgnError for a missing file, while pickle_traffic answers None for
// anything but a TextTable.
const std::vector<std::string>& traffic_columns() {
  static const std::vector<std::string> columns{
      "Source/Dest Port Pair", "Traffic Item",  "Tx Frames", "Rx Frames",       "Frames Delta",
      "Tx Frame Rate",         "Rx Frame Rate", "Loss %",    "Outage (seconds)"};
  return columns;
}

// A row line's cells: the non-empty pieces between "|", each without the blanks around it.
std::vector<Value> cells_of(const std::string& line) {
  std::vector<Value> cells;
  // Stripping first matters: blanks after the last "|" would otherwise count as one more cell.
  std::string stripped = dyn::unicode::strip(line);
  // Emptiness is tested before the blanks are removed, so a blank cell keeps its column: "| p1 |
  // | 10 |" gives "p1", "" and "10". Only the empty pieces outside the outer bars are dropped
  // here.
  for (std::string_view piece : dyn::unicode::split(stripped, '|'))
    if (!piece.empty()) cells.emplace_back(dyn::unicode::strip(piece));
  return cells;
}

}  // namespace

Value pickle_traffic(const Value& tgn_profile, const Value& location, const Value& tgn_profile_name) {
  if (!dyn::isinstance(tgn_profile, TextTable::class_object())) return Value();
  log().info("%s", {Value(tolvar::banner("Save traffic profile to Zavik Logs"))});
  // Outside a run run_directory gives an empty text, and the path is then the bare name, relative
  // to the working directory.
  std::string directory = dyn::truthy(location) ? dyn::str(location) : run_directory();
  std::string name = dyn::truthy(tgn_profile_name) ? dyn::str(tgn_profile_name) : "traffic_profile";
  std::string path = (std::filesystem::path(directory) / name).string();
  dyn::write_file_atomically(path, dyn::str(tgn_profile));
  return Value(path);
}

Value unpickle_traffic(const Value& file) {
  std::string path = dyn::str(file);
  // Whatever is not a regular file is taken as a directory holding one profile per branch:
  // "golden" with BRANCH set to "main" leads to "golden/main/golden_traffic_profile".
  if (!is_regular_file(path)) {
    const char* branch = std::getenv("BRANCH");
    if (!branch)
      throw harness::ZavikTgnError("Golden traffic profile is a directory, branch information not provided");
    path = (std::filesystem::path(path) / (std::string(branch) + "/golden_traffic_profile")).string();
  }
  if (!is_regular_file(path)) throw harness::ZavikTgnError("Golden traffic profile file not found");
  auto table = std::make_shared<TextTable>();
  table->set_field_names(traffic_columns());
  for (const std::string& line : dyn::unicode::splitlines(dyn::read_file(path))) {
    // Skips the rule lines and the header. A data row must therefore contain neither eight dashes
    // in a row nor the last column's title.
    if (line.find("--------") != std::string::npos || line.find("Outage (seconds)") != std::string::npos)
      continue;
    table->add_row(cells_of(line));
  }
  table->set_align("l");
  return Value(table);
}

Value unpickle_stream_data(const Value& file, bool copy, const Value& copy_file) {
  std::string path = dyn::str(file);
  if (!is_regular_file(path)) throw harness::ZavikTgnError("Traffic stream data file not found");
  log().info("%s", {Value(tolvar::banner("Reading traffic streams data file"))});
  Value data = dyn::yaml::safe_load(dyn::read_file(path));
  if (copy && dyn::truthy(copy_file)) {
    // The extension is always added, so copy_file is given without it: "streams" becomes
    // "streams.yaml". The copy is dumped from the parsed data and does not keep the source's
    // comments or layout.
    std::string target = (std::filesystem::path(run_directory()) / dyn::str(copy_file)).string() + ".yaml";
    dyn::write_file_atomically(target, dyn::yaml::safe_dump(data));
  }
  return data;
}

}  // namespace zavik::utils::profile
