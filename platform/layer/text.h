// SPDX-License-Identifier: MIT
// Text for the pixels the layer draws itself: the desktop's sans-serif font, found with fontconfig
// and rendered with FreeType. Both are loaded when the first font is opened, never at start-up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/escape.h"
#include "platform/layer/layer.h"

namespace layer::text {

// Outside text in a one-line message, by the rule the program and formc share (platform/escape.h).
using platform::escape::AppendEscaped;
using platform::escape::Escaping;
using platform::escape::Quoted;

// Writes a line to stderr in one write where the system takes it whole, so that it reaches a pipe
// or the journal in one piece; nothing when there is nowhere to write.
void WriteStderr(std::string_view line);
// "<program>: <line>" as one escaped line of at most 4,096 bytes (cut with "..."), written to stderr
// in one write: what went wrong, said once, by a program that goes on (or ends, DisplayLost).
void WriteProgramLine(std::string_view line);

// One glyph as coverage, 0..255, width x height, with its place from the pen on the baseline.
struct Glyph {
  int advance = 0;
  int left = 0;  // from the pen to the bitmap's left edge
  int top = 0;   // from the baseline up to the bitmap's top row
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> coverage;
};

// Where a font's glyphs come from: a font file through FreeType, or a window system's own fonts
// (Display::ServerFont).
class GlyphSource {
 public:
  virtual ~GlyphSource() = default;
  virtual int Ascent() const = 0;
  virtual int LineHeight() const = 0;
  // A glyph that cannot be had is drawn as nothing rather than failing the whole text.
  virtual Glyph Render(char32_t c) = 0;
  virtual int Kerning(char32_t /*previous*/, char32_t /*next*/) { return 0; }
  // What the text is drawn with, as a message names it: a font file's path, a server's font.
  virtual std::string Name() const = 0;
};

// One face at one pixel size, its glyphs rendered once. Not copyable.
class Font {
 public:
  // The desktop's sans-serif through fontconfig; where fontconfig cannot be had or finds none, the
  // font the program's package depends on, by its path; where FreeType cannot be had or no file
  // opens, the display's own font (the X server's). Null when none can be had. WhyUnavailable()
  // says what was missing.
  static std::unique_ptr<Font> Open(int pixelSize);
  explicit Font(std::unique_ptr<GlyphSource> source);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  int Ascent() const;
  int LineHeight() const;
  // The advance of the whole run, kerning included.
  int Width(std::u32string_view text) const;
  // Draws the run with its baseline at y, blending `rgb` (0xRRGGBB) by each glyph's coverage; pixels
  // outside the image are left alone.
  void Draw(Image& image, int x, int baseline, std::u32string_view text, std::uint32_t rgb) const;
  std::string Name() const;

 private:
  const Glyph& GlyphOf(char32_t c) const;

  std::unique_ptr<GlyphSource> source_;
  mutable std::unordered_map<char32_t, Glyph> glyphs_;
};

// What kept the last Font::Open from the desktop's own font (fontconfig's sans-serif); empty when
// it was had. Also set when another font stood in for it.
const std::string& WhyUnavailable();

// Forgets the loaded libraries' entry points and the font found, so that the next Open loads and
// looks up again: with the given library names when the libraries are loaded lazily (null: the
// usual ones) and the given font for where fontconfig finds none (null: the usual one; kept, not
// copied). For tests
// of a desktop without fonts or without the libraries.
void ResetForTesting(const char* freetypeLibrary = nullptr, const char* fontconfigLibrary = nullptr,
                     const char* fallbackFont = nullptr);

}  // namespace layer::text
