// SPDX-License-Identifier: MIT
// A message box's face, drawn by our own code: the sign is a disc and strokes whose edges are
// anti-aliased by their distance from each pixel's centre, so no icon theme is needed; the text is
// the desktop's font through layer::text.
// No call here may need the maths library (the program does not load it): square roots compile to
// one instruction (this file is built with -fno-math-errno) and rounding is done by hand.
#include "platform/layer/box_painter.h"

#include <algorithm>
#include <cmath>

#include "platform/layer/pixels.h"
#include "platform/layer/scale.h"
#include "platform/utf8.h"

namespace layer::box {
namespace {

struct Point {
  double x;
  double y;
};

double Clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

unsigned Alpha(double coverage) { return static_cast<unsigned>(Clamp01(coverage) * 255 + 0.5); }

double Distance(Point a, Point b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y)); }

// From p to the nearest point of the segment a-b.
double SegmentDistance(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  const double t = length2 > 0 ? Clamp01(((p.x - a.x) * dx + (p.y - a.y) * dy) / length2) : 0;
  return Distance(p, Point{a.x + t * dx, a.y + t * dy});
}

// Coverage of a pixel by a shape whose edge lies `inside` pixels from its centre (negative: outside).
double EdgeCoverage(double inside) { return Clamp01(inside + 0.5); }

// Blends rgb over every pixel of the box [left, right) x [top, bottom) by coverage(pixel centre).
template <class Coverage>
void FillShape(Image& image, double left, double top, double right, double bottom, std::uint32_t rgb, Coverage coverage) {
  const int x0 = std::max(0, static_cast<int>(left) - 1), y0 = std::max(0, static_cast<int>(top) - 1);
  const int x1 = std::min(image.width, static_cast<int>(right) + 2), y1 = std::min(image.height, static_cast<int>(bottom) + 2);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) Blend(image, x, y, rgb, Alpha(coverage(Point{x + 0.5, y + 0.5})));
  }
}

void FillRect(Image& image, const RECT& r, std::uint32_t rgb) {
  for (int y = std::max(0, static_cast<int>(r.top)); y < std::min(image.height, static_cast<int>(r.bottom)); ++y) {
    for (int x = std::max(0, static_cast<int>(r.left)); x < std::min(image.width, static_cast<int>(r.right)); ++x) {
      Blend(image, x, y, rgb, 255);
    }
  }
}

// Strokes of width w, with round ends, drawn as one shape so that where they cross is not blended twice.
void Strokes(Image& image, std::initializer_list<std::pair<Point, Point>> segments, double w, std::uint32_t rgb) {
  double left = image.width, top = image.height, right = 0, bottom = 0;
  for (const auto& [a, b] : segments) {
    left = std::min({left, a.x - w, b.x - w});
    top = std::min({top, a.y - w, b.y - w});
    right = std::max({right, a.x + w, b.x + w});
    bottom = std::max({bottom, a.y + w, b.y + w});
  }
  FillShape(image, left, top, right, bottom, rgb, [&](Point p) {
    double nearest = 1e9;
    for (const auto& [a, b] : segments) nearest = std::min(nearest, SegmentDistance(p, a, b));
    return EdgeCoverage(w / 2 - nearest);
  });
}

void PaintSign(Image& image, platform::MessageBoxKind kind, const RECT& r) {
  const double size = r.right - r.left;
  const Point c{r.left + size / 2, r.top + size / 2};
  const double radius = size / 2;
  const std::uint32_t disc = kind == platform::MessageBoxKind::Information ? kInformationBlue : kErrorRed;
  FillShape(image, r.left, r.top, r.right, r.bottom, disc, [&](Point p) { return EdgeCoverage(radius - Distance(p, c)); });
  switch (kind) {
    case platform::MessageBoxKind::Error: {
      const double arm = size * 0.19;
      Strokes(image, {{Point{c.x - arm, c.y - arm}, Point{c.x + arm, c.y + arm}}, {Point{c.x + arm, c.y - arm}, Point{c.x - arm, c.y + arm}}},
              size * 0.1, kSignGlyph);
      break;
    }
    case platform::MessageBoxKind::Information: {
      const double dot = size * 0.075;
      const Point dotCentre{c.x, r.top + size * 0.27};
      FillShape(image, dotCentre.x - dot, dotCentre.y - dot, dotCentre.x + dot, dotCentre.y + dot, kSignGlyph,
                [&](Point p) { return EdgeCoverage(dot - Distance(p, dotCentre)); });
      Strokes(image, {{Point{c.x, r.top + size * 0.45}, Point{c.x, r.top + size * 0.74}}}, size * 0.12, kSignGlyph);
      break;
    }
  }
}

