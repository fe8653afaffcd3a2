// The registry of one abstraction package: every child module filed under its relative path and
// the tuple of tokens in force where it lies, and the lookup of a member for a path and tokens.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/generator.hpp"
#include "zavik/abstract/token.hpp"

namespace zavik::abstract {

// One child module found by the walk.
struct ChildEntry {
  dyn::Value relpath;  // tuple of texts: the dotted name without the names of the tokens in force
  dyn::Value tokens;   // tuple of the names of the tokens in force, outermost first
  dyn::Value module;
};

// Walks the children of the package `name` found in `paths`, depth first, each package before its
// children, skipping every child named `tests` with its subtree. Lazy: nothing is listed or
// imported before the first request, and an import error surfaces at the request that reaches it.
// Nested walks share `tokens` (a new chain when null).
dyn::Generator<ChildEntry> _find_children(std::string name, std::vector<std::string> paths,
                                          dyn::Ref<TokenChain> tokens = nullptr);

class AbstractPackage : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // `obj` is the package's module or its dotted name; only the name is kept. Unless `delay`, the
  // package is learnt at once and an error of learning passes out.
  static dyn::Ref<AbstractPackage> make(dyn::Value obj, bool delay = false);
  explicit AbstractPackage(dyn::Value name) : name_(std::move(name)) {}

  const dyn::Value& name() const { return name_; }
  // Relative path -> (token tuple -> module). Entries are never removed.
  dyn::Dict& matrix() { return *matrix_; }

  // The loaded module named `name`; never loads it. Not loaded: KeyError(name).
  dyn::Value module() const;
  // The package's directories, or the directory of the module's file for a plain module.
  std::vector<std::string> paths() const;
  // True once the matrix holds anything, whoever filed it.
  bool learnt();

  // Walks the package once and files every child. A failed learning keeps what it filed before
  // the error and is not repeated. A second thread waits for the first and then returns; the
  // learning thread itself calling learn() or learnt() again (from a module imported by the walk)
  // raises RuntimeError naming the package instead of deadlocking.
  void learn();
  // Files `module` under `relpath` and `tokens` (null or empty: the empty tuple). A combination
  // already filed raises ValueError and changes nothing.
  void register_(const dyn::Value& relpath, const dyn::Value& tokens, const dyn::Value& module);
  // The member `name` of the module filed under `relpath` and exactly `tokens`; LookupError when
  // the path, the tokens or the member is missing. Does not learn.
  dyn::Value lookup(const dyn::Value& relpath, const dyn::Value& tokens, std::string_view name);
  // Whether any module is filed under `relpath`, whatever its tokens.
  bool contains(const dyn::Value& relpath) const { return matrix_->find(relpath) != nullptr; }

  bool has_own_attrs() const override { return false; }

 private:
  // Holds the lock for a scope, remembering the holder so that a re-entrant attempt can be told.
  class Hold {
   public:
    explicit Hold(AbstractPackage& p);
    ~Hold() { owner_ = std::thread::id(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    std::atomic<std::thread::id>& owner_;
    std::unique_lock<std::mutex> lock_;
  };

  dyn::Value name_;
  dyn::Ref<dyn::Dict> matrix_ = dyn::Dict::make();
  std::mutex lock_;
  std::atomic<std::thread::id> owner_{};
};

}  // namespace zavik::abstract
