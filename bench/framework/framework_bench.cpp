// SPDX-License-Identifier: MIT
// The framework's own costs on the headless display: the show-time bracket against the number of
// windows it disables and enables again, and reading a form from its description.
//   framework_bench [--csv=FILE] [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "framework/application.h"
#include "framework/modal.h"
#include "framework/screen.h"
#include "platform/headless/headless.h"

namespace {

LRESULT CALLBACK PlainWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, msg, wParam, lParam);
}

// The program's two forms and `visible` visible, enabled top-level windows on the thread: the
// application's own window, the main form, and plain windows for the rest.
class Program {
 public:
  explicit Program(long visible) {
    headless::Reset();
    headless::KeepRequests(false);
    fw::Screen = new fw::TScreen(nullptr);
    fw::Application = new fw::TApplication(nullptr);
    fw::Application->MainFormOnTaskBar = true;
    fw::Application->CreateForm(Form1);
    fw::Application->CreateForm(Form2);
    if (visible >= 2) Form1->Show();
    for (long i = 2; i < visible; ++i) {
      platform::WindowParams params;
      params.proc = &PlainWindowProc;
      ShowWindow(platform::CreateTopLevelWindow(params), SW_SHOWNA);
    }
  }
  ~Program() {
    delete std::exchange(fw::Application, nullptr);
    delete std::exchange(fw::Screen, nullptr);
    Form1 = nullptr;
    Form2 = nullptr;
    headless::Reset();
  }
};

void Bracket(benchmark::State& state) {
  Program program(state.range(0));
  for (auto _ : state) Form2->DoShow();
  state.SetComplexityN(state.range(0));
}
BENCHMARK(Bracket)->RangeMultiplier(10)->Range(1, 10000)->Complexity(benchmark::oN);

template <class T>
void ReadForm(benchmark::State& state, const char* resource) {
  Program program(1);
  const auto description = platform::FindRawDataResource(resource);
  for (auto _ : state) {
    T* form = nullptr;
    fw::Application->CreateFormFrom(form, description, resource);
    delete form;
  }
}
void ReadForm1(benchmark::State& state) { ReadForm<TForm1>(state, "TFORM1"); }
void ReadForm2(benchmark::State& state) { ReadForm<TForm2>(state, "TFORM2"); }
BENCHMARK(ReadForm1)->Unit(benchmark::kMicrosecond);
BENCHMARK(ReadForm2)->Unit(benchmark::kMicrosecond);

// Keeps the bracket's timings to fit its cost line after the run.
class Collector : public benchmark::ConsoleReporter {
 public:
  struct Point {
    double windows;
    double nanoseconds;
  };
  std::vector<Point> bracket;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.benchmark_name().rfind("Bracket/", 0) == 0) {
        bracket.push_back({static_cast<double>(run.complexity_n), run.GetAdjustedCPUTime()});
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string csv;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--csv=", 6) == 0) {
      csv = argv[i] + 6;
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  const auto& points = collector.bracket;
  if (points.size() < 2) return 0;
  // time = fixed + perWindow * windows, fitted by least squares on the relative error, so that the
  // small runs that show the fixed part weigh as much as the large ones.
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& p : points) {
    const double w = 1.0 / (p.nanoseconds * p.nanoseconds);
    n += w;
    sx += w * p.windows;
    sy += w * p.nanoseconds;
    sxx += w * p.windows * p.windows;
    sxy += w * p.windows * p.nanoseconds;
  }
  const double perWindow = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  const double fixed = (sy - perWindow * sx) / n;
  std::printf("\nShow-time bracket (CPU time): windows  ns/call  ns/window\n");
  for (const auto& p : points) std::printf("  %10.0f %10.1f %10.2f\n", p.windows, p.nanoseconds, p.nanoseconds / p.windows);
  std::printf("Fitted line: %.1f ns fixed + %.2f ns per window\n", fixed, perWindow);
  if (!csv.empty()) {
    std::ofstream out(csv);
    out << "windows,nanoseconds\n";
    for (const auto& p : points) out << p.windows << ',' << p.nanoseconds << '\n';
  }
  return 0;
}
