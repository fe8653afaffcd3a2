// Traffic profile tables saved and read back, per branch when asked, and the traffic stream data
// file with its copy in the run directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"
#include "dyn/yaml.hpp"
#include "zavik/harness/exceptions.hpp"
#include "zavik/profile/profile.hpp"
#include "zavik/profile/profile_support.hpp"
#include "zavik/utils/texttable.hpp"

namespace {

using dyn::Value;
using namespace zavik::utils::profile;
using profile_test::read;
using zavik::utils::TextTable;
namespace fs = std::filesystem;

// Saves a two-row traffic table with pickle_traffic, reads it back with unpickle_traffic and
// compares the rows by their printed form. Files go to a scratch directory whose run folder is
// also the current one, so relative names and the file listing both refer to it. A directory given
// for reading is resolved through BRANCH, a process-wide variable that each branch test therefore
// changes only through a scoped object. Stream data takes a separate route through
// unpickle_stream_data, where the tests look at the parsed value and at whether a copy was
// written.
const std::vector<std::string> kColumns{
    "Source/Dest Port Pair", "Traffic Item",  "Tx Frames", "Rx Frames",       "Frames Delta",
    "Tx Frame Rate",         "Rx Frame Rate", "Loss %",    "Outage (seconds)"};

// Sets or unsets BRANCH for the life of the object.
class BranchVariable {
 public:
  // The old value is copied before anything changes, because the pointer from getenv may no longer
  // be valid after setenv or unsetenv.
  explicit BranchVariable(std::optional<std::string> value) {
    if (const char* old = std::getenv("BRANCH")) old_ = old;
    if (value)
      ::setenv("BRANCH", value->c_str(), 1);
    else
      ::unsetenv("BRANCH");
  }
  // A variable that was unset is unset again rather than left as an empty string, which is why
  // old_ is optional.
  ~BranchVariable() {
    if (old_)
      ::setenv("BRANCH", old_->c_str(), 1);
    else
      ::unsetenv("BRANCH");
  }

