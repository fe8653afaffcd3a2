// The column-table parser of the front end: the device or the given output, the index field, the
// text it stores, and when it runs the command.
#include <gtest/gtest.h>

#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "error_text.hpp"
#include "zavik/modules.hpp"
#include "zavik/tablescan/_tablescan.hpp"
#include "zavik/tablescan/fakes.hpp"
#include "zavik/tablescan/fixtures.hpp"

using namespace dyn;
using namespace zavik::tablescan;
using namespace tablescan_test;

namespace {

class TablescanTabular : public ::testing::Test {
 protected:
  // The import can find the module once it is registered, so the order matters. SetUp runs before
  // each test, and both calls are therefore repeated within one process.
  void SetUp() override {
    zavik::register_modules();
    import_module("zavik.tablescan");
  }
  static Value df_headings() {
    return list({"Filesystem", "1024-blocks", "Used", "Available", "Capacity", "Mounted on"});
  }
  // The common starting point, from which tests change single fields. Device and output may each
  // be none, but not both, as the construction errors below show.
  static oper_fill_tabular::Options df(Value device, Value output = Value()) {
    oper_fill_tabular::Options o;
    o.device = std::move(device);
    o.show_command = Value("df -P");
    o.header_fields = df_headings();
    o.right_justified = Value(true);
    o.index = Value(5);
    o.device_output = std::move(output);
    return o;
  }
  // A device that answers from canned outputs and lists the commands it ran in its "commands"
  // attribute. The stored texts and the command cache are shared by all tests and keyed by device
  // name, so tests that count commands or look into the cache use a name of their own.
  static Value host(const char* name) {
    return fake_device(name, Value("linux"), true,
                       dict({{"df -P", read_data("parsers/linux/df_p.txt")},
                             {"uname -a", read_data("parsers/linux/uname_a.txt")}}));
  }
  static std::string keys(const Ref<oper_fill_tabular>& t) {
    return repr(Value(List::make(t->entries().as<Dict>()->keys())));
  }
};

TEST_F(TablescanTabular, DfFromAHostKeyedByMountPoint) {
  Value h1 = host("H-df");
  auto t = oper_fill_tabular::make(df(h1));
  EXPECT_EQ(keys(t), "['/dev', '/dev/shm', '/', '/sys/fs/cgroup']");
  EXPECT_EQ(getitem(getitem(t->entries(), Value("/")), Value("Capacity")), Value("59%"));
  // A single int is kept as a list of one, so later code deals with one form of index.
  EXPECT_EQ(repr(Value(t->index())), "[5]");
  EXPECT_EQ(t->device_os, Value("linux"));
  EXPECT_EQ(repr(getattr(h1, "commands")), "['df -P']");
  EXPECT_EQ(str(t->self()), "oper_fill_tabular of 4 entries");
  // The engine's copy is normalised; the cache keeps what the device returned.
  std::string raw = read_data("parsers/linux/df_p.txt");
  EXPECT_EQ(core::text_to_parse().getitem(Value("H-df")), Value(raw + "\n"));
  EXPECT_EQ(*CmdCache::cached(Value("H-df"), "df -P"), Value(raw));
}

TEST_F(TablescanTabular, WhenTheCommandRuns) {
  Value h1 = host("H-runs");
  oper_fill_tabular::make(df(h1));
  // The same device and command again: with the default options the kept output is not used, so
  // the command runs a second time.
  oper_fill_tabular::make(df(h1));
  EXPECT_EQ(len(getattr(h1, "commands")), 2u) << "refresh is on by default";
  auto cached = df(h1);
  cached.refresh_cache = Value(false);
  // Even with is_run_command set, kept output wins once refresh_cache is off, so the count below
  // stays at 2.
  cached.is_run_command = Value(true);
  auto t = oper_fill_tabular::make(cached);
  EXPECT_EQ(len(getattr(h1, "commands")), 2u) << "the output kept for this device and command is parsed";
  EXPECT_EQ(len(t->entries()), 4u);

  // Nothing kept for this command: one warning, then the command runs, even though another
  // command's output is kept for the device.
  Value h2 = host("H-warn");
  // This run fills the cache of H-warn with a different command, which shows that output is looked
  // up by device and command together. The word Linux from the output itself serves as the one
  // heading, so the index has to be 0 here; the rows are of no interest.
  auto uname = df(h2);
  uname.show_command = Value("uname -a");
  uname.header_fields = list({"Linux"});
  uname.right_justified = Value(false);
  uname.index = Value(0);
  oper_fill_tabular::make(uname);
  // Capturing starts after the uname run, so message 0 can come only from the table made below.
  logging::CaptureLogs logs("zavik.tablescan._tablescan");
  auto first = df(h2);
  first.refresh_cache = Value(false);
  EXPECT_EQ(keys(oper_fill_tabular::make(first)), "['/dev', '/dev/shm', '/', '/sys/fs/cgroup']");
  EXPECT_EQ(repr(Value(List::make({Value(logs.messages().at(0))}))),
            "['refresh_cache = False but no output found for H-warn => collect output']");
  EXPECT_EQ(repr(getattr(h2, "commands")), "['uname -a', 'df -P']");
}

TEST_F(TablescanTabular, GivenOutputIsParsedAndStoredButNeverCached) {
  // Holds both kinds of carriage return: before a newline, and alone in the middle of a line.
  std::string crlf =
      "Filesystem     1024-blocks     Used Available Capacity Mounted on\r\n"
      "/dev/vda         264212084 58851480  41485708      59% /\r\n"
      "odd\rline\n";
  // Every line below the header is a row: the odd one is keyed by its empty mount point.
  auto t = oper_fill_tabular::make(df(Value(), Value(crlf)));
  EXPECT_EQ(keys(t), "['/', '']");
  // Without a device the literal text "device_name" is the name. Tables made from output alone
  // thus share one slot in text_to_parse(), and the latest text is the one found there.
  EXPECT_EQ(t->device_name(), Value("device_name"));
  EXPECT_EQ(t->device_conn_alias, Value("any"));
  EXPECT_TRUE(t->device_os.is_none());
  // Each "\r\n" has become "\n", the lone "\r" inside the odd line has stayed, and one newline has
  // been added, so the text now ends in two.
  EXPECT_EQ(core::text_to_parse().getitem(Value("device_name")),
            Value("Filesystem     1024-blocks     Used Available Capacity Mounted on\n"
                  "/dev/vda         264212084 58851480  41485708      59% /\nodd\rline\n\n"));
  EXPECT_FALSE(CmdCache::cache().contains(Value("device_name")));

  // A device and output: the OS is the device's, the output is stored under its name, no command runs.
  Value h1 = host("H-given");
  auto both = oper_fill_tabular::make(df(h1, Value(crlf)));
  EXPECT_EQ(both->device_os, Value("linux"));
  EXPECT_EQ(repr(getattr(h1, "commands")), "[]");
  EXPECT_EQ(keys(both), "['/', '']");
}

TEST_F(TablescanTabular, IndexFieldAndConstructionErrors) {
  std::string output = read_data("parsers/linux/df_p.txt");
  Value positions = list({4, 5});
  auto two = df(Value(), Value(output));
  two.index = positions;
  auto t = oper_fill_tabular::make(two);
  // A list is kept as the very object the caller passed, not copied, so a later change by the
  // caller would show in the table.
  EXPECT_TRUE(t->index().is(positions));
  // Three mount points share the capacity 0%; the second position, 5, keeps their rows apart.
  EXPECT_EQ(repr(Value(List::make(getitem(t->entries(), Value("0%")).as<Dict>()->keys()))),
            "['/dev', '/dev/shm', '/sys/fs/cgroup']");
  auto truth = df(Value(), Value(output));
  // As in Python, a bool passes for an int. It is put into the list as it stands and not turned
  // into 1, hence [True].
  truth.index = Value(true);
  EXPECT_EQ(repr(Value(oper_fill_tabular::make(truth)->index())), "[True]");

  // The index is checked at construction: a tuple, an explicit none and a string of digits are all
  // refused. The message shows the value without quotes, so "5" reads like the number 5.
  struct Case {
    Value index;
    const char* error;
  } cases[] = {
      {tuple({0, 1}), "ValueError: (0, 1) is not an int or list of ints"},
      {Value(), "ValueError: None is not an int or list of ints"},
      {Value("5"), "ValueError: 5 is not an int or list of ints"},
  };
  for (const Case& c : cases) {
    auto o = df(Value(), Value(output));
    o.index = c.index;
    EXPECT_EQ(error_text([&] { oper_fill_tabular::make(o); }), c.error);
  }
  // An empty output counts as none given, and there is no device to ask. The message names the
  // table through its text form, which has 0 entries at this point.
  EXPECT_EQ(
      error_text([&] { oper_fill_tabular::make(df(Value(), Value(""))); }),
      "AttributeError: Neither 'device' nor 'device_output' (device output might be empty) has been passed "
      "when calling 'oper_fill_tabular of 0 entries'");
  // Here the device does answer, but with none in place of a text, so the error differs from the
  // one for an empty output.
  Value silent = fake_device("H-none", Value("linux"), true, dict({{"df -P", Value()}}));
  EXPECT_EQ(error_text([&] { oper_fill_tabular::make(df(silent)); }),
            "AttributeError: 'NoneType' object has no attribute 'replace'");
}

TEST_F(TablescanTabular, TheDynamicWorldMakesAndSubclassesIt) {
  Value cls = getattr(Value(import_module("zavik.tablescan")), "oper_fill_tabular");
  // Arguments go by keyword, as dynamic code would pass them. No show_command is needed because
  // the output is given, and the OS has to be named since there is no device to take it from.
  Value t = call(cls, {},
                 {{"device_output", read_data("parsers/linux/df_p.txt")},
                  {"device_os", "linux"},
                  {"header_fields", df_headings()},
                  {"right_justified", true},
                  {"index", list({5})}});
  EXPECT_EQ(repr(getitem(getitem(getattr(t, "entries"), Value("/dev")), Value("Used"))), "'0'");
  EXPECT_EQ(repr(getattr(t, "_device_conn_alias")), "'any'");

  // A subclass made at run time supplies the headings.
  Class* k = Class::make("DfTable", {cls.as<Class>()}, "tests",
                         {{"get_init_info", Value(Function::make("get_init_info", {{"self"}},
                                                                 [](Args&) { return df_headings(); }))}});
  // header_fields is left out, so the headings come from the get_init_info defined above. All four
  // rows show that the hook was used.
  Value sub =
      call(k->self(), {},
           {{"device_output", read_data("parsers/linux/df_p.txt")}, {"right_justified", true}, {"index", 5}});
  EXPECT_EQ(len(getattr(sub, "entries")), 4u);
}

}  // namespace
