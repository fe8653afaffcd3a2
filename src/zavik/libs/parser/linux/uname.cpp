// Parser of "uname -a" (module zavik.libs.parser.linux.uname).
//
// uname prints the kernel name, node name, kernel release, kernel version (several words), machine,
// processor and hardware platform (each left out when unknown) and operating system, one blank
// apart. The kernel version is free text, so the words after it are told apart from it by their
// look: architecture names.
#include <algorithm>
#include <string_view>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/re.hpp"
#include "zavik/extractor/util/schemaengine.hpp"
#include "zavik/libs/parser/linux/linux.hpp"

namespace zavik::libs::parser {

using dyn::Value;
namespace se = zavik::extractor::util;

namespace {

Value uname_schema() {
  return se::schema_dict({{"kernel_name", se::type_str()},
                          {"hostname", se::type_str()},
                          {"kernel_release", se::type_str()},
                          {"kernel_version", se::type_str()},
                          {"machine", se::type_str()},
                          {se::Optional("processor"), se::type_str()},
                          {se::Optional("hardware_platform"), se::type_str()},
                          {"operating_system", se::type_str()}});
}

bool is_architecture(std::string_view word) {
  static const auto arch = dyn::re::compile(
      R"((?:x86_64|amd64|i[3-6]86|aarch64|arm\w*|ppc\w*|powerpc\w*|s390x?|mips\w*|riscv\w*|sparc\w*|ia64|alpha|loongarch\w*|unknown))");
  return bool(arch->fullmatch(word));
}

// The words of the first line that reads as a listing: three words, the version (which starts with
// "#" and may be one word), then machine and operating system at least. They are views into the
// output so that the version keeps its own spacing.
std::vector<std::string_view> first_listing(std::string_view output) {
  static const auto line =
      dyn::re::compile(R"(^[ \t]*((?:\S+[ \t]+){3}#\S*(?:[ \t]+\S+){2,})[ \t]*$)", dyn::re::MULTILINE);
  static const auto word = dyn::re::compile(R"(\S+)");
  auto m = line->search(output);
  std::vector<std::string_view> words;
  if (!m) return words;
  std::string_view text = m.group(1);
  for (const dyn::re::MatchView& w : word->finditer(text)) words.push_back(w.group());
  return words;
}

Value parse_uname(std::string_view output, const dyn::Kwargs&) {
  auto result = dyn::Dict::make();
  auto words = first_listing(output);
  if (words.empty()) return Value(result);
  // Architecture words before the operating system: machine, then processor and platform. The
  // version keeps at least its first word.
  std::size_t last = words.size() - 1, arch = 0;
  while (arch < 3 && last - arch - 1 > 3 && is_architecture(words[last - arch - 1])) ++arch;
  std::size_t version_end = last - std::max<std::size_t>(arch, 1);
  const char* version_start = words[3].data();
  const char* version_stop = words[version_end - 1].data() + words[version_end - 1].size();
  result->set(Value("kernel_name"), Value(words[0]));
  result->set(Value("hostname"), Value(words[1]));
  result->set(Value("kernel_release"), Value(words[2]));
  result->set(Value("kernel_version"), Value(std::string_view(version_start, version_stop - version_start)));
  result->set(Value("machine"), Value(words[version_end]));
  if (arch >= 2) result->set(Value("processor"), Value(words[version_end + 1]));
  if (arch >= 3) result->set(Value("hardware_platform"), Value(words[version_end + 2]));
  result->set(Value("operating_system"), Value(words[last]));
  return Value(result);
}

}  // namespace

ParserDef uname_parser() {
  return {.token = "linux",
          .module = "zavik.libs.parser.linux.uname",
          .name = "UnameA",
          .commands = {"uname -a"},
          .schema = uname_schema,
          .parse = parse_uname};
}

}  // namespace zavik::libs::parser
