// The first member of a library's definition record (a parser's token, a feature's name): a text
// that also records where the record begins. A record is written as one braced initialiser whose
// first member stands on its first line, whereas a member initialised by default would be
// evaluated at the closing brace. The library indexes link to that line.
#pragma once

#include <source_location>
#include <string>
#include <utility>

namespace zavik::libs {

struct LeadingText {
  LeadingText(const char* text_, std::source_location at_ = std::source_location::current())
      : text(text_), at(at_) {}
  LeadingText(std::string text_, std::source_location at_ = std::source_location::current())
      : text(std::move(text_)), at(at_) {}
  operator const std::string&() const { return text; }

  std::string text;
  std::source_location at;
};

}  // namespace zavik::libs
