// SPDX-License-Identifier: MIT
// The desktop's sans-serif font through fontconfig and FreeType. Built with PELLISK_LAZY_TEXT (the
// default) both libraries are opened with dlopen by the first Font::Open, so that a program that
// never shows text neither links nor maps them; without it they are linked as usual. Either way the
// calls go through one table of entry points, typed by the libraries' own headers.
#include "platform/layer/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "platform/layer/library.h"
#include "platform/layer/pixels.h"
#include "platform/utf8.h"

namespace layer::text {
namespace {

#define PELLISK_FREETYPE_CALLS(X) \
  X(FT_Init_FreeType)             \
  X(FT_Done_FreeType)             \
  X(FT_New_Face)                  \
  X(FT_Done_Face)                 \
  X(FT_Set_Pixel_Sizes)           \
  X(FT_Get_Char_Index)            \
  X(FT_Load_Glyph)                \
  X(FT_Get_Kerning)

#define PELLISK_FONTCONFIG_CALLS(X) \
  X(FcInitLoadConfigAndFonts)       \
  X(FcConfigDestroy)                \
  X(FcNameParse)                    \
  X(FcConfigSubstitute)             \
  X(FcDefaultSubstitute)            \
  X(FcFontMatch)                    \
  X(FcPatternGetString)             \
  X(FcPatternGetInteger)            \
  X(FcPatternDestroy)

PELLISK_LIBRARY_TABLE(FreetypeApi, PELLISK_FREETYPE_CALLS);
PELLISK_LIBRARY_TABLE(FontconfigApi, PELLISK_FONTCONFIG_CALLS);

constexpr const char* kFreetype = "libfreetype.so.6";
constexpr const char* kFontconfig = "libfontconfig.so.1";

// What the process has found out so far; kept, as fonts do not come and go while a program runs.
struct State {
  std::string freetypeName = kFreetype;
  std::string fontconfigName = kFontconfig;
  bool loadTried = false;
  bool loaded = false;
  FreetypeApi ft;
  FontconfigApi fc;
  bool fontLookedUp = false;
  std::string fontFile;  // empty when the desktop has no font
  int fontIndex = 0;
  std::string why;
};

State& S() {
  static State state;
  return state;
}

bool LoadLibraries(State& s) {
#if PELLISK_LAZY_TEXT
  // The handles stay open for the rest of the process: the next box uses the same entry points.
  s.why = library::Open(s.freetypeName.c_str(), s.ft);
  if (s.why.empty()) s.why = library::Open(s.fontconfigName.c_str(), s.fc);
  return s.why.empty();
#else
  FreetypeApi::Link(s.ft);
  FontconfigApi::Link(s.fc);
  return true;
#endif
}

// Asks fontconfig which file the desktop's "sans-serif" is, as every desktop program would.
void LookUpFont(State& s) {
  const FontconfigApi& fc = s.fc;
  FcConfig* config = fc.FcInitLoadConfigAndFonts_();
  if (!config) {
    s.why = "fontconfig could not load its configuration";
    return;
  }
  struct Owned {
    const FontconfigApi& fc;
    FcConfig* config;
    FcPattern* pattern = nullptr;
    FcPattern* match = nullptr;
    ~Owned() {
      if (match) fc.FcPatternDestroy_(match);
      if (pattern) fc.FcPatternDestroy_(pattern);
      fc.FcConfigDestroy_(config);
    }
  } owned{fc, config};
  owned.pattern = fc.FcNameParse_(reinterpret_cast<const FcChar8*>("sans-serif"));
  if (!owned.pattern) {
    s.why = "fontconfig could not parse a font name";
    return;
  }
  fc.FcConfigSubstitute_(config, owned.pattern, FcMatchPattern);
  fc.FcDefaultSubstitute_(owned.pattern);
  FcResult result = FcResultNoMatch;
  owned.match = fc.FcFontMatch_(config, owned.pattern, &result);
  FcChar8* file = nullptr;
  if (!owned.match || fc.FcPatternGetString_(owned.match, FC_FILE, 0, &file) != FcResultMatch || !file || !*file) {
    s.why = "fontconfig knows no font for sans-serif";
    return;
  }
  s.fontFile = reinterpret_cast<const char*>(file);
  if (fc.FcPatternGetInteger_(owned.match, FC_INDEX, 0, &s.fontIndex) != FcResultMatch) s.fontIndex = 0;
}

int RoundUp26_6(FT_Pos value) { return static_cast<int>((value + 63) >> 6); }
int Round26_6(FT_Pos value) { return static_cast<int>((value + 32) >> 6); }

}  // namespace

bool AppendEscaped(std::string& out, std::string_view text, Escaping how, std::size_t limit) {
  char escape[16];
  auto put = [&](std::string_view unit) {
    if (out.size() + unit.size() > limit) return false;
    out += unit;
    return true;
  };
  const bool quoted = how == Escaping::kQuoted;
  bool inBreak = false;
  for (std::size_t i = 0; i < text.size();) {
    const platform::utf8::Char c = platform::utf8::DecodeAt(text, i);
    const char32_t cp = c.codePoint;
    if (!quoted && (cp == '\n' || cp == '\r')) {
      if (!inBreak && !put(" ")) return false;
      inBreak = true;
      ++i;
      continue;
    }
    inBreak = false;
    if (!c.valid) {
      // Each byte of a malformed sequence as it is, so that the value reads back exactly.
      std::string bytes;
      for (std::size_t k = 0; k < c.length; ++k) {
        std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(text[i + k])));
        bytes += escape;
      }
      if (!put(bytes)) return false;
    } else if (cp == '\t') {
      if (!put("\\t")) return false;
    } else if (quoted && cp == '\n') {
      if (!put("\\n")) return false;
    } else if (quoted && cp == '\\') {
      if (!put("\\\\")) return false;
    } else if (cp < 0x20 || cp == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(cp));  // a C0 control
      if (!put(escape)) return false;
    } else if ((cp >= 0x80 && cp < 0xA0) || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
               (cp >= 0x2066 && cp <= 0x2069)) {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
      if (!put(escape)) return false;
    } else if (!put(text.substr(i, c.length))) {
      return false;
    }
    i += c.length;
  }
  return true;
}

