// The console file of a device: a log handler that writes the console output its device's logger
// receives into a file, exactly as it arrived (no line end added per record).
#pragma once

#include "dyn/logging.hpp"

namespace dyn {
class Module;
}

namespace trasko {

class TraskoFileHandler : public dyn::logging::FileHandler {
  DYN_CLASS_DECL
 public:
  TraskoFileHandler(std::string filename, std::string mode = "a");
  static dyn::Ref<TraskoFileHandler> make(std::string filename, std::string mode = "a") {
    return std::make_shared<TraskoFileHandler>(std::move(filename), std::move(mode));
  }
};

// Fills the module `trasko.logs`.
void init_logs_module(dyn::Module& m);

}  // namespace trasko
