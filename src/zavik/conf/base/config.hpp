// Configuration text ready to be sent to a device: one configuration line per text line.
#pragma once

#include <string>
#include <vector>

#include "dyn/object.hpp"

namespace zavik::conf::base {

class CliConfig : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // `device` and `unconfig` are kept for the caller that applies the text.
  explicit CliConfig(std::string text = {}, dyn::Value device = dyn::None, bool unconfig = false)
      : text_(std::move(text)), device_(std::move(device)), unconfig_(unconfig) {}
  static dyn::Ref<CliConfig> make(std::string text = {}, dyn::Value device = dyn::None,
                                  bool unconfig = false) {
    return std::make_shared<CliConfig>(std::move(text), std::move(device), unconfig);
  }

  const std::string& text() const { return text_; }
  std::vector<std::string> lines() const;
  const dyn::Value& device() const { return device_; }
  bool unconfig() const { return unconfig_; }

  bool has_own_attrs() const override { return false; }
  void str_into(std::string& out) override { out += text_; }
  // "<CliConfig: '...'>" with the text as a quoted literal.
  void repr_into(std::string& out) override;
  // No text, nothing to configure.
  bool truthy() override { return !text_.empty(); }

 private:
  std::string text_;
  dyn::Value device_;
  bool unconfig_;
};

}  // namespace zavik::conf::base
