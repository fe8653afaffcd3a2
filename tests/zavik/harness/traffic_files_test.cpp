// The traffic files reached by name through the module catalog, against a stand-in module with
// the profiling utilities' functions and table: profiles go out as tables and come back as rows
// of texts, a missing profile writes nothing, the stream data reader gets its copy request.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "peers/process.hpp"
#include "zavik/harness/setupsteps_traffic.hpp"

namespace {

using dyn::Value;
using zavik::harness::StreamsTable;
namespace fs = std::filesystem;
namespace traffic = zavik::harness::traffic;

// A table as the stand-in module makes it: its columns and rows as attributes, `add_row` adding
// to the rows.
Value make_table(Value field_names, Value rows) {
  Value t(std::make_shared<dyn::Instance>());
  dyn::setattr(t, "field_names", field_names);
  dyn::setattr(t, "rows", rows);
  dyn::setattr(t, "add_row", Value(dyn::Function::raw("add_row", [rows](dyn::Args& a, dyn::Kwargs&) {
                 rows.as<dyn::List>()->items.push_back(a.at(0));
                 return Value();
               })));
  return t;
}

class TrafficFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = peers::make_temp_dir("traffic-files-");
    dyn::register_module({"traffic_test_files", false, [this](dyn::Module& m) { fill(m); }});
  }
  void TearDown() override {
    dyn::forget_modules("traffic_test_files");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The stand-in profiling module: a saved table is kept in memory under its file's path.
  void fill(dyn::Module& m) {
    m.set("Table", Value(dyn::Function::raw("Table", [](dyn::Args&, dyn::Kwargs&) {
            return make_table(Value(), Value(dyn::List::make()));
          })));
    m.set("pickle_traffic", Value(dyn::Function::raw("pickle_traffic", [this](dyn::Args& a, dyn::Kwargs& k) {
            if (a.at(0).is_none()) return Value();
            std::string path = (dir_ / dyn::str(k.get("tgn_profile_name"))).string();
            saved_[path] = a.at(0);
            return Value(path);
          })));
    m.set("unpickle_traffic",
          Value(dyn::Function::raw("unpickle_traffic", [this](dyn::Args& a, dyn::Kwargs&) {
            Value saved = saved_.at(dyn::str(a.at(0)));
            return make_table(dyn::getattr(saved, "field_names"), dyn::getattr(saved, "rows"));
          })));
    m.set("unpickle_stream_data",
          Value(dyn::Function::raw("unpickle_stream_data", [](dyn::Args& a, dyn::Kwargs& k) {
            return dyn::dict({{"file", a.at(0)}, {"copy", k.get("copy")}, {"copy_file", k.get("copy_file")}});
          })));
  }

  fs::path dir_;
  std::map<std::string, Value> saved_;
};

TEST_F(TrafficFilesTest, ProfilesAndStreamDataThroughTheModule) {
  traffic::TrafficFiles files =
      traffic::module_traffic_files("traffic_test_files", "traffic_test_files.Table");
  StreamsTable profile{{"Traffic Item", "Loss %"}, {{"s1", "0.000"}, {"s2", "1.500"}}};
  std::optional<std::string> path = files.pickle_traffic(profile, "golden_traffic_profile_T1");
  ASSERT_EQ(path, (dir_ / "golden_traffic_profile_T1").string());
  StreamsTable back = files.unpickle_traffic(*path);
  EXPECT_EQ(back.columns, profile.columns);
  EXPECT_EQ(back.rows, profile.rows);
  EXPECT_EQ(files.pickle_traffic(std::nullopt, "x"), std::nullopt);
  EXPECT_EQ(dyn::repr(files.unpickle_stream_data("/d/streams.yaml", true, "initialize_traffic_stream_data")),
            "{'file': '/d/streams.yaml', 'copy': True, 'copy_file': 'initialize_traffic_stream_data'}");

  // Nothing is looked up before it is used.
  traffic::TrafficFiles missing =
      traffic::module_traffic_files("traffic_test_nowhere", "traffic_test_nowhere.T");
  EXPECT_THROW(missing.unpickle_traffic("x"), dyn::ModuleNotFoundError);
}

}  // namespace
