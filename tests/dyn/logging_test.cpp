/*
 * Exercises logging from level names and the logger tree up to files, buffering and forks. The
 * usual path is to fetch a logger by name, attach a handler that keeps what it receives, log, and
 * compare the kept messages. Loggers and the global switches outlive a test, so tests pick names
 * of their own and put back handlers or switches that could disturb others, by hand or through the
 * CaptureLogs guard. Tests that fork check the child through its exit status or the file it leaves
 * behind, because a failed expectation inside the child would not reach the parent.
 */
#include "dyn/logging.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "dyn/containers.hpp"
#include "dyn/text.hpp"

using namespace dyn;
using namespace dyn::logging;

namespace {

// An argument that counts how often its representation is made, and can refuse to make one.
class Probe : public Object {
 public:
  explicit Probe(bool fail = false) : fail_(fail) {}
  int reprs = 0;
  void repr_into(std::string& out) override {
    // Counted before the throw, so a refused attempt counts too.
    ++reprs;
    if (fail_) throw RuntimeError("no repr today");
    out += "<probe>";
  }

 private:
  bool fail_;
};

// Reads through a stream of its own, so it sees only what a handler has already flushed to the
// file. A missing file gives an empty string, so an empty result does not prove that the file
// exists.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives a test a fresh directory, removed at the end.
class TempDir {
 public:
  // mkdtemp replaces the X's in place, which is why it is handed a writable string rather than a
  // literal.
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "logtest.XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  // A forked child has a copy of this object, but the children here leave by _exit or std::exit,
  // and neither destroys local objects. Only the parent therefore deletes the directory, after it
  // has read the files.
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::filesystem::path operator/(const char* name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A logger name not used before in this process (loggers live as long as the process).
std::string fresh(const std::string& base) {
  // One counter serves all bases, so a number is not used twice even when the bases differ.
  static int n = 0;
  return base + std::to_string(++n);
}

TEST(Levels, NamesAndChecks) {
  EXPECT_EQ(getLevelName(DEBUG), "DEBUG");
  EXPECT_EQ(getLevelName(CRITICAL), "CRITICAL");
  EXPECT_EQ(getLevelName(NOTSET), "NOTSET");
  EXPECT_EQ(getLevelName(15), "Level 15");

  // WARN and FATAL are other names for WARNING and CRITICAL, and an integer passes through even
  // when it has no name.
  EXPECT_EQ(checkLevel(Value("WARN")), WARNING);
  EXPECT_EQ(checkLevel(Value("FATAL")), CRITICAL);
  EXPECT_EQ(checkLevel(Value(25)), 25);
  try {
    // Names are matched with their case, so the lower-case form is unknown. ADD_FAILURE is reached
    // only when nothing was thrown.
    checkLevel(Value("debug"));
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.text(), "Unknown level: 'debug'");
  }
  try {
    checkLevel(Value(1.5));
    ADD_FAILURE();
  } catch (const TypeError& e) {
    EXPECT_EQ(e.text(), "Level not an integer or a valid string: 1.5");
  }
}

TEST(Hierarchy, ParentsAreTheNearestExistingAncestors) {
  const std::string h = fresh("hier");
  // The deepest logger is made first, so each later getLogger has to slip the new logger in
  // between existing ones: deep hangs from the root, then from mid, and stays there when top
  // arrives.
  auto deep = getLogger(h + ".a.b");
  EXPECT_EQ(deep->parent(), &root());
  auto mid = getLogger(h + ".a");
  EXPECT_EQ(deep->parent(), mid.get());
  EXPECT_EQ(mid->parent(), &root());
  auto top = getLogger(h);
  EXPECT_EQ(mid->parent(), top.get());
  EXPECT_EQ(deep->parent(), mid.get());  // already below a nearer ancestor: unchanged
  // A sibling whose name merely starts the same is no child.
  auto sibling = getLogger(h + ".ab");
  EXPECT_EQ(sibling->parent(), top.get());

  // The same name gives the same object, and both "" and "root" mean the root logger.
  EXPECT_EQ(getLogger(h + ".a").get(), mid.get());
  EXPECT_EQ(getLogger("").get(), &root());
  EXPECT_EQ(getLogger("root").get(), &root());
  // getChild joins the names with a dot, except at the root, whose children carry their bare name.
  EXPECT_EQ(mid->getChild("b").get(), deep.get());
  EXPECT_EQ(root().getChild(h).get(), top.get());
  // The level shown is the effective one: no level was set on deep, so WARNING comes from the
  // root.
  EXPECT_EQ(repr(Value(deep)), "<Logger " + h + ".a.b (WARNING)>");
  EXPECT_EQ(repr(Value(root().self())), "<RootLogger root (WARNING)>");
}

TEST(Hierarchy, EffectiveLevelComesFromTheFirstAncestorWithALevel) {
  const std::string e = fresh("eff");
  auto top = getLogger(e);
  auto mid = getLogger(e + ".m");
  auto leaf = getLogger(e + ".m.l");
  // None of the three has a level yet, so the search climbs all the way up.
  EXPECT_EQ(leaf->getEffectiveLevel(), WARNING);  // the root's
  top->setLevel(ERROR);
  EXPECT_EQ(leaf->getEffectiveLevel(), ERROR);
  mid->setLevel(DEBUG);
  EXPECT_EQ(leaf->getEffectiveLevel(), DEBUG);
  EXPECT_TRUE(leaf->isEnabledFor(DEBUG));
  // Levels are inherited downwards only: mid's DEBUG does not loosen top's ERROR.
  EXPECT_FALSE(top->isEnabledFor(WARNING));
  // Being disabled outweighs the level: the effective level is still DEBUG, yet even CRITICAL is
  // refused.
  leaf->setDisabled(true);
  EXPECT_FALSE(leaf->isEnabledFor(CRITICAL));
}

TEST(Propagation, RecordsClimbToTheFirstLoggerThatDoesNotPropagate) {
  auto top = getLogger("prop");
  auto mid = getLogger("prop.m");
  auto leaf = getLogger("prop.m.l");
  auto at_top = CaptureHandler::make();
  auto at_mid = CaptureHandler::make();
  auto mid_errors = CaptureHandler::make();
  mid_errors->setLevel(ERROR);
  top->addHandler(at_top);
  mid->addHandler(at_mid);
  mid->addHandler(mid_errors);
  mid->addHandler(at_mid);  // once only
  leaf->setLevel(INFO);
  top->setLevel(CRITICAL);  // the levels of ancestors are not consulted on the way up

  // Only the level of the logger that was called decides whether a record is made; after that each
  // handler applies its own. So "one 1" passes top despite its CRITICAL level, but mid_errors
  // takes only "two".
  leaf->info("one %d", {1});
  leaf->error("two");
  leaf->debug("dropped");
  EXPECT_EQ(at_mid->messages(), (std::vector<std::string>{"one 1", "two"}));
  EXPECT_EQ(mid_errors->messages(), (std::vector<std::string>{"two"}));
  EXPECT_EQ(at_top->messages(), (std::vector<std::string>{"one 1", "two"}));
  // The record keeps the name of the logger that was called, not of the one whose handler received
  // it.
  EXPECT_EQ(at_top->records()[0].name, "prop.m.l");
  EXPECT_EQ(at_top->records()[0].levelno, INFO);
  EXPECT_EQ(at_top->records()[1].levelname, "ERROR");

  // The flag stops the climb after mid's own handlers have run, so at_mid gets "three" and at_top
  // stays at two records.
  mid->setPropagate(false);
  leaf->warning("three");
  EXPECT_EQ(at_mid->messages().back(), "three");
  EXPECT_EQ(at_top->records().size(), 2u);

  // A disabled logger drops its own records but still passes on its children's.
  mid->setDisabled(true);
  mid->warning("from mid");
  leaf->warning("from leaf");
  EXPECT_EQ(at_mid->messages().back(), "from leaf");
  mid->setDisabled(false);

  mid->removeHandler(at_mid);
  mid->removeHandler(mid_errors);
  EXPECT_FALSE(mid->hasHandlers());  // no longer propagates to prop's handler
  mid->setPropagate(true);
  // leaf and mid have no handlers of their own now; the answer comes from top, reached again
  // through mid.
  EXPECT_TRUE(leaf->hasHandlers());
  top->removeHandler(at_top);
}

TEST(LastResort, WarningsWithNoHandlerAnywhereGoToStandardError) {
  auto log = getLogger("lastresort.x");
  // With the logger open down to DEBUG, the info line below can only be held back by the
  // last-resort handler's own level. The test also needs the root to have no handler, since the
  // search climbs that far.
  log->setLevel(DEBUG);
  testing::internal::CaptureStderr();
  log->info("not shown %s", {1});
  log->warning("shown %s", {Value("plainly")});
  log->error("also shown");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "shown plainly\nalso shown\n");