std::string Quoted(std::string_view value) {
  std::string out;
  AppendEscaped(out, value, Escaping::kQuoted);
  return out;
}

void WriteStderr(std::string_view line) {
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void WriteProgramLine(std::string_view line) {
  std::string out;
  constexpr std::size_t kLimit = 4096 - 4;  // room for "...\n"
  const bool whole = AppendEscaped(out, program_invocation_short_name, Escaping::kProse, kLimit) &&
                     AppendEscaped(out, ": ", Escaping::kProse, kLimit) && AppendEscaped(out, line, Escaping::kProse, kLimit);
  if (!whole) out += "...";
  out += '\n';
  WriteStderr(out);
}

struct Font::Impl {
  struct Glyph {
    FT_UInt index = 0;
    int advance = 0;
    int left = 0;  // from the pen to the bitmap's left edge
    int top = 0;   // from the baseline up to the bitmap's top row
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> coverage;  // width x height, 0..255
  };

  const FreetypeApi& ft;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  mutable std::unordered_map<char32_t, Glyph> glyphs;

  explicit Impl(const FreetypeApi& api) : ft(api) {}
  ~Impl() {
    if (face) ft.FT_Done_Face_(face);
    if (library) ft.FT_Done_FreeType_(library);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  const Glyph& GlyphOf(char32_t c) const {
    if (auto it = glyphs.find(c); it != glyphs.end()) return it->second;
    Glyph g;
    g.index = ft.FT_Get_Char_Index_(face, c);
    // A glyph that will not load is drawn as nothing rather than failing the whole text.
    if (ft.FT_Load_Glyph_(face, g.index, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) == 0) {
      const FT_GlyphSlot slot = face->glyph;
      const FT_Bitmap& bitmap = slot->bitmap;
      g.advance = Round26_6(slot->advance.x);
      g.left = slot->bitmap_left;
      g.top = slot->bitmap_top;
      g.width = static_cast<int>(bitmap.width);
      g.height = static_cast<int>(bitmap.rows);
      g.coverage.resize(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height));
      for (int y = 0; y < g.height; ++y) {
        const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
        for (int x = 0; x < g.width; ++x) {
          std::uint8_t value = 0;
          if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
            value = static_cast<std::uint8_t>(bitmap.num_grays > 1 ? row[x] * 255 / (bitmap.num_grays - 1) : row[x]);
          } else if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
            value = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;  // a bitmap font's strike
          }
          g.coverage[static_cast<std::size_t>(y) * static_cast<std::size_t>(g.width) + static_cast<std::size_t>(x)] = value;
        }
      }
    }
    return glyphs.emplace(c, std::move(g)).first->second;
  }

  int Kerning(FT_UInt previous, FT_UInt next) const {
    if (!previous || !FT_HAS_KERNING(face)) return 0;
    FT_Vector delta{};
    if (ft.FT_Get_Kerning_(face, previous, next, FT_KERNING_DEFAULT, &delta) != 0) return 0;
    return static_cast<int>(delta.x >> 6);
  }
};

