// SPDX-License-Identifier: MIT
// formc against the size of a set: compiling `Font.Style = [e0, e1, ...]` and decoding the stream
// back, from 25,000 to 400,000 elements, with the time each element takes.
//   formc_bench [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../support/machine.h"
#include "decode.h"
#include "stream_writer.h"
#include "text_parser.h"

namespace {

std::string SetForm(std::int64_t elements) {
  std::string text = "form F: T\nFont.Style = [";
  for (std::int64_t i = 0; i < elements; ++i) {
    text += i ? ", e" : "e";
    text += std::to_string(i);
  }
  return text + "]\n";
}

// Time per element: flat across the sizes when the work is linear in them.
void PerElement(benchmark::State& state) {
  state.counters["per_element"] =
      benchmark::Counter(static_cast<double>(state.range(0)),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void CompileSet(benchmark::State& state) {
  const std::string text = SetForm(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(formc::WriteFormStream(formc::ParseFormText(text)));
  PerElement(state);
}
BENCHMARK(CompileSet)->Arg(25000)->Arg(50000)->Arg(100000)->Arg(200000)->Arg(400000)->Unit(benchmark::kMillisecond);

void DecodeSet(benchmark::State& state) {
  const std::vector<std::uint8_t> stream = formc::WriteFormStream(formc::ParseFormText(SetForm(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(formc::DecodeFormStream(stream));
  PerElement(state);
}
BENCHMARK(DecodeSet)->Arg(25000)->Arg(50000)->Arg(100000)->Arg(200000)->Arg(400000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string loadBefore = bench::LoadAverage();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("load average before %s, after %s\n", loadBefore.c_str(), bench::LoadAverage().c_str());
  return 0;
}
