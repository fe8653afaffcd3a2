// A library that exports zavik_register_plugin as data, not as a function: the loader must refuse
// it rather than call into it.
extern "C" {
__attribute__((visibility("default"))) int zavik_register_plugin = 7;
}