// "OK" in strokes, for a box whose font could not be had: the button still says what it is.
void PaintStrokedOk(Image& image, const RECT& button, unsigned dpi) {
  const double scale = dpi / 96.0;
  const double h = 9 * scale, w = std::max(1.0, 1.3 * scale);
  const double oWidth = 0.8 * h, kWidth = 0.62 * h, gap = 0.3 * h;
  const double left = (button.left + button.right) / 2.0 - (oWidth + gap + kWidth) / 2;
  const double top = (button.top + button.bottom) / 2.0 - h / 2;
  // The O: a ring around a short upright segment.
  const double ring = oWidth / 2 - w / 2;
  const Point a{left + oWidth / 2, top + oWidth / 2}, b{left + oWidth / 2, top + h - oWidth / 2};
  FillShape(image, left - w, top - w, left + oWidth + w, top + h + w, kTextColor,
            [&](Point p) { return EdgeCoverage(w / 2 - std::abs(SegmentDistance(p, a, b) - ring)); });
  const double k = left + oWidth + gap + w / 2;
  Strokes(image,
          {{Point{k, top + w / 2}, Point{k, top + h - w / 2}},
           {Point{k, top + h * 0.62}, Point{k + kWidth - w / 2, top + w / 2}},
           {Point{k + kWidth * 0.35, top + h * 0.45}, Point{k + kWidth - w / 2, top + h - w / 2}}},
          w, kTextColor);
}

// Tabs are spaces and other control characters are dropped: they have no glyphs to show.
std::u32string Printable(std::u32string_view line) {
  std::u32string out;
  for (char32_t c : line) {
    if (c == U'\t') {
      out += U"    ";
    } else if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0)) {
      out += c;
    }
  }
  return out;
}

void TrimRight(std::u32string& line) {
  while (!line.empty() && line.back() == U' ') line.pop_back();
}

// Breaks the text into lines of at most maxWidth pixels, at spaces where it can and inside a word
// that is wider than a line by itself. Stops once there are more lines than a box shows.
std::vector<std::u32string> Wrap(std::u32string_view text, int maxWidth, const text::Font& font) {
  std::vector<std::u32string> lines;
  auto full = [&] { return lines.size() > kMaxLines; };
  std::size_t start = 0;
  while (start <= text.size() && !full()) {
    std::size_t end = text.find_first_of(U"\r\n", start);
    if (end == std::u32string_view::npos) end = text.size();
    const std::u32string paragraph = Printable(text.substr(start, end - start));
    start = end + (text.substr(end, 2) == U"\r\n" ? 2 : 1);

    std::u32string line;
    std::size_t i = 0;
    if (paragraph.empty()) lines.emplace_back();
    while (i < paragraph.size() && !full()) {
      std::size_t wordEnd = paragraph.find(U' ', i);
      if (wordEnd == std::u32string::npos) wordEnd = paragraph.size();
      std::size_t next = paragraph.find_first_not_of(U' ', wordEnd);
      if (next == std::u32string::npos) next = paragraph.size();
      std::u32string word = paragraph.substr(i, wordEnd - i);
      if (!line.empty() && font.Width(line + word) > maxWidth) {
        TrimRight(line);
        lines.push_back(std::move(line));
        line.clear();
        continue;  // the same word again, on a line of its own
      }
      while (line.empty() && font.Width(word) > maxWidth && !full()) {
        std::size_t fits = 1;
        while (fits < word.size() && font.Width(std::u32string_view(word).substr(0, fits + 1)) <= maxWidth) ++fits;
        lines.push_back(word.substr(0, fits));
        word.erase(0, fits);
      }
      line += word;
      line += paragraph.substr(wordEnd, next - wordEnd);
      i = next;
    }
    if (!line.empty() && !full()) {
      TrimRight(line);
      lines.push_back(std::move(line));
    }
    if (end == text.size()) break;
  }
  if (lines.size() > kMaxLines) {
    lines.resize(kMaxLines);
    std::u32string& last = lines.back();
    while (!last.empty() && font.Width(last + U"\u2026") > maxWidth) last.pop_back();
    last += U"\u2026";
  }
  return lines;
}

}  // namespace

