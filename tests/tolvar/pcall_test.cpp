/*
 * Exercises parallel calls made in forked worker processes, both one process per call and a
 * lasting group of workers. Most tests build a small function value, hand it to pcall with lists
 * of arguments, and compare the text of the results or of the error raised with an expected
 * string. Since a worker runs on a copy of this process's memory, the tests learn what happened
 * inside it through returned pids, marker files, a pipe or shared memory. Several tests end by
 * checking that this process has no child left, which holds only if no earlier test leaves one
 * behind either.
 */
#include "tolvar/pcall.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"
#include "error_text.hpp"

using namespace dyn;
using tolvar::pcall;

namespace {

// A function of the language's kind: parameters by name, with defaults.
Value function(std::string name, std::vector<Param> params, Function::Body body) {
  return Value(Function::make(std::move(name), std::move(params), std::move(body)));
}

// Returns its arguments as the tuple (a, b, c, pid).
Value describe() {
  // Only a lacks a default, so a call has to supply it; 'b?' and 'c?' in an expected text mark
  // parameters the call left out. The pid is read inside the body and so belongs to the process
  // that ran the call.
  return function("describe", {{"a"}, {"b", Value("b?")}, {"c", Value("c?")}}, [](Args& bound) {
    return tuple({bound[0], bound[1], bound[2], static_cast<Int>(::getpid())});
  });
}

// Expects a List of Tuples with at least three items each, and checks neither. Calls are joined
// without a separator, so an empty list gives an empty text.
std::string results_text(const Value& results) {
  // The pid of each call is checked apart; the text shows the arguments only.
  std::string out;
  for (const Value& r : results.as<List>()->items) {
    auto& items = r.as<Tuple>()->items();
    out += "(" + repr(items[0]) + ", " + repr(items[1]) + ", " + repr(items[2]) + ")";
  }
  return out;
}

// No worker is left unreaped: this test process has no child at all.
void expect_no_children() {
  // Cleared first, so that the ECHILD checked below can only come from this waitpid.
  errno = 0;
  // With WNOHANG a child still running would give 0 and an ended but uncollected one its pid; only
  // having no child at all gives -1 with ECHILD.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Pcall, Forms) {
  struct Case {
    std::string name;
    Value target;
    Kwargs kwargs;
    std::string expected;
  };
  Value f = describe();
  // Lists are matched by position and bound by name: b=[1, 2] with a=[3, 4] makes the calls (a=3,
  // b=1) and (a=4, b=2), hence "(3, 1, 'c?')(4, 2, 'c?')". The values in ckwargs are repeated for
  // every call, while an item of iargs or ikwargs serves one call.
  std::vector<Case> cases = {
      {"keyword list with common keywords", f,
       Kwargs{{"a", list({1, 2, 3})}, {"ckwargs", dict({{"c", "C"}})}},
       "(1, 'b?', 'C')(2, 'b?', 'C')(3, 'b?', 'C')"},
      {"keyword tuple alone", f, Kwargs{{"a", tuple({"x", "y"})}}, "('x', 'b?', 'c?')('y', 'b?', 'c?')"},
      {"two keyword lists", f, Kwargs{{"b", list({1, 2})}, {"a", list({3, 4})}}, "(3, 1, 'c?')(4, 2, 'c?')"},
      {"ikwargs", f, Kwargs{{"ikwargs", list({dict({{"a", 1}}), dict({{"a", 2}, {"b", 3}})})}},
       "(1, 'b?', 'c?')(2, 3, 'c?')"},
      {"iargs", f, Kwargs{{"iargs", list({tuple({1, 2, 3}), list({4})})}}, "(1, 2, 3)(4, 'b?', 'c?')"},
      {"iargs with common keywords", f, Kwargs{{"iargs", list({tuple({1})})}, {"ckwargs", dict({{"c", 9}})}},
       "(1, 'b?', 9)"},
      {"targets with ikwargs", list({f, f}),
       Kwargs{{"ikwargs", list({dict({{"a", "first"}}), dict({{"a", "second"}})})}},
       "('first', 'b?', 'c?')('second', 'b?', 'c?')"},
      {"empty list", f, Kwargs{{"a", list({})}, {"ckwargs", dict({{"c", 1}})}}, ""},
  };
  for (const auto& c : cases) {
    Value results = pcall(c.target, c.kwargs);
    // Fatal for the test, because results_text and the loop below dereference the list without
    // looking.
    ASSERT_NE(results.as<List>(), nullptr) << c.name;
    EXPECT_EQ(results_text(results), c.expected) << c.name;
    for (const Value& r : results.as<List>()->items)
      EXPECT_NE(r.as<Tuple>()->items()[3].as_int(), ::getpid()) << c.name << ": not run in a worker";
  }
  expect_no_children();
}

TEST(Pcall, EachCallInAProcessOfItsOwn) {
  Value results = pcall(describe(), Kwargs{{"a", list({1, 2, 3, 4})}});
  std::set<Int> pids;
  for (const Value& r : results.as<List>()->items) pids.insert(r.as<Tuple>()->items()[3].as_int());
  // Four different pids for four calls: a worker that took a second call would make the set
  // smaller.
  EXPECT_EQ(pids.size(), 4u);
}

TEST(Pcall, ResultsInInputOrderWhateverTheFinishingOrder) {
  // The first call finishes last.
  Value slow_first = function("slow_first", {{"n"}}, [](Args& bound) {
    // Sleeps 200, 160, 120, 80 and 40 ms for n = 0 to 4, so workers running side by side finish in
    // reverse order.
    std::this_thread::sleep_for(std::chrono::milliseconds(40 * (5 - bound[0].as_int())));
    return bound[0];
  });
  Value results = pcall(slow_first, Kwargs{{"n", list({0, 1, 2, 3, 4})}});
  EXPECT_EQ(repr(results), "[0, 1, 2, 3, 4]");
}

TEST(Pcall, WorkersGetCopiesAndReturnValues) {
  // One list is passed to both calls and each appends once. Had they worked on the same object, a
  // second append would show as [1, 2, 2].
  Value shared = list({1});
  Value grow = function("grow", {{"l"}}, [](Args& bound) {
    bound[0].as<List>()->append(2);
    return bound[0];
  });
  Value results = pcall(grow, Kwargs{{"l", list({shared, shared})}});
  // The appends happened in the workers' memory, so the caller's list keeps its single item.
  EXPECT_EQ(repr(shared), "[1]");
  EXPECT_EQ(repr(results), "[[1, 2], [1, 2]]");
  EXPECT_FALSE(results.as<List>()->items[0].is(shared));
}

TEST(Pcall, WorkerErrorRaisedAsTheSameKindWithCause) {
  Value fails = function("fails", {{"key"}}, [](Args& bound) -> Value {
    KeyError error(bound[0]);
    // The cause is a separate error object hung on the first, so it has to make the trip back
    // along with the error that carries it.
    error.cause = std::make_shared<ValueError>("underneath");
    throw error;
  });
  try {
    pcall(fails, Kwargs{{"key", list({"k"})}});
    // Reached only when pcall returns normally. An error of another kind passes the handler below
    // and fails the test as an uncaught exception.
    ADD_FAILURE() << "no error";
  } catch (const KeyError& e) {
    EXPECT_EQ(e.kind_and_text(), "KeyError: 'k'");
    ASSERT_NE(e.cause, nullptr);
    EXPECT_EQ(e.cause->kind_and_text(), "ValueError: underneath");
  }
  expect_no_children();
}

TEST(Pcall, RunTimeErrorClassComesBackAsItself) {
  // Registered before the call, so the forked workers and this process both know the class; the
  // test later compares the class pointer itself.
  Class* failure =
      register_error_class(Class::make("CopyFailure", {RuntimeError::class_object()}, "tests.pcall"));
  Value fails = function("fails", {{"n"}}, [failure](Args&) -> Value {
    Value e = call(Value(failure->self()));
    e.as<BaseException>()->set_args({"copy failed"});
    e.as<BaseException>()->raise();
    return e;
  });
  try {
    pcall(fails, Kwargs{{"n", list({1})}});
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& e) {
    // The handler names the C++ base type, yet the error's class is the one made at run time, not
    // just its RuntimeError parent.
    EXPECT_EQ(e.cls(), failure);
    EXPECT_EQ(e.kind_and_text(), "CopyFailure: copy failed");
  }
}

TEST(Pcall, FirstFailureInInputOrderAndEveryWorkerRuns) {
  // The pid in the name keeps test processes running at the same time out of each other's
  // directory.
  auto dir = std::filesystem::temp_directory_path() / ("pcall_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Calls 1 and 3 fail (3 first in time); every call leaves a mark once it has finished.
  Value work = function("work", {{"n"}}, [dir](Args& bound) -> Value {
    Int n = bound[0].as_int();
    // Call 1 fails about 100 ms after call 3, so reporting the earliest failure in time would give
    // "three" instead of "one".
    if (n == 1) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (n == 4) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The temporary stream is closed at the end of this statement, so the mark is on disk before
    // either throw below.
    std::ofstream(dir / std::to_string(static_cast<int>(n))) << "done";
    if (n == 1) throw ValueError("one");
    if (n == 3) throw TypeError("three");
    return bound[0];
  });
  EXPECT_EQ(error_text<Exception>([&] {
              pcall(work, Kwargs{{"n", list({0, 1, 2, 3, 4})}});
            }),
            "ValueError: one");
  // Checked at once, without polling: the mark of call 4, which sleeps for 200 ms, is there only
  // if pcall waited for that worker even though others had failed.
  for (int n = 0; n < 5; ++n) EXPECT_TRUE(std::filesystem::exists(dir / std::to_string(n))) << n;
  std::filesystem::remove_all(dir);
  expect_no_children();
}

TEST(Pcall, WorkersThatEndWithoutAResult) {
  struct Case {
    std::string name;
    std::function<void()> end;
    std::string text;
  };
  // The worker number in each text is the position of the call, counted from 0. Only the call with
  // n = 1 ends early, so its neighbours' good results must not hide the loss.
  std::vector<Case> cases = {
      {"killed", [] { ::kill(::getpid(), SIGKILL); }, "RuntimeError: worker 1 died with signal 9 (SIGKILL)"},
      {"terminated", [] { ::kill(::getpid(), SIGTERM); },
       "RuntimeError: worker 1 died with signal 15 (SIGTERM)"},
      {"exit status", [] { ::_exit(3); }, "RuntimeError: worker 1 exited with status 3 without a result"},
      {"exit zero", [] { ::_exit(0); }, "RuntimeError: worker 1 ended without a result"},
  };
  for (const auto& c : cases) {
    // Capturing the loop variable by reference is enough, because the function is used only by the
    // pcall of the same round.
    Value work = function("work", {{"n"}}, [&c](Args& bound) {
      if (bound[0].as_int() == 1) c.end();
      return bound[0];
    });
    EXPECT_EQ(error_text<Exception>([&] { pcall(work, Kwargs{{"n", list({0, 1, 2})}}); }), c.text) << c.name;
  }
  expect_no_children();
}

TEST(Pcall, AProcessLeftRunningByAWorkerDoesNotHoldTheCall) {
  // The worker starts a process that inherits its end of the pipe and outlives it (as a spawned
  // connection program may); the call returns when the worker has ended, not when that process does.
  auto start_lingering = [] {
    // Runs inside a worker, so the new process is a grandchild of the test. It keeps copies of the
    // worker's open descriptors for its 20 seconds of sleep.
    pid_t pid = ::fork();
    if (pid == 0) {
      ::sleep(20);
      ::_exit(0);
    }
    return pid;
  };
  Value replies = function("replies", {{"n"}}, [&](Args&) { return Value(start_lingering()); });
  Value result = pcall(replies, Kwargs{{"n", list({0})}});
  auto lingering = static_cast<pid_t>(result.as<List>()->items[0].as_int());
  // Signal 0 delivers nothing and only asks whether the process exists. Success means the call
  // came back before the 20 seconds were over.
  EXPECT_EQ(::kill(lingering, 0), 0) << "the call waited for the lingering process";
  ::kill(lingering, SIGKILL);

  // This worker ends without a result, so the lingering pid cannot come back as a value and
  // travels through a file. The worker names the file by its parent's pid, which the test finds
  // again with its own getpid().
  Value silent = function("silent", {{"n"}}, [&](Args&) -> Value {
    std::FILE* f = std::fopen(("/tmp/pcall_lingering_" + std::to_string(::getppid())).c_str(), "w");
    std::fprintf(f, "%d", static_cast<int>(start_lingering()));
    // Must come before _exit, which does not flush stdio buffers; the pid would otherwise never
    // reach the file.
    std::fclose(f);
    ::_exit(0);
  });
  EXPECT_EQ(error_text<Exception>([&] {
              pcall(silent, Kwargs{{"n", list({0})}});
            }),
            "RuntimeError: worker 0 ended without a result");
  std::string marker = "/tmp/pcall_lingering_" + std::to_string(::getpid());
  int pid = 0;
  std::ifstream(marker) >> pid;
  std::filesystem::remove(marker);
  // Stops the test if the file was missing or unreadable. A pid of 0 passed to kill below would
  // send SIGKILL to the test's whole process group.
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), 0) << "the call waited for the lingering process";
  ::kill(pid, SIGKILL);
  expect_no_children();
}

