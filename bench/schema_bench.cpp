// Checking a routing-table-sized parser output (100k routes in one VRF, 11 keys each) against its
// schema, and compiling the schema, which the parse pipeline does anew for every validation.
#include <benchmark/benchmark.h>

#include <string>

#include "dyn/containers.hpp"
#include "zavik/extractor/util/schemaengine.hpp"

namespace {

using dyn::Value;
using namespace zavik::extractor::util;

constexpr int kRoutes = 100'000;
constexpr int kKeysPerRoute = 11;  // the prefix, five route keys, next_hop_list, its index, three hop keys

Value route_schema() {
  Value hop = schema_dict({{"index", type_int()},
                           {"next_hop", type_str()},
                           {Optional("outgoing_interface"), type_str()},
                           {Optional("updated"), type_str()}});
  Value route =
      schema_dict({{"route", type_str()},
                   {"active", type_bool()},
                   {Optional("metric"), type_int()},
                   {Optional("route_preference"), type_int()},
                   {"source_protocol", Or({Value("ospf"), Value("bgp"), Value("static")})},
                   {"next_hop", schema_dict({{"next_hop_list", schema_dict({{type_int(), hop}})}})}});
  return schema_dict(
      {{"vrf", schema_dict({{Any(), schema_dict({{"routes", schema_dict({{Any(), route}})}})}})}});
}

std::string prefix(int i) {
  return "10." + std::to_string(i >> 16 & 255) + "." + std::to_string(i >> 8 & 255) + "." +
         std::to_string(i & 255) + "/32";
}

const Value& output() {
  static const Value top = [] {
    auto routes = dyn::Dict::make();
    routes->reserve(kRoutes);
    for (int i = 0; i < kRoutes; ++i) {
      std::string p = prefix(i);
      Value hop = dyn::dict({{"index", 1}, {"next_hop", "192.0.2.1"}, {"outgoing_interface", "eth0"}});
      routes->set(p, dyn::dict({{"route", p},
                                {"active", true},
                                {"metric", i % 100},
                                {"source_protocol", i % 2 ? "ospf" : "static"},
                                {"next_hop", dyn::dict({{"next_hop_list", dyn::dict({{1, hop}})}})}}));
    }
    return dyn::dict({{"vrf", dyn::dict({{"default", dyn::dict({{"routes", Value(routes)}})}})}});
  }();
  return top;
}

void BM_ValidateRoutes(benchmark::State& state) {
  const Value& data = output();
  Schema schema(route_schema());
  for (auto _ : state) benchmark::DoNotOptimize(schema.validate(data));
  state.SetItemsProcessed(state.iterations() * kRoutes * kKeysPerRoute);
}
BENCHMARK(BM_ValidateRoutes)->Unit(benchmark::kMillisecond);

// The floor: visiting every key and value of the same output without checking anything. Most of
// the time of both is spent waiting for memory.
std::size_t traverse(const Value& v) {
  std::size_t n = 0;
  if (auto* d = v.as<dyn::Dict>())
    for (auto [k, x] : d->items()) n += 1 + traverse(x) + (k.is_str() ? k.as_str().size() : 0);
  return n;
}

void BM_TraverseOnly(benchmark::State& state) {
  const Value& data = output();
  for (auto _ : state) benchmark::DoNotOptimize(traverse(data));
  state.SetItemsProcessed(state.iterations() * kRoutes * kKeysPerRoute);
}
BENCHMARK(BM_TraverseOnly)->Unit(benchmark::kMillisecond);

// Key selection compares one selected key path with the path of every entry of an output.
void BM_PathMatchEntries(benchmark::State& state) {
  std::vector<Value> entries;
  entries.reserve(kRoutes);
  for (int i = 0; i < kRoutes; ++i)
    entries.push_back(
        dyn::tuple({"vrf", "default", "routes", prefix(i), i % 2 ? "metric" : "route_preference"}));
  Path selected(dyn::list({"vrf", ".*", "routes", "10\\.0\\.", "met"}));
  for (auto _ : state) {
    std::size_t kept = 0;
    for (const Value& e : entries) kept += selected.matches(e);
    benchmark::DoNotOptimize(kept);
  }
  state.SetItemsProcessed(state.iterations() * kRoutes);
}
BENCHMARK(BM_PathMatchEntries)->Unit(benchmark::kMillisecond);

void BM_CompileSchema(benchmark::State& state) {
  Value structure = route_schema();
  for (auto _ : state) benchmark::DoNotOptimize(Schema(structure));
}
BENCHMARK(BM_CompileSchema)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