int Scaled(int length96, unsigned dpi) { return ScaledForDpi(length96, dpi); }

int FontPixels(unsigned dpi) { return Scaled(12, dpi); }

Face LayOut(platform::MessageBoxKind kind, std::string_view text, unsigned dpi, const text::Font* font) {
  Face face;
  face.kind = kind;
  face.dpi = dpi;
  auto s = [dpi](int v) { return Scaled(v, dpi); };
  const int pad = s(18), signSize = s(32);
  face.sign = RECT{pad, pad, pad + signSize, pad + signSize};
  face.textLeft = pad + signSize + s(12);

  int textWidth = 0, textHeight = 0;
  if (font) {
    face.lines = Wrap(platform::utf8::Decode(text), s(420), *font);
    face.ascent = font->Ascent();
    face.lineHeight = font->LineHeight();
    for (const auto& line : face.lines) textWidth = std::max(textWidth, font->Width(line));
    textHeight = static_cast<int>(face.lines.size()) * face.lineHeight;
  }
  // A short text sits level with the middle of the sign.
  face.textTop = pad + std::max(0, (signSize - textHeight) / 2);
  face.stripTop = pad + std::max(signSize, textHeight) + pad;

  const int buttonWidth = s(88), buttonHeight = s(26), buttonRight = s(18), buttonBottom = s(12);
  face.width = std::max({face.textLeft + textWidth + pad, pad + buttonWidth + buttonRight, s(260)});
  face.height = face.stripTop + buttonBottom + buttonHeight + buttonBottom;
  face.button = RECT{face.width - buttonRight - buttonWidth, face.height - buttonBottom - buttonHeight,
                     face.width - buttonRight, face.height - buttonBottom};
  return face;
}

void Paint(const Face& face, const text::Font* font, bool pressed, Image& image) {
  image.width = face.width;
  image.height = face.height;
  image.pixels.assign(static_cast<std::size_t>(face.width) * static_cast<std::size_t>(face.height), 0xFF000000u | kWindowColor);
  FillRect(image, RECT{0, face.stripTop, face.width, face.height}, kStripColor);

  PaintSign(image, face.kind, face.sign);

  if (font) {
    int baseline = face.textTop + face.ascent;
    for (const auto& line : face.lines) {
      font->Draw(image, face.textLeft, baseline, line, kTextColor);
      baseline += face.lineHeight;
    }
  }

  const RECT& b = face.button;
  const int border = std::max(1, Scaled(2, face.dpi));
  FillRect(image, b, kButtonBorder);
  FillRect(image, RECT{b.left + border, b.top + border, b.right - border, b.bottom - border}, pressed ? kButtonPressed : kButtonFace);
  if (font) {
    const std::u32string label = U"OK";
    const int x = (b.left + b.right - font->Width(label)) / 2;
    const int baseline = (b.top + b.bottom - face.lineHeight) / 2 + face.ascent;
    font->Draw(image, x, baseline, label, kTextColor);
  } else {
    PaintStrokedOk(image, b, face.dpi);
  }
}

}  // namespace layer::box
