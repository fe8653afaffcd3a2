// Example test script and jobs, registered in the module catalog:
// - `examples.scripts.basic`: a script with a common setup, two testcases (one looped, with steps)
//   and a common cleanup; its parameter `fail_check` (False) makes one step fail;
// - `examples.jobs.basic`: a job module running the script as it is;
// - `examples.jobs.failing`: the same with `fail_check=True`, so the job ends with status 1.
#pragma once

namespace examples {

void register_modules();

}  // namespace examples
