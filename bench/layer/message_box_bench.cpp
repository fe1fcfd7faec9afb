// SPDX-License-Identifier: MIT
// What a message box costs the layer, on the headless display: finding and opening the font (the
// first box's price), laying out and painting a face at each DPI, and a whole box from request to
// answer.
//   message_box_bench [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/layer/box_painter.h"
#include "platform/layer/text.h"
#include "platform/headless/headless.h"

namespace {

constexpr const char* kText =
    "Exception FormReadError in module Pellisk.\nError reading Form2.OnShow: TForm2 publishes no method FormShoe.";

std::unique_ptr<layer::text::Font> OpenOrSkip(benchmark::State& state, int pixels) {
  auto font = layer::text::Font::Open(pixels);
  if (!font) state.SkipWithError(("no font: " + layer::text::WhyUnavailable()).c_str());
  return font;
}

// fontconfig's configuration read and the font looked up again each time, as for a first box.
void FindAndOpenFont(benchmark::State& state) {
  for (auto _ : state) {
    layer::text::ResetForTesting();
    auto font = OpenOrSkip(state, 12);
    benchmark::DoNotOptimize(font.get());
  }
}
BENCHMARK(FindAndOpenFont)->Unit(benchmark::kMillisecond);

// The font file known: what every later box pays to open its face.
void OpenFont(benchmark::State& state) {
  OpenOrSkip(state, 12);
  for (auto _ : state) {
    auto font = OpenOrSkip(state, 12);
    benchmark::DoNotOptimize(font.get());
  }
}
BENCHMARK(OpenFont)->Unit(benchmark::kMicrosecond);

// A fresh face each time, as each box opens its own: every glyph is rendered anew.
void LayOutAndPaint(benchmark::State& state) {
  const auto dpi = static_cast<unsigned>(state.range(0));
  layer::Image image;
  for (auto _ : state) {
    auto font = OpenOrSkip(state, layer::box::FontPixels(dpi));
    const layer::box::Face face = layer::box::LayOut(platform::MessageBoxKind::Error, kText, dpi, font.get());
    layer::box::Paint(face, font.get(), false, image);
    benchmark::DoNotOptimize(image.pixels.data());
  }
  state.counters["pixels"] = static_cast<double>(image.pixels.size());
}
BENCHMARK(LayOutAndPaint)->Arg(96)->Arg(144)->Arg(192)->Unit(benchmark::kMicrosecond);

// A box with no font: the sign and the stroked OK only.
void PaintWithoutText(benchmark::State& state) {
  layer::Image image;
  for (auto _ : state) {
    const layer::box::Face face = layer::box::LayOut(platform::MessageBoxKind::Error, kText, 96, nullptr);
    layer::box::Paint(face, nullptr, false, image);
    benchmark::DoNotOptimize(image.pixels.data());
  }
}
BENCHMARK(PaintWithoutText)->Unit(benchmark::kMicrosecond);

// ShowMessageBox from request to the user's Return: window, face, loop, teardown. Its stderr line
// goes to /dev/null meanwhile.
void ShowBox(benchmark::State& state) {
  struct Quiet {
    int saved = dup(STDERR_FILENO);
    Quiet() {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
      close(null);
    }
    ~Quiet() {
      dup2(saved, STDERR_FILENO);
      close(saved);
    }
  } quiet;
  headless::Reset();
  for (auto _ : state) {
    platform::ShowMessageBox(nullptr, "Pellisk", kText, platform::MessageBoxKind::Error, true);
  }
  headless::Reset();
}
BENCHMARK(ShowBox)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