Font::Font(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Font::~Font() = default;

std::unique_ptr<Font> Font::Open(int pixelSize) {
  State& s = S();
  if (!s.loadTried) {
    s.loadTried = true;
    s.loaded = LoadLibraries(s);
  }
  if (!s.loaded) return nullptr;
  if (!s.fontLookedUp) {
    s.fontLookedUp = true;
    LookUpFont(s);
  }
  if (s.fontFile.empty()) return nullptr;

  auto impl = std::make_unique<Impl>(s.ft);
  if (s.ft.FT_Init_FreeType_(&impl->library) != 0) {
    impl->library = nullptr;
    s.why = "FreeType could not start";
    return nullptr;
  }
  if (s.ft.FT_New_Face_(impl->library, s.fontFile.c_str(), s.fontIndex, &impl->face) != 0) {
    impl->face = nullptr;
    s.why = "FreeType cannot read the font " + s.fontFile;
    return nullptr;
  }
  if (s.ft.FT_Set_Pixel_Sizes_(impl->face, 0, static_cast<FT_UInt>(pixelSize > 0 ? pixelSize : 1)) != 0) {
    s.why = "the font " + s.fontFile + " has no size of " + std::to_string(pixelSize) + " pixels";
    return nullptr;
  }
  s.why.clear();
  return std::unique_ptr<Font>(new Font(std::move(impl)));
}

int Font::Ascent() const { return RoundUp26_6(impl_->face->size->metrics.ascender); }

int Font::LineHeight() const { return RoundUp26_6(impl_->face->size->metrics.height); }

int Font::Width(std::u32string_view text) const {
  int width = 0;
  FT_UInt previous = 0;
  for (char32_t c : text) {
    const Impl::Glyph& g = impl_->GlyphOf(c);
    width += impl_->Kerning(previous, g.index) + g.advance;
    previous = g.index;
  }
  return width;
}

void Font::Draw(Image& image, int x, int baseline, std::u32string_view text, std::uint32_t rgb) const {
  int pen = x;
  FT_UInt previous = 0;
  for (char32_t c : text) {
    const Impl::Glyph& g = impl_->GlyphOf(c);
    pen += impl_->Kerning(previous, g.index);
    const int left = pen + g.left, top = baseline - g.top;
    for (int gy = 0; gy < g.height; ++gy) {
      for (int gx = 0; gx < g.width; ++gx) {
        Blend(image, left + gx, top + gy, rgb,
              g.coverage[static_cast<std::size_t>(gy) * static_cast<std::size_t>(g.width) + static_cast<std::size_t>(gx)]);
      }
    }
    pen += g.advance;
    previous = g.index;
  }
}

const std::string& WhyUnavailable() { return S().why; }

void ResetForTesting(const char* freetypeLibrary, const char* fontconfigLibrary) {
  State& s = S();
  s = State{};
  if (freetypeLibrary) s.freetypeName = freetypeLibrary;
  if (fontconfigLibrary) s.fontconfigName = fontconfigLibrary;
}

}  // namespace layer::text
