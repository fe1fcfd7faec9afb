// SPDX-License-Identifier: MIT
// Text for the pixels the layer draws itself: the desktop's sans-serif font, found with fontconfig
// and rendered with FreeType. Both are loaded when the first font is opened, never at start-up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/layer/layer.h"

namespace layer::text {

// How text stands in a one-line message (stderr, the journal), where nothing may break the line or
// drive the terminal: controls, C1 controls and the marks that break or reorder a line are escaped
// (\t, \xNN, \uNNNN), and malformed UTF-8 (platform/utf8.h's bad characters) is shown byte by byte.
enum class Escaping {
  kProse,   // a message's own text: a line break, or a run of them, becomes one space
  kQuoted,  // a value quoted inside a message (a display's name): backslashes and line breaks are
            // escaped too (\\, \n), so that the value reads back exactly
};
// Appends text to out; false when it stopped, between characters, at `limit` bytes.
bool AppendEscaped(std::string& out, std::string_view text, Escaping how, std::size_t limit = std::string::npos);
// The value as it stands quoted in a one-line message.
std::string Quoted(std::string_view value);
// Writes a line to stderr in one write where the system takes it whole, so that it reaches a pipe
// or the journal in one piece; nothing when there is nowhere to write.
void WriteStderr(std::string_view line);
// "<program>: <line>" as one escaped line of at most 4,096 bytes (cut with "..."), written to stderr
// in one write: what went wrong, said once, by a program that goes on (or ends, DisplayLost).
void WriteProgramLine(std::string_view line);

// One face at one pixel size. Not copyable: it owns its FreeType objects.
class Font {
 public:
  // Null when the text libraries cannot be loaded or the desktop has no font; WhyUnavailable() says which.
  static std::unique_ptr<Font> Open(int pixelSize);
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

  struct Impl;

 private:
  explicit Font(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Why the last Font::Open gave null; empty after one that succeeded.
const std::string& WhyUnavailable();

// Forgets the loaded libraries' entry points and the font found, so that the next Open loads and
// looks up again: with the given library names when the libraries are loaded lazily (null: the
// usual ones). For tests of a desktop without fonts or without the libraries.
void ResetForTesting(const char* freetypeLibrary = nullptr, const char* fontconfigLibrary = nullptr);

}  // namespace layer::text