  // A handler anywhere on the way, even one that takes nothing, means the record was handled.
  auto picky = CaptureHandler::make();
  picky->setLevel(CRITICAL);
  getLogger("lastresort")->addHandler(picky);
  testing::internal::CaptureStderr();
  log->error("handled");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  getLogger("lastresort")->removeHandler(picky);

  // The last-resort handler is shared by the whole process, so it is saved and put back. With none
  // set, an unhandled record vanishes silently.
  auto saved = lastResort();
  setLastResort(nullptr);
  testing::internal::CaptureStderr();
  log->error("nowhere");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  setLastResort(saved);
}

TEST(Formatting, TemplatesAreFilledOnlyWhenARecordIsEmitted) {
  CaptureLogs capture("lazy", INFO);
  auto log = getLogger("lazy");
  auto probe = std::make_shared<Probe>();
  // DEBUG is below the guard's INFO, so the call returns without touching the argument and the
  // count stays 0.
  log->debug("value %r", {Value(probe)});
  EXPECT_EQ(probe->reprs, 0);
  log->info("value %r", {Value(probe)});
  EXPECT_EQ(probe->reprs, 1);
  // A single dict argument supplies the named fields of the template.
  log->info("%(a)s and %(b)r", {dict({{"a", 1}, {"b", "x"}})});
  log->info("100% sure");  // no arguments: not a template
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"value <probe>", "1 and 'x'", "100% sure"}));
}

