// Registration of the package `zavik.extractor` in the module catalog.
#pragma once

namespace zavik::extractor {

// Registers the parser base `zavik.extractor`, `zavik.extractor.util` and the services the parser
// base uses (exceptions, schema engine, usage map).
void register_modules();

}  // namespace zavik::extractor
