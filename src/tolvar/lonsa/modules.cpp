/*
 * Enters the job runner's package and its job module in the module catalog, each with its filling
 * function.
 */
#include "tolvar/lonsa/modules.hpp"

#include "dyn/module.hpp"
#include "tolvar/lonsa/job.hpp"
#include "tolvar/lonsa/runtime.hpp"

namespace tolvar::lonsa {

void register_modules() {
  dyn::register_module({"tolvar.lonsa", true, init_lonsa_module});
  dyn::register_module({"tolvar.lonsa.job", false, init_job_module});
}

}  // namespace tolvar::lonsa