TEST(Formatting, AFailingRecordIsReportedAndTheCallerGoesOn) {
  CaptureLogs capture("failing");
  auto log = getLogger("failing");
  testing::internal::CaptureStderr();
  // One argument for two fields fails while the message is made. The error is reported on standard
  // error and does not reach the caller.
  log->info("x %s %s", {1});
  // This argument fails twice: once in the message and again when the report tries to print the
  // arguments. The report then falls back to a fixed hint in place of the Message and Arguments
  // lines.
  log->info("p %r", {Value(std::make_shared<Probe>(true))});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(
      err,
      "--- Logging error ---\nTraceback (most recent call last):\n"
      "TypeError: not enough arguments for format string\nMessage: 'x %s %s'\nArguments: (1,)\n"
      "--- Logging error ---\nTraceback (most recent call last):\n"
      "RuntimeError: no repr today\nUnable to print the message and arguments - possible formatting error.\n"
      "Use the traceback above to help find the error.\n")
      << err;
  EXPECT_TRUE(capture.records().empty());
}

TEST(Formatting, FormatterFields) {
  CaptureLogs capture("fmt.sub");
  auto log = getLogger("fmt.sub");
  // Each record is formatted when it is emitted, so changing the formatter between calls leaves
  // the earlier messages as they were.
  capture.handler().setFormatter(
      Formatter::make("%(levelname)s:%(name)s:%(module)s:%(filename)s:%(message)s"));
  log->warning("hello %s", {Value("you")});
  capture.handler().setFormatter(Formatter::make("%(lineno)d %(funcName)s"));
  // Must stay directly above the call it measures: a line put between them makes the expected
  // number wrong.
  int line = __LINE__ + 1;
  log->info("where");
  capture.handler().setFormatter(Formatter::make("[%(asctime)s] %(message)s"));
  log->info("when");
  capture.handler().setFormatter(Formatter::make("%(asctime)s", "%Y"));
  log->info("year");
  // An unknown field is not noticed when the formatter is made, only when a record is formatted.
  // That record is lost, which is why four messages are expected from five calls.
  capture.handler().setFormatter(Formatter::make("%(nosuchfield)s"));
  testing::internal::CaptureStderr();
  log->info("lost");
  std::string err = testing::internal::GetCapturedStderr();

  auto m = capture.messages();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0], "WARNING:fmt.sub:logging_test:logging_test.cpp:hello you");
  EXPECT_THAT(m[1], testing::StartsWith(std::to_string(line) + " "));
  // gtest wraps the test body in a class named after the test, so only that part of the function
  // name is checked.
  EXPECT_THAT(m[1], testing::HasSubstr("FormatterFields"));
  EXPECT_THAT(m[2], testing::MatchesRegex(
                        R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3}\] when)"));
  EXPECT_THAT(m[3], testing::MatchesRegex("[0-9]{4}"));
  EXPECT_THAT(err, testing::HasSubstr("ValueError: Formatting field not found in record: 'nosuchfield'\n"));
}

