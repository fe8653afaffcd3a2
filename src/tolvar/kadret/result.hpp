// Verdicts of test sections and the operations by which a running section ends itself with one.
//
// There is one result object per verdict, shared by the whole process: compare them with the
// language's equality (`value == Passed()`) or by `Result::code`. A section's result operations
// (`passed`, `failed`, ...) do not return: they raise `ResultSignal`, which the engine running the
// section catches to record the verdict.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "dyn/errors.hpp"

namespace tolvar::kadret {

class Result : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // Every verdict, in the order in which result operations are listed.
  enum class Code : unsigned char { Passed, Failed, Aborted, Errored, Skipped, Blocked, Passx };
  static constexpr std::size_t kCount = 7;
  static constexpr std::array<Code, kCount> kAll = {
      Code::Passed, Code::Failed, Code::Aborted, Code::Errored, Code::Skipped, Code::Blocked, Code::Passx};

  explicit Result(Code code) : code_(code) {}

  Code code() const { return code_; }
  // "passed", "failed", ...: also the name of the section operation that ends a section with it.
  std::string_view name() const;

  void str_into(std::string& out) override { out += name(); }
  // "Passed", "Failed", ...
  void repr_into(std::string& out) override;
  bool equals(const dyn::Value& other) override;
  std::size_t hash_value() override { return static_cast<std::size_t>(code_) + 0x5e5c7; }
  bool has_own_attrs() const override { return false; }

 private:
  Code code_;
};

// The process-wide result object of a verdict.
const dyn::Value& result_of(Result::Code code);
// The verdict of a result object; TypeError for anything else.
Result::Code code_of(const dyn::Value& result);

// The roll-up rule: a testable's verdict is the most severe of its own and its children's, in the
// order
//   skipped < passed < passx < blocked < failed < aborted < errored
// so one failed section fails its testcase, an error outweighs a failure, a pass with an expected
// failure (passx) outweighs a plain pass, and a testcase whose every section was skipped is
// skipped. A container with no results at all (nothing discovered) is skipped.
Result::Code rollup(Result::Code a, Result::Code b);
// The verdicts that let a job end with exit status 0: passed, passx and skipped.
bool is_success(Result::Code code);
// The verdict's name in capitals, as logs and reports show it ("PASSED").
std::string verdict_text(Result::Code code);
inline const dyn::Value& Passed() {
  return result_of(Result::Code::Passed);
}
inline const dyn::Value& Failed() {
  return result_of(Result::Code::Failed);
}
inline const dyn::Value& Aborted() {
  return result_of(Result::Code::Aborted);
}
inline const dyn::Value& Errored() {
  return result_of(Result::Code::Errored);
}
inline const dyn::Value& Skipped() {
  return result_of(Result::Code::Skipped);
}
inline const dyn::Value& Blocked() {
  return result_of(Result::Code::Blocked);
}
inline const dyn::Value& Passx() {
  return result_of(Result::Code::Passx);
}

class Section;

// Ends a running section with a verdict. It derives from BaseException only, not from the
// ordinary error class, so code that catches ordinary errors around a section's work does not turn
// a verdict into a failure of its own.
class ResultSignal : public dyn::BaseException {
  DYN_CLASS_DECL
 public:
  ResultSignal() = default;
  ResultSignal(dyn::Value result, dyn::Value reason, dyn::Value from_exception, dyn::Value goto_);

  // The verdict (one of the result objects), the text that explains it, the error behind it, and
  // where the run is to go on (a list of section names; None to go on as usual). `goto` is a C++
  // keyword, hence the trailing underscore.
  dyn::Value result, reason, from_exception, goto_;
  // The section whose result operation raised the signal; null when the engine raised it. Only
  // compared, never followed: a step keeps the signals of others from being taken as its own.
  const Section* origin = nullptr;

  dyn::Ref<dyn::BaseException> clone() const override { return std::make_shared<ResultSignal>(*this); }
  [[noreturn]] void raise() const override { throw *this; }
};

// Runs `work` the way the engine runs a testable's work: a result operation goes to `on_signal`,
// any ordinary error (as the language's error) to `on_error`; an interrupt and SystemExit pass
// out. Returns whether `work` ended normally.
bool run_catching(const std::function<void()>& work,
                  const std::function<void(const ResultSignal&)>& on_signal,
                  const std::function<void(const dyn::Ref<dyn::BaseException>&)>& on_error);

// A test section as far as its verdict goes: the result operations, each ending the section. Every
// testable of the engine (the containers whose sections call `self.failed()` among them) is one.
// In the dynamic world they are the members `passed`, `failed`, `aborted`, `errored`, `skipped`,
// `blocked` and `passx`, taking `reason`, `from_exception` and `goto` (all None by default).
// Run-time subclasses may replace any of them.
class Section : public dyn::Object {
  DYN_CLASS_DECL
 public:
  Section() = default;
  explicit Section(std::string name) : name_(std::move(name)) {}
  static dyn::Ref<Section> make(std::string name = {}) { return std::make_shared<Section>(std::move(name)); }

  const std::string& name() const { return name_; }

  [[noreturn]] void end_with(Result::Code code, dyn::Value reason = dyn::None,
                             dyn::Value from_exception = dyn::None, dyn::Value goto_ = dyn::None);
  [[noreturn]] void passed(dyn::Value reason = dyn::None, dyn::Value from_exception = dyn::None,
                           dyn::Value goto_ = dyn::None) {
    end_with(Result::Code::Passed, std::move(reason), std::move(from_exception), std::move(goto_));
  }
  [[noreturn]] void failed(dyn::Value reason = dyn::None, dyn::Value from_exception = dyn::None,
                           dyn::Value goto_ = dyn::None) {
    end_with(Result::Code::Failed, std::move(reason), std::move(from_exception), std::move(goto_));
  }
  [[noreturn]] void aborted(dyn::Value reason = dyn::None, dyn::Value from_exception = dyn::None,
                            dyn::Value goto_ = dyn::None) {
    end_with(Result::Code::Aborted, std::move(reason), std::move(from_exception), std::move(goto_));
  }
  [[noreturn]] void errored(dyn::Value reason = dyn::None, dyn::Value from_exception = dyn::None,
                            dyn::Value goto_ = dyn::None) {
    end_with(Result::Code::Errored, std::move(reason), std::move(from_exception), std::move(goto_));
  }
  [[noreturn]] void skipped(dyn::Value reason = dyn::None, dyn::Value from_exception = dyn::None,
                            dyn::Value goto_ = dyn::None) {
    end_with(Result::Code::Skipped, std::move(reason), std::move(from_exception), std::move(goto_));
  }
  [[noreturn]] void blocked(dyn::Value reason = dyn::None, dyn::Value from_exception = dyn::None,
                            dyn::Value goto_ = dyn::None) {
    end_with(Result::Code::Blocked, std::move(reason), std::move(from_exception), std::move(goto_));
  }
  [[noreturn]] void passx(dyn::Value reason = dyn::None, dyn::Value from_exception = dyn::None,
                          dyn::Value goto_ = dyn::None) {
    end_with(Result::Code::Passx, std::move(reason), std::move(from_exception), std::move(goto_));
  }

  // "<Section 'name'>"
  void repr_into(std::string& out) override;

 private:
  std::string name_;
};

// The section that `self` holds, for C++ that has a section as a value:
// `section_of(self).failed(reason)`. TypeError when `self` is no Section.
Section& section_of(const dyn::Value& self);

}  // namespace tolvar::kadret
