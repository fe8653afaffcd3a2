// The parser library's modules in the process's module catalog.
#pragma once

namespace zavik::libs::parser {

// Makes every parser class of the library (once per process) and registers the modules:
// the package zavik.libs.parser, whose directory is the one holding the index file parsers.json,
// its lookups zavik.libs.parser.utils (and .utils.common), one package per token
// (zavik.libs.parser.linux) and one module per parser source file (zavik.libs.parser.linux.uname)
// holding that file's parser classes.
void register_modules();

}  // namespace zavik::libs::parser