TEST(Formatting, ErrorTextFollowsTheMessage) {
  CaptureLogs capture("exc");
  auto log = getLogger("exc");
  try {
    throw KeyError(Value("k"));
  } catch (const KeyError&) {
    // exception() is given no error: it picks up the one being handled, so it belongs inside a
    // catch block. It logs at ERROR, as the first record confirms below.
    log->exception("failed %s", {Value("badly")});
  }
  // An error can also be passed explicitly after the arguments, at any level; the empty braces
  // stand for no arguments.
  log->log(WARNING, "given", {}, std::make_shared<ValueError>("bad value"));
  // The error text is appended even though this template has no field for it.
  capture.handler().setFormatter(Formatter::make("%(levelname)s:%(message)s"));
  log->log(ERROR, "formatted", {}, std::make_shared<ValueError>("bad value"));
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{
                "failed badly\nTraceback (most recent call last):\nKeyError: 'k'",
                "given\nTraceback (most recent call last):\nValueError: bad value",
                "ERROR:formatted\nTraceback (most recent call last):\nValueError: bad value",
            }));
  EXPECT_EQ(capture.records()[0].levelno, ERROR);
}

TEST(Switches, DisableDropsEverythingAtOrBelowItsLevel) {
  CaptureLogs capture("switch");
  auto log = getLogger("switch");
  // The switch covers all loggers and includes the level given: WARNING itself is dropped while
  // ERROR passes.
  disable(WARNING);
  log->warning("dropped");
  log->error("kept");
  // Without an argument even CRITICAL is dropped.
  disable();
  log->critical("dropped too");
  // Lifts the switch; left on, it would swallow the records of later tests in the same process.
  disable(NOTSET);
  log->debug("back");
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"kept", "back"}));
}

TEST(Attributes, HandlersLevelAndFlagsThroughTheAttributeProtocol) {
  auto log = getLogger("attrs");
  Value v(log);
  Value handlers = getattr(v, "handlers");
  // The attribute is the logger's own list and not a copy, so identity is compared, not contents.
  EXPECT_TRUE(handlers.is(Value(log->handlers())));
  auto h = CaptureHandler::make();
  setattr(v, "handlers", list({Value(h)}));
  // A level may be set by name but reads back as a number.
  setattr(v, "level", "DEBUG");
  setattr(v, "propagate", false);
  log->debug("via attributes");
  EXPECT_EQ(h->messages(), (std::vector<std::string>{"via attributes"}));
  EXPECT_EQ(getattr(v, "level").as_int(), DEBUG);
  EXPECT_EQ(getattr(v, "name").as_str(), "attrs");
  EXPECT_TRUE(getattr(v, "parent").is(root().self()));
  EXPECT_TRUE(getattr(Value(root().self()), "parent").is_none());

  setattr(v, "handlers", handlers);  // the saved list comes back
  EXPECT_TRUE(Value(log->handlers()).is(handlers));
  // The new value must be a list, and each element must be a handler; an unknown level name is a
  // ValueError, as with checkLevel.
  EXPECT_THROW(setattr(v, "handlers", 3), TypeError);
  EXPECT_THROW(setattr(v, "handlers", list({1})), TypeError);
  EXPECT_THROW(setattr(v, "level", "LOUD"), ValueError);
}

TEST(Capture, GuardPutsTheLoggerBack) {
  auto log = getLogger("guarded");
  auto own = CaptureHandler::make();
  log->addHandler(own);
  auto before = log->handlers();
  {
    // For its lifetime the guard replaces the logger's handlers instead of adding to them, so own
    // receives nothing. On leaving, the very same list object is back, together with the level and
    // the propagation flag.
    CaptureLogs capture("guarded", INFO);
    log->info("inside");
    log->debug("below the guard's level");
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"inside"}));
  }
  EXPECT_TRUE(own->records().empty());
  EXPECT_EQ(log->handlers().get(), before.get());
  EXPECT_EQ(log->level(), NOTSET);
  EXPECT_TRUE(log->propagate());
  log->removeHandler(own);
}