TEST(Pcall, ResultThatCannotBeSent) {
  Value work = function("work", {{"n"}}, [](Args&) {
    // The call itself succeeds; only its result, a function object, has no encoded form. The
    // caller therefore sees an error naming the type, not a missing result.
    return Value(Function::make("inner", {}, [](Args&) { return Value(); }));
  });
  EXPECT_EQ(error_text<Exception>([&] {
              pcall(work, Kwargs{{"n", list({0})}});
            }),
            "TypeError: cannot encode 'builtins.function' object");
}

TEST(Pcall, ErrorWithArgumentsThatCannotBeSentKeepsKindAndText) {
  Value work = function("work", {{"n"}}, [](Args&) -> Value {
    Value f(Function::make("inner", {}, [](Args&) { return Value(); }));
    throw KeyError(f);
  });
  std::string text = error_text<KeyError>([&] { pcall(work, Kwargs{{"n", list({0})}}); });
  // rfind with position 0 tests for a prefix, since the address after 0x differs from run to run.
  // The quote before <function shows that the argument came back as a text, not as a function.
  EXPECT_EQ(text.rfind("KeyError: '<function inner at 0x", 0), 0u) << text;
}

TEST(Pcall, BadArgumentsAreRefusedBeforeAnyWorkerStarts) {
  Value f = describe();
  struct Case {
    std::string name;
    Value target;
    Kwargs kwargs;
    std::string text;
  };
  // A list of targets takes part in the length check under the name 'target'. Common keywords
  // alone do not say how many calls to make, so they are refused. A str is refused as well,
  // although it has items: "abc" does not become three calls.
  std::vector<Case> cases = {
      {"lengths differ", f, Kwargs{{"a", list({1, 2})}, {"b", list({1})}},
       "ValueError: pcall() arguments differ in length: 'a' has 2 items, 'b' has 1"},
      {"targets and ikwargs differ", list({f}), Kwargs{{"ikwargs", list({dict({}), dict({})})}},
       "ValueError: pcall() arguments differ in length: 'target' has 1 items, 'ikwargs' has 2"},
      {"nothing iterated", f, Kwargs{{"ckwargs", dict({{"a", 1}})}},
       "TypeError: pcall() needs an argument to iterate: iargs, ikwargs, a list of targets or a keyword with "
       "a "
       "sequence"},
      {"keyword not a sequence", f, Kwargs{{"a", 5}},
       "TypeError: pcall() argument 'a' must be a sequence, not 'int'"},
      {"keyword as text", f, Kwargs{{"a", "abc"}},
       "TypeError: pcall() argument 'a' must be a sequence, not 'str'"},
      {"iargs item not a sequence", f, Kwargs{{"iargs", list({1})}},
       "TypeError: pcall() argument 'iargs' must hold sequences, not 'int'"},
      {"ikwargs item not a dict", f, Kwargs{{"ikwargs", list({list({})})}},
       "TypeError: pcall() argument 'ikwargs' must hold dicts, not 'list'"},
      {"ckwargs not a dict", f, Kwargs{{"a", list({1})}, {"ckwargs", list({})}},
       "TypeError: pcall() argument 'ckwargs' must be a dict, not 'list'"},
      {"keyword twice", f, Kwargs{{"a", list({1})}, {"ckwargs", dict({{"a", 2}})}},
       "TypeError: pcall() got multiple values for keyword argument 'a'"},
      {"keyword not a text", f, Kwargs{{"ikwargs", list({dict({{1, 2}})})}},
       "TypeError: keywords must be strings"},
      {"target not callable", Value(5), Kwargs{{"a", list({1})}}, "TypeError: 'int' object is not callable"},
      {"one target not callable", list({f, 5}), Kwargs{{"a", list({1, 2})}},
       "TypeError: 'int' object is not callable"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_text<Exception>([&] { pcall(c.target, c.kwargs); }), c.text) << c.name;
}

TEST(Pcall, BoundedConcurrency) {
  // A counter in memory shared by the workers: how many run at once.
  void* mem = ::mmap(nullptr, 2 * sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  // Has to stop the test here, as the counters are constructed in this memory next.
  ASSERT_NE(mem, MAP_FAILED);
  // The mapping is MAP_SHARED, so increments made in one worker are seen by the others and by the
  // test. Ordinary variables would be copied at the fork and each worker would count only itself.
  auto* running = new (mem) std::atomic<int>(0);
  auto* most = new (static_cast<std::atomic<int>*>(mem) + 1) std::atomic<int>(0);
  Value work = function("work", {{"n"}}, [&](Args& bound) {
    int now = ++*running;
    // Raises the maximum without a lock. A failed exchange reloads seen, so the loop goes on only
    // while now is still larger: with now = 2 and seen = 1 it stores 2, but if another worker
    // stored 2 first, seen becomes 2 and the loop ends.
    for (int seen = *most; now > seen && !most->compare_exchange_weak(seen, now);) {
    }
    // Keeps the worker counted for a while, so that workers beyond the limit would overlap and
    // push the maximum above 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --*running;
    return bound[0];
  });
  Value results = pcall(work, Kwargs{{"n", list({0, 1, 2, 3, 4, 5})}}, {.max_workers = 2});
  EXPECT_EQ(repr(results), "[0, 1, 2, 3, 4, 5]");
  // The upper bound is the rule under test. The lower one only shows that the counter was used; it
  // does not demand that two workers ever overlapped.
  EXPECT_LE(most->load(), 2);
  EXPECT_GE(most->load(), 1);
  ::munmap(mem, 2 * sizeof(std::atomic<int>));
}

TEST(Pcall, OutputIsFlushedBeforeForking) {
  // Buffered output not yet written when the workers fork would be written again by each of them.
  std::fflush(stdout);
  // Keeps the real standard output, which is put back after the capture.
  int saved = ::dup(STDOUT_FILENO);
  std::FILE* capture = std::tmpfile();
  ASSERT_NE(capture, nullptr);
  ::dup2(::fileno(capture), STDOUT_FILENO);
  // No newline and no flush, so this text is still sitting in the buffer when pcall forks.
  std::printf("from the caller; ");
  std::cout << "from cout; ";
  Value work = function("work", {{"n"}}, [](Args& bound) {
    // Left unflushed on purpose: the text has to reach the file when the worker ends, without the
    // called function doing anything for it.
    std::printf("worker %d; ", static_cast<int>(bound[0].as_int()));
    std::cout << "its cout; ";
    return bound[0];
  });
  pcall(work, Kwargs{{"n", list({7})}});
  // Flushed while descriptor 1 still points at the capture file; after the dup2 below, leftover
  // text would go to the real output.
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::rewind(capture);
  std::stringstream text;
  for (int ch; (ch = std::fgetc(capture)) != EOF;) text.put(static_cast<char>(ch));
  std::fclose(capture);
  // Each piece appears once and in order. Without a flush before the fork, the worker's copy of
  // the buffer would write the caller's text a second time.
  EXPECT_EQ(text.str(), "from the caller; from cout; worker 7; its cout; ");
}

TEST(Pcall, CppForm) {
  std::vector<int> items = {3, 1, 2};
  // The C++ form takes a plain container and a callable, and gives back a vector in input order:
  // 3, 1, 2 become 9, 1, 4.
  std::vector<Value> results = pcall(items, [](int x) { return Value(x * x); });
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(repr(Value(List::make(results))), "[9, 1, 4]");
  std::vector<std::string> none;
  // No items means no calls and an empty vector, not an error as when nothing to iterate is given.
  EXPECT_TRUE(pcall(none, [](const std::string& s) { return Value(s); }).empty());
}

TEST(Pcall, AsACallableValue) {
  // Called through a Value, the target is the one positional argument; everything else has to be a
  // keyword, so the extra 1 further down is refused.
  Value p = tolvar::pcall_function();
  Value results = call(p, {describe()}, Kwargs{{"a", list({1})}});
  EXPECT_EQ(results_text(results), "(1, 'b?', 'c?')");
  EXPECT_EQ(error_text<TypeError>([&] {
              call(p, {describe(), 1}, Kwargs{{"a", list({1})}});
            }),
            "TypeError: pcall() takes 1 positional argument but 2 were given");
}

// Workers of a group keep their process, and what their earlier jobs left, from call to call.
TEST(WorkerGroup, EachWorkerServesEveryCall) {
  // Declared outside the inner block so that the pids outlast the group. Probing them with signal
  // 0 after the block would still succeed for an ended but uncollected worker, so -1 shows that
  // they were collected too.
  std::vector<pid_t> pids;
  {
    int jobs_done = 0;  // each worker counts its own jobs in its own copy
    tolvar::WorkerGroup group(3, [&](std::size_t i, const Value& request) {
      ++jobs_done;
      return tuple({static_cast<Int>(i), request, static_cast<Int>(jobs_done), static_cast<Int>(::getpid())});
    });
    for (int round = 1; round <= 3; ++round) {
      std::vector<Value> results = group.call(Value("f" + std::to_string(round)));
      ASSERT_EQ(results.size(), 3u);
      for (std::size_t i = 0; i < 3; ++i) {
        std::vector<Value> r = iterate(results[i]);
        EXPECT_EQ(r[0], Value(static_cast<Int>(i)));
        EXPECT_EQ(r[1], Value("f" + std::to_string(round)));
        // The count equals the round only if the same process, with its own copy of jobs_done,
        // served each earlier round exactly once.
        EXPECT_EQ(r[2], Value(static_cast<Int>(round)));
        // Round 1 records the pids in worker order, so pids[i] exists by the time the next line
        // reads it; later rounds compare against it.
        if (round == 1) pids.push_back(static_cast<pid_t>(r[3].as_int()));
        EXPECT_EQ(r[3], Value(static_cast<Int>(pids[i])));
      }
    }
    // The increments were made in the workers' copies, so the variable here never moves.
    EXPECT_EQ(jobs_done, 0);
    EXPECT_EQ(std::set<pid_t>(pids.begin(), pids.end()).size(), 3u);
  }
  // The group has let its workers end and collected them.
  for (pid_t pid : pids) EXPECT_EQ(::kill(pid, 0), -1);
}

TEST(WorkerGroup, ErrorsAndDeadWorkers) {
  tolvar::WorkerGroup group(3, [](std::size_t i, const Value& request) -> Value {
    // Workers 1 and 2 both throw while worker 0 answers, so the expected "KeyError: 1" checks
    // which of two errors is chosen.
    if (request == Value("fail") && i > 0) throw KeyError(Value(static_cast<Int>(i)));
    if (request == Value("die") && i == 1) ::raise(SIGKILL);
    return Value(static_cast<Int>(i));
  });
  // The first error in order, once every worker has answered; the workers go on serving.
  EXPECT_EQ(error_text<KeyError>([&] { group.call(Value("fail")); }), "KeyError: 1");
  // Also shows that no answer to the failed request is left over to be taken for an answer to this
  // one.
  EXPECT_EQ(repr(Value(List::make(group.call(Value("ok"))))), "[0, 1, 2]");
  // A dead worker fails this call and every later one.
  for (const char* request : {"die", "ok"})
    EXPECT_EQ(error_text<RuntimeError>([&] { group.call(Value(request)); }),
              "RuntimeError: worker 1 died with signal 9 (SIGKILL)");
}

// Whether the process is gone or has ended (a zombie waiting for init), polling up to ten seconds.
bool ends(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    // When the process is gone the file cannot be opened, and the getline below fails, which
    // counts as ended.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The command name stands in parentheses and may hold blanks or ')' itself, so the last ')' is
    // the one to look for. In "12 (sh) Z 1" the state letter is two characters after it.
    std::size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(WorkerGroup, WorkersDieWithTheirParent) {
  // The parent is killed outright while its workers are busy: they must not go on without it.
  int fds[2];
  // The workers are grandchildren of the test and inherit the write end, which is how their pids
  // get here.
  ASSERT_EQ(::pipe(fds), 0);
  pid_t parent = ::fork();
  if (parent == 0) {
    ::close(fds[0]);
    tolvar::WorkerGroup group(2, [&](std::size_t, const Value&) -> Value {
      std::string pid = std::to_string(::getpid()) + "\n";
      // Written before the long sleep, so a pid that arrives proves its worker has started the
      // job.
      if (::write(fds[1], pid.data(), pid.size()) < 0) ::_exit(2);
      std::this_thread::sleep_for(std::chrono::seconds(300));
      return Value();
    });
    // Blocks while the workers sleep for 300 seconds, which leaves this process waiting in the
    // call when it is killed.
    group.call(Value("work"));
    ::_exit(0);
  }
  ::close(fds[1]);
  std::vector<pid_t> workers;
  std::string text;
  char buf[64];
  // One read may bring both lines or part of one, so the text is gathered and only complete lines
  // are taken off its front.
  while (workers.size() < 2) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    // The test closed its own write end above, so a read gives 0 once all writers are gone and the
    // test fails here instead of hanging.
    ASSERT_GT(n, 0);
    text.append(buf, static_cast<std::size_t>(n));
    for (std::size_t eol; (eol = text.find('\n')) != std::string::npos; text.erase(0, eol + 1))
      workers.push_back(static_cast<pid_t>(std::stol(text.substr(0, eol))));
  }
  ::close(fds[0]);
  ::kill(parent, SIGKILL);
  // Collects only the direct child. Its workers cannot be waited for from here, which is why
  // ends() polls /proc for them.
  ASSERT_EQ(::waitpid(parent, nullptr, 0), parent);
  for (pid_t worker : workers) EXPECT_TRUE(ends(worker)) << worker;
}

}  // namespace
