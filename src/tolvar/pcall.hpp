// The parallel call: runs a callable once per set of arguments, each call in a worker process of
// its own, and returns the results in input order.
//
// Workers are forked: each gets the caller's whole state, its arguments included, by copy (open
// connections too, since their descriptors are inherited), and shares no memory with the caller.
// A worker sends back its result, or its error, in the binary codec; an error is raised again in
// the caller as the same kind, with its text and cause. The caller waits for every worker, even
// after one has failed, and leaves no process behind.
//
// Once the process has been asked to stop (dyn/children.hpp, StopRequests), no worker starts: the
// call raises KeyboardInterrupt, after ending and collecting the workers it had started.
//
// Forking copies buffered output too: standard C streams and the iostreams are flushed before
// forking; any other buffered writer registers a pthread_atfork prepare handler. No thread may be
// running while the call forks.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "dyn/object.hpp"

namespace tolvar {

struct PcallOptions {
  // At most this many workers at once; 0 runs every call at once.
  std::size_t max_workers = 0;
};

// The host framework's `pcall(target, ...)`, with the keyword arguments:
//   iargs=[args, ...]      the i-th call gets the i-th sequence as its positional arguments;
//   ikwargs=[kwargs, ...]  the i-th call gets the i-th dict as keyword arguments;
//   ckwargs={...}          every call gets these keyword arguments;
//   name=[v, ...]          any other keyword is iterated: the i-th call gets name=v_i.
// `target` is one callable, or a list or tuple of callables, the i-th for the i-th call. The
// number of calls is the length of the iterated arguments, which must all have the same length
// (ValueError otherwise); at least one is needed (TypeError). A keyword given by two sources to
// one call raises TypeError. All checks are made before any worker starts. Returns a list.
//
// A worker killed by a signal makes the call raise RuntimeError "worker 2 died with signal 9
// (SIGKILL)", 2 being its position among the calls; when several calls fail, the error of the
// first one in input order is raised.
dyn::Value pcall(const dyn::Value& target, dyn::Kwargs kwargs, const PcallOptions& options = {});

// `pcall` as a callable value, for the module that offers it to the language: its one positional
// argument is the target, its keywords are those above.
dyn::Value pcall_function();

// The engine under both forms: runs `work(i)` for i in [0, count), each in a forked worker, and
// returns the results in order.
std::vector<dyn::Value> run_workers(std::size_t count, const std::function<dyn::Value(std::size_t)>& work,
                                    const PcallOptions& options = {});

// Workers that serve a series of calls: each is forked once, at construction, and then runs one
// job per call, so that calls over the same items (one call per feature on the same devices, say)
// pay for the processes once. A worker keeps its own copy of the caller's state from the moment it
// was forked, and whatever its earlier jobs left in it. Replies and errors travel as in pcall.
class WorkerGroup {
 public:
  using Work = std::function<dyn::Value(std::size_t index, const dyn::Value& request)>;
  // Forks `count` workers; worker i answers each call with `work(i, request)`.
  WorkerGroup(std::size_t count, Work work);
  // Lets the workers end and waits for them; workers still busy (a call that was left by an error)
  // are killed first.
  ~WorkerGroup();
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;

  // Sends `request` to every worker at once and returns their results in order. The first error in
  // order is raised once every worker has answered; a worker that has died makes this and every
  // later call raise RuntimeError "worker 2 died with signal 9 (SIGKILL)".
  std::vector<dyn::Value> call(const dyn::Value& request);

  struct Member;

 private:
  std::vector<Member> members_;
  bool busy_ = false;
};

// For C++ callers: `fn(item)` for each item, each in a worker; `fn` returns a value.
template <class T, class F>
std::vector<dyn::Value> pcall(const std::vector<T>& items, F&& fn, const PcallOptions& options = {}) {
  return run_workers(
      items.size(), [&](std::size_t i) { return dyn::Value(fn(items[i])); }, options);
}

}  // namespace tolvar
