// Parser of "df -P" (module zavik.libs.parser.linux.df): the portable listing, a header naming the
// block size ("1024-blocks") and one line per file system, keyed by mount point. Error lines of df
// ("df: /x: No such file or directory") are no file systems and are passed over.
#include <string>

#include "dyn/containers.hpp"
#include "dyn/numtext.hpp"
#include "dyn/re.hpp"
#include "zavik/extractor/util/schemaengine.hpp"
#include "zavik/libs/parser/linux/linux.hpp"

namespace zavik::libs::parser {

using dyn::Value;
namespace se = zavik::extractor::util;

namespace {

Value df_schema() {
  return se::schema_dict(
      {{"block_size", se::type_int()},
       {"mount_point", se::schema_dict({{se::Any(), se::schema_dict({{"filesystem", se::type_str()},
                                                                     {"blocks", se::type_int()},
                                                                     {"used", se::type_int()},
                                                                     {"available", se::type_int()},
                                                                     {se::Optional("capacity_percent"),
                                                                      se::type_int()}})}})}});
}

Value parse_df(std::string_view output, const dyn::Kwargs&) {
  static const auto header = dyn::re::compile(R"(^Filesystem\s+(\d+)-blocks\s)", dyn::re::MULTILINE);
  static const auto line =
      dyn::re::compile(R"(^(\S+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(?:(\d+)%|-)\s+(\S.*?)\s*$)", dyn::re::MULTILINE);
  auto result = dyn::Dict::make();
  auto mounts = dyn::Dict::make();
  for (const dyn::re::MatchView& m : line->finditer(output)) {
    auto fs = dyn::dict({{"filesystem", Value(m.group(1))},
                         {"blocks", Value(dyn::parse_int(m.group(2)))},
                         {"used", Value(dyn::parse_int(m.group(3)))},
                         {"available", Value(dyn::parse_int(m.group(4)))}});
    if (m.has(5)) fs.as<dyn::Dict>()->set(Value("capacity_percent"), Value(dyn::parse_int(m.group(5))));
    mounts->set(Value(m.group(6)), fs);
  }
  if (mounts->empty()) return Value(result);
  auto h = header->search(output);
  result->set(Value("block_size"), Value(h ? dyn::parse_int(h.group(1)) : dyn::Int(512)));
  result->set(Value("mount_point"), Value(mounts));
  return Value(result);
}

}  // namespace

ParserDef df_parser() {
  return {.token = "linux",
          .module = "zavik.libs.parser.linux.df",
          .name = "DfP",
          .commands = {"df -P"},
          .schema = df_schema,
          .parse = parse_df,
          .exclude = {"used", "available", "capacity_percent"}};
}

}  // namespace zavik::libs::parser
