// Answers to questions that a device asks on its own (module `trasko.dialog`): a Statement pairs a
// pattern with the answer; a Dialog is an ordered list of statements.
#pragma once

#include <string>
#include <vector>

#include "dyn/object.hpp"
#include "trasko/session.hpp"

namespace dyn {
class Module;
}

namespace trasko {

class Statement : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // `action`: a text sent as one line (an empty text sends just the line end; "sendline(y)" sends
  // the line y), None for no answer,
  // or a callable, called with the keywords of the dict `args`, whose text result, if any, is sent
  // as one line.
  // `loop_continue`: keep answering after this statement (else the dialog ends at it).
  // `continue_timer`: a match starts the command's timeout again.
  void init(std::string pattern, dyn::Value action, dyn::Value args, bool loop_continue, bool continue_timer);

  const Pattern& compiled() const { return compiled_; }
  const dyn::Value& action() const { return action_; }
  const dyn::Value& args() const { return args_; }
  bool loop_continue() const { return loop_continue_; }
  bool continue_timer() const { return continue_timer_; }

  void repr_into(std::string& out) override;

 private:
  Pattern compiled_;
  dyn::Value action_, args_;
  bool loop_continue_ = false;
  bool continue_timer_ = true;
};

class Dialog : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // `statements`: None, or an iterable of Statement objects (TypeError for anything else).
  void init(const dyn::Value& statements);
  void append(const dyn::Value& statement);
  const std::vector<dyn::Ref<Statement>>& statements() const { return statements_; }

 private:
  std::vector<dyn::Ref<Statement>> statements_;
};

// The statements of a `reply` argument: None, a Dialog, or a single Statement.
std::vector<dyn::Ref<Statement>> statements_of(const dyn::Value& reply);

// Gives the statement's answer on the session.
void answer(Session& session, const Statement& statement);

// Fills the module `trasko.dialog`.
void init_dialog_module(dyn::Module& m);

}  // namespace trasko