 private:
  std::optional<std::string> old_;
};

// Every cell is text, since reading gives text back and the rows could not compare equal
// otherwise. The second row has an empty item name and a loss of 10 in 1000 frames, written as
// 1.000.
Value traffic_table() {
  auto t = std::make_shared<TextTable>();
  t->set_field_names(kColumns);
  t->add_row({Value("1/1 - 1/2"), Value("stream A"), Value("1000"), Value("1000"), Value("0"), Value("100"),
              Value("100"), Value("0.000"), Value("0.0")});
  t->add_row({Value("1/2 - 1/1"), Value(""), Value("1000"), Value("990"), Value("10"), Value("100"),
              Value("99"), Value("1.000"), Value("0.1")});
  return Value(t);
}

// The printed form keeps the quotes, so a cell '0' read back as a number would show as a
// difference.
std::string rows_of(const Value& table) {
  return dyn::repr(dyn::getattr(table, "rows"));
}

class TrafficFiles : public profile_test::ScratchDir {
 protected:
  // What reading `file` raises.
  static std::string read_error(const std::string& file) {
    // Only ZavikTgnError is turned into text; another exception leaves the function and fails the
    // test.
    try {
      unpickle_traffic(Value(file));
    } catch (const zavik::harness::ZavikTgnError& e) {
      return e.text();
    }
    return "no error";
  }
};

TEST_F(TrafficFiles, SavedTablesReadBackAsTextCellsLeftAligned) {
  Value table = traffic_table();
  Value path = pickle_traffic(table);
  EXPECT_EQ(path, Value("traffic_profile"));
  EXPECT_EQ(read(dir_ / "run" / "traffic_profile"), dyn::str(table));
  // Counted before the read below, so the one record belongs to the save.
  EXPECT_EQ(logged().size(), 1u);
  Value back = unpickle_traffic(path);
  EXPECT_EQ(rows_of(back), rows_of(table));
  // The literal pins the cells themselves, which the comparison of two tables alone would not do
  // if both were wrong alike.
  EXPECT_EQ(rows_of(back),
            "[['1/1 - 1/2', 'stream A', '1000', '1000', '0', '100', '100', '0.000', '0.0'], "
            "['1/2 - 1/1', '', '1000', '990', '10', '100', '99', '1.000', '0.1']]");
  EXPECT_EQ(dyn::repr(dyn::getattr(back, "field_names")), dyn::repr(dyn::getattr(table, "field_names")));
  for (char align : back.as<TextTable>()->align()) EXPECT_EQ(align, 'l');
  // A second save replaces the file.
  back.as<TextTable>()->add_row({Value("x"), Value("y"), Value("1"), Value("1"), Value("0"), Value("1"),
                                 Value("1"), Value("0.000"), Value("0.0")});
  // An empty location and an empty name lead to the same file as leaving both out. The whole file
  // is compared with the table of three rows, so nothing of the first save may remain.
  pickle_traffic(back, Value(""), Value(""));
  EXPECT_EQ(read(dir_ / "run" / "traffic_profile"), dyn::str(back));
}

TEST_F(TrafficFiles, NamesAndWhatIsNoTable) {
  fs::create_directories(dir_ / "logs");
  Value path =
      pickle_traffic(traffic_table(), Value((dir_ / "logs").string()), Value("golden_traffic_profile"));
  EXPECT_EQ(path, Value((dir_ / "logs" / "golden_traffic_profile").string()));
  // The save above has logged; clearing its record lets the last check speak only of the rejected
  // values.
  logs_.handler().clear();
  // None, a list and a plain string each give None back instead of raising, and leave neither a
  // file nor a log record.
  for (const Value& not_a_table : {Value(), dyn::list({Value("a")}), Value("table")})
    EXPECT_TRUE(pickle_traffic(not_a_table).is_none());
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(logged().empty());
}

// Where a profile is saved: the name under the location, an absolute name wherever it says, an
// empty location is the run directory (here the current one).
TEST_F(TrafficFiles, SavedPathsJoinLocationAndName) {
  fs::create_directories(dir_ / "logs" / "sub");
  std::string logs = (dir_ / "logs").string(), elsewhere = (dir_ / "elsewhere").string();
  fs::create_directories(elsewhere);
  struct Case {
    std::string location, name, path;
  };
  // A trailing slash on the location is not doubled, and with an empty location the returned path
  // stays relative, "p5" and not the full path.
  const Case cases[] = {
      {logs, "p1", logs + "/p1"},
      {logs + "/", "p2", logs + "/p2"},
      {logs, "sub/p3", logs + "/sub/p3"},
      {logs, elsewhere + "/p4", elsewhere + "/p4"},
      {"", "p5", "p5"},
      {"", elsewhere + "/p6", elsewhere + "/p6"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pickle_traffic(traffic_table(), Value(c.location), Value(c.name)), Value(c.path)) << c.name;
    // For "p5" this looks in the current directory, so it also shows that the relative path leads
    // to the saved file.
    EXPECT_TRUE(fs::is_regular_file(c.path)) << c.path;
  }
}

// BRANCH names a folder under the golden directory, or, absolute, a folder of its own.
TEST_F(TrafficFiles, GoldenBranchesJoinUnderTheDirectory) {
  fs::create_directories(dir_ / "golden" / "b1");
  fs::create_directories(dir_ / "other");
  // Nothing is saved under golden, so the rows read below can only come from this folder.
  pickle_traffic(traffic_table(), Value((dir_ / "other").string()), Value("golden_traffic_profile"));
  BranchVariable absolute((dir_ / "other").string());
  EXPECT_EQ(rows_of(unpickle_traffic(Value((dir_ / "golden").string()))), rows_of(traffic_table()));
}

TEST_F(TrafficFiles, GoldenProfilesPerBranch) {
  fs::create_directories(dir_ / "golden" / "b1");
  pickle_traffic(traffic_table(), Value((dir_ / "golden" / "b1").string()), Value("golden_traffic_profile"));
  std::string golden_dir = (dir_ / "golden").string();
  std::string file = (dir_ / "golden" / "b1" / "golden_traffic_profile").string();
  {
    // Unsets BRANCH even where the environment of the test run defines it.
    BranchVariable unset(std::nullopt);
    EXPECT_EQ(read_error(golden_dir),
              "Golden traffic profile is a directory, branch information not provided");
    // A path that does not exist is treated like a directory and gives the same message.
    EXPECT_EQ(read_error(golden_dir + "/nothing"),
              "Golden traffic profile is a directory, branch information not provided");
    // The path of the file itself is read directly and needs no branch.
    EXPECT_EQ(rows_of(unpickle_traffic(Value(file))), rows_of(traffic_table()));
  }
  {
    BranchVariable b1("b1");
    EXPECT_EQ(rows_of(unpickle_traffic(Value(golden_dir))), rows_of(traffic_table()));
    EXPECT_EQ(rows_of(unpickle_traffic(Value(file))), rows_of(traffic_table()));
  }
  // No b2 folder exists, so the branch is known but its file is missing, which has a message of
  // its own.
  BranchVariable b2("b2");
  EXPECT_EQ(read_error(golden_dir), "Golden traffic profile file not found");
}

TEST_F(TrafficFiles, LinesSkippedAndRead) {
  // A header without the outage column is read as a row; border-like and outage lines are not.
  std::ofstream(dir_ / "run" / "hand") << "+--------+\n"
                                          "| a | b | c | d | e | f | g | h | i |\n"
                                          "| 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | Outage (seconds) |\n"
                                          "|  x  |  -------- | 3 | 4 | 5 | 6 | 7 | 8 | 9 |\r\n"
                                          "\t| 1 |    | 3 | 4 | 5 | 6 | 7 | 0.000 | 9 |  ";
  // Two of five lines become rows. The last one counts despite its leading tab, trailing blanks
  // and missing newline, and its blank second cell is kept as ''.
  EXPECT_EQ(
      rows_of(unpickle_traffic(Value("hand"))),
      "[['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'], ['1', '', '3', '4', '5', '6', '7', '0.000', '9']]");
  // Two cells cannot fill the nine columns, and the row is refused rather than padded.
  std::ofstream(dir_ / "run" / "short") << "| a | b |\n";
  EXPECT_THROW(unpickle_traffic(Value("short")), dyn::ValueError);
}

TEST_F(TrafficFiles, StreamDataWithItsCopy) {
  std::ofstream(dir_ / "streams.yaml")
      << "# tolerances per stream\ntraffic_streams:\n  stream A: {max_outage: 120, "
         "loss_tolerance: 15}\n  stream B: {max_outage: 2.5}\n";
  std::string file = (dir_ / "streams.yaml").string();
  Value data = unpickle_stream_data(Value(file));
  EXPECT_EQ(dyn::repr(data),
            "{'traffic_streams': {'stream A': {'max_outage': 120, 'loss_tolerance': 15}, 'stream B': "
            "{'max_outage': "
            "2.5}}}");
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(logged().size(), 1u);
  // A copy needs both the flag and a name; either one alone writes nothing.
  unpickle_stream_data(Value(file), true);
  unpickle_stream_data(Value(file), false, Value("initialize_traffic_stream_data"));
  EXPECT_TRUE(files().empty());

  // The file is there beforehand to show that a copy replaces it.
  std::ofstream(dir_ / "run" / "initialize_traffic_stream_data.yaml") << "old copy";
  unpickle_stream_data(Value(file), true, Value("initialize_traffic_stream_data"));
  unpickle_stream_data(Value(file), true, Value("twice.yaml"));
  // The suffix is added even to a name that already ends in it, hence "twice.yaml.yaml".
  EXPECT_EQ(files(), (std::set<std::string>{"initialize_traffic_stream_data.yaml", "twice.yaml.yaml"}));
  std::string copy = read(dir_ / "run" / "initialize_traffic_stream_data.yaml");
  // The source starts with a comment line. Its absence shows that the copy is written from the
  // parsed data, not byte for byte.
  EXPECT_EQ(copy.find("#"), std::string::npos);
  EXPECT_TRUE(dyn::yaml::safe_load(copy) == data) << copy;
}

TEST_F(TrafficFiles, StreamDataFilesThatCannotBeRead) {
  // A missing file and a directory give the same error.
  for (const std::string& path : {(dir_ / "missing.yaml").string(), dir_.string()}) {
    try {
      unpickle_stream_data(Value(path));
      // This records a failure without throwing, so the handler below cannot swallow it.
      ADD_FAILURE() << "no error";
    } catch (const zavik::harness::ZavikTgnError& e) {
      EXPECT_EQ(e.text(), "Traffic stream data file not found");
    }
  }
  EXPECT_TRUE(logged().empty());
  std::ofstream(dir_ / "empty.yaml") << "";
  // An empty file is no error: it parses to None.
  EXPECT_TRUE(unpickle_stream_data(Value((dir_ / "empty.yaml").string())).is_none());
  std::ofstream(dir_ / "object.yaml") << "a: !!python/object:os.system {}\n";
  // The tag asks for a Python object, which the loader refuses. A copy was requested too, and the
  // empty listing below shows that loading fails before one is written.
  EXPECT_THROW(unpickle_stream_data(Value((dir_ / "object.yaml").string()), true, Value("x")),
               dyn::Exception);
  EXPECT_TRUE(files().empty());
}

}  // namespace