TEST(Files, FileHandlerWritesAppendsAndReportsFailures) {
  TempDir dir;
  auto log = getLogger("files");
  log->setPropagate(false);
  {
    auto h = FileHandler::make((dir / "out.log").string(), "w");
    EXPECT_TRUE(std::filesystem::path(h->baseFilename()).is_absolute());
    log->setHandlers(List::of({Value(h)}));
    log->warning("one");
    log->warning("two %d", {2});
    EXPECT_EQ(read_file(dir / "out.log"), "one\ntwo 2\n");  // flushed at each record
    h->close();
    log->warning("after close");  // a file opened afresh is not opened again
    EXPECT_EQ(read_file(dir / "out.log"), "one\ntwo 2\n");
  }
  {
    // With no mode given the handler appends, so the lines written by the first handler remain.
    auto h = FileHandler::make((dir / "out.log").string());
    log->setHandlers(List::of({Value(h)}));
    log->warning("three");
    h->close();
    log->warning("four");  // appending: opened again
    EXPECT_EQ(read_file(dir / "out.log"), "one\ntwo 2\nthree\nfour\n");
  }
  {
    // The last argument delays opening: the file appears only with the first record.
    auto h = FileHandler::make((dir / "late.log").string(), "a", true);
    EXPECT_FALSE(std::filesystem::exists(dir / "late.log"));
    log->setHandlers(List::of({Value(h)}));
    log->warning("late");
    EXPECT_EQ(read_file(dir / "late.log"), "late\n");
  }
  // The logger outlives the test, so it must not keep a handler whose file is in the directory
  // about to be removed.
  log->setHandlers(List::make());
  // The handler does not create missing directories, so opening fails at once with the system's
  // error and the full path.
  std::string missing = (dir / "no" / "such.log").string();
  try {
    FileHandler::make(missing);
    ADD_FAILURE();
  } catch (const FileNotFoundError& e) {
    EXPECT_EQ(e.text(), "[Errno 2] No such file or directory: '" + missing + "'");
  }
  try {
    FileHandler::make((dir / "x.log").string(), "q");
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.text(), "invalid mode: 'q'");
  }
}

TEST(Files, ARecordOnStandardOutputNeverSharesALineWithShownText) {
  auto log = getLogger(fresh("stdout"));
  log->setPropagate(false);
  log->setHandlers(List::of({Value(StreamHandler::make(stdout))}));
  testing::internal::CaptureStdout();
  log->warning("first");
  // The handler has to know that other text left the line open: it starts "second" with a newline
  // of its own, giving "r1# " and then "second" on the next line.
  write_stdout("r1# ");  // a device's prompt, the line left open
  log->warning("second");
  // This text ends its line, so no extra newline comes before "third".
  write_stdout("show version\r\nv1\r\n");
  log->warning("third");
  // Writing nothing must not change what is known about the line, or a blank line would appear
  // before "fourth".
  write_stdout("");
  log->warning("fourth");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "first\nr1# \nsecond\nshow version\r\nv1\r\nthird\nfourth\n");
  log->setHandlers(List::make());
}

