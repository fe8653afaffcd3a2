// Registration of the job runner's package `tolvar.lonsa` (its attribute `runtime`) and its module
// `tolvar.lonsa.job`.
#pragma once

namespace tolvar::lonsa {

void register_modules();

}  // namespace tolvar::lonsa