// A handler that stays inside its emission, holding the logging locks, until told to leave.
class HeldHandler : public Handler {
 public:
  // Atomic because the emitting thread and the others read and write them at the same time.
  std::atomic<bool> inside = false, leave = false;
  void emit(LogRecord&) override {
    inside = true;
    while (!leave) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// Another thread is inside an emission when the process forks: the fork waits for it to end, and
// the child logs with the locks free. (The other thread is idle at the fork itself, since a
// sanitizer's allocator may not be fork-safe while a thread allocates.)
TEST(Fork, AChildCanLogWhileAnotherThreadWasLogging) {
  auto log = getLogger("forked");
  log->setPropagate(false);
  log->setLevel(DEBUG);
  auto held = std::make_shared<HeldHandler>();
  log->setHandlers(List::of({Value(held)}));
  std::atomic<bool> forked = false;
  // Enters the held emission, then stays alive until the fork is done, so the process really has a
  // second thread when it forks.
  std::thread busy([&] {
    log->info("held");
    while (!forked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!held->inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The main thread is about to wait inside fork(), so another thread must end the emission. The
  // pause gives the fork time to start while the locks are still held.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held->leave = true;
  });
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(5);  // a lock left held would hang the child: fail instead
    auto mine = CaptureHandler::make();
    log->setHandlers(List::of({Value(mine)}));
    log->info("child");
    // Creating a logger in the child shows that looking up names works there too, not just
    // emitting; its record climbs to the handler on "forked".
    getLogger("forked.child")->info("child's child");
    // The child sees memory as it was at the fork. Had the fork not waited for the emission, this
    // copy would normally still be false.
    bool waited = held->leave;
    // Leaves without running the exit handlers and test reporting inherited from the parent; the
    // status carries the result.
    _exit(waited && mine->messages() == std::vector<std::string>{"child", "child's child"} ? 0 : 1);
  }
  forked = true;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by its alarm did not exit normally, so the first condition already fails.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  busy.join();
  release.join();
  log->setHandlers(List::make());
}

// Templates of plain "%(name)s" fields are written straight from the record, any other through the
// %-formatter: both give the text the %-formatter gives. A record that reaches two handlers has its
// message made once.
TEST(Formatting, PlainTemplatesAndOthersGiveTheSameTextAndTheMessageIsMadeOnce) {
  std::string name = fresh("plain");
  CaptureLogs capture(name);
  auto log = getLogger(name);
  struct Case {
    const char* fmt;
    std::string expected;
  };
  // An absent error or stack prints as None. In the padded row, WARNING has seven letters and a
  // width of eight, hence the single space before the colon.
  const Case cases[] = {
      {"%(levelname)s: %(name)s: %(message)s", "WARNING: " + name + ": 50% of <probe>"},
      {"100%% %(levelno)s %(exc_info)s %(stack_info)s", "100% 30 None None"},
      {"%(levelno)d|%(message)r", "30|'50% of <probe>'"},
      {"%(levelname)-8s:%(message)s", "WARNING :50% of <probe>"},
      {"no fields", "no fields"},
  };
  // A second handler on the same logger needs the message too; a probe count of 1 then shows that
  // both used the one text. It goes away with the guard, which puts the earlier handler list back.
  auto other = CaptureHandler::make();
  log->addHandler(other);
  for (const Case& c : cases) {
    // Emptied for each row, so the comparison expects exactly one message.
    capture.handler().clear();
    capture.handler().setFormatter(Formatter::make(c.fmt));
    auto probe = std::make_shared<Probe>();
    log->warning("%d%% of %r", {50, Value(probe)});
    EXPECT_EQ(capture.messages(), std::vector<std::string>{c.expected}) << c.fmt;
    EXPECT_EQ(probe->reprs, 1) << c.fmt;
  }
  EXPECT_EQ(other->messages().back(), "50% of <probe>");
}

// A logger of its own whose one handler writes the file `path`, buffered.
std::pair<Ref<Logger>, Ref<FileHandler>> buffered_log(const std::filesystem::path& path) {
  auto log = getLogger(fresh("buffered"));
  log->setPropagate(false);
  auto h = FileHandler::make(path.string(), "w");
  h->setBuffered(true);
  log->setHandlers(List::of({Value(h)}));
  return {log, h};
}

// Waits for the child `pid`; whether it exited with status 0.
bool exited_cleanly(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // The status code means something only after a normal exit, so that is tested first; a child
  // ended by a signal counts as a failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Buffered records wait for a flush; a fork flushes them first, so that the child's copy of the
// buffer is empty (else the child would write them again), and the child writes its own records
// at once (else they would be lost when it ends without flushing).
TEST(Buffering, ARecordLoggedBeforeAForkIsInTheFileOnce) {
  TempDir dir;
  auto [log, h] = buffered_log(dir / "out.log");
  log->warning("one");
  // The record is still in the handler's buffer, so the file exists but is empty.
  EXPECT_EQ(read_file(dir / "out.log"), "");
  dyn::logging::flush();
  EXPECT_EQ(read_file(dir / "out.log"), "one\n");
  // Deliberately left unflushed, so that the fork itself has to write it out.
  log->warning("before the fork");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    log->warning("child");
    // _exit skips any flushing at exit, so the child's line can be in the file only if it was
    // written at once.
    _exit(0);
  }
  // Waiting here before logging again fixes the order of "child" and "after" in the file.
  EXPECT_TRUE(exited_cleanly(pid));
  log->warning("after");
  h->close();
  EXPECT_EQ(read_file(dir / "out.log"), "one\nbefore the fork\nchild\nafter\n");
  log->setHandlers(List::make());
}

// The last records of a process that exits without closing its handlers are in the file.
TEST(Buffering, ARecordLoggedJustBeforeTheProcessEndsIsInTheFile) {
  TempDir dir;
  // The handler is created in the child, so nothing the parent does can write the record for it.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    buffered_log(dir / "out.log").first->warning("last words");
    // Unlike _exit, std::exit runs the work registered for the end of the process, and the
    // unflushed record depends on that.
    std::exit(0);
  }
  EXPECT_TRUE(exited_cleanly(pid));
  EXPECT_EQ(read_file(dir / "out.log"), "last words\n");
}

}  // namespace
