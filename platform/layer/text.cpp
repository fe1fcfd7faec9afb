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
#include <unordered_map>
#include <vector>

#include "platform/layer/library.h"
#include "platform/layer/pixels.h"

namespace layer::text {
namespace {

// Finds the desktop's sans-serif font, measures and draws text with it, and turns UTF-8 into code
// points or escaped one-line text. Font::Open loads the libraries and looks the font file up once,
// remembering both in the state behind S(), then gives each Font its own FreeType library and
// face. Width and Draw walk a run with the same glyph and kerning steps, so a measured width
// matches what is drawn. A failed step leaves its reason in the shared state, where WhyUnavailable
// reads it.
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
// The font the program's package depends on (fonts-dejavu-core), for where fontconfig cannot be
// had or finds none.
constexpr const char* kFallbackFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// What the process has found out so far; kept, as fonts do not come and go while a program runs.
struct State {
  std::string freetypeName = kFreetype;
  std::string fontconfigName = kFontconfig;
  const char* fallbackFont = kFallbackFont;  // a literal, also in the program file as it is
  bool loadTried = false;
  std::string freetypeWhy;    // empty once FreeType is loaded
  std::string fontconfigWhy;  // empty once fontconfig is loaded
  FreetypeApi ft;
  FontconfigApi fc;
  bool fontLookedUp = false;
  std::string fontFile;  // fontconfig's answer; empty when it had none
  int fontIndex = 0;
  std::string lookUpWhy;  // why it had none
  // The reason the last step failed; a successful Open empties it.
  std::string why;
};

State& S() {
  static State state;
  return state;
}

void LoadLibraries(State& s) {
#if PELLISK_LAZY_TEXT
  // The handles stay open for the rest of the process: the next box uses the same entry points.
  // fontconfig only finds files for FreeType to read: without FreeType it is not loaded.
  s.freetypeWhy = library::Open(s.freetypeName.c_str(), s.ft);
  if (s.freetypeWhy.empty()) s.fontconfigWhy = library::Open(s.fontconfigName.c_str(), s.fc);
#else
  FreetypeApi::Link(s.ft);
  FontconfigApi::Link(s.fc);
#endif
}

// Asks fontconfig which file the desktop's "sans-serif" is, as every desktop program would.
void LookUpFont(State& s) {
  const FontconfigApi& fc = s.fc;
  FcConfig* config = fc.FcInitLoadConfigAndFonts_();
  if (!config) {
    s.lookUpWhy = "fontconfig could not load its configuration";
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
    s.lookUpWhy = "fontconfig could not parse a font name";
    return;
  }
  fc.FcConfigSubstitute_(config, owned.pattern, FcMatchPattern);
  fc.FcDefaultSubstitute_(owned.pattern);
  FcResult result = FcResultNoMatch;
  owned.match = fc.FcFontMatch_(config, owned.pattern, &result);
  FcChar8* file = nullptr;
  if (!owned.match || fc.FcPatternGetString_(owned.match, FC_FILE, 0, &file) != FcResultMatch || !file || !*file) {
    s.lookUpWhy = "fontconfig knows no font for sans-serif";
    return;
  }
  s.fontFile = reinterpret_cast<const char*>(file);
  if (fc.FcPatternGetInteger_(owned.match, FC_INDEX, 0, &s.fontIndex) != FcResultMatch) s.fontIndex = 0;
}

// FreeType's 26.6 values count 64 units to a pixel. Rounding up turns 64 into 1 and 65 into 2, so
// a line is not made too short.
int RoundUp26_6(FT_Pos value) { return static_cast<int>((value + 63) >> 6); }
// To the nearest pixel: 95 units give 1, 96 units (a pixel and a half) give 2.
int Round26_6(FT_Pos value) { return static_cast<int>((value + 32) >> 6); }

}  // namespace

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

namespace {

// A font file's face through FreeType, at one pixel size.
class FreetypeSource final : public GlyphSource {
 public:
  explicit FreetypeSource(const FreetypeApi& api) : ft_(api) {}
  ~FreetypeSource() override {
    if (face_) ft_.FT_Done_Face_(face_);
    if (library_) ft_.FT_Done_FreeType_(library_);
  }
  FreetypeSource(const FreetypeSource&) = delete;
  FreetypeSource& operator=(const FreetypeSource&) = delete;

  // Empty when the face is ready; else what failed.
  std::string Open(const std::string& file, int index, int pixelSize) {
    file_ = file;
    if (ft_.FT_Init_FreeType_(&library_) != 0) {
      library_ = nullptr;
      return "FreeType could not start";
    }
    if (ft_.FT_New_Face_(library_, file.c_str(), index, &face_) != 0) {
      face_ = nullptr;
      return "FreeType cannot read the font \"" + Quoted(file) + "\"";
    }
    if (ft_.FT_Set_Pixel_Sizes_(face_, 0, static_cast<FT_UInt>(pixelSize > 0 ? pixelSize : 1)) != 0) {
      return "the font \"" + Quoted(file) + "\" has no size of " + std::to_string(pixelSize) + " pixels";
    }
    return {};
  }

  int Ascent() const override { return RoundUp26_6(face_->size->metrics.ascender); }
  int LineHeight() const override { return RoundUp26_6(face_->size->metrics.height); }
  std::string Name() const override {
    std::string name(1, '"');  // appended, not joined with +: GCC 12 warns wrongly of an overlap there
    name += Quoted(file_);
    name += '"';
    return name;
  }

  Glyph Render(char32_t c) override {
    Glyph g;
    if (ft_.FT_Load_Glyph_(face_, ft_.FT_Get_Char_Index_(face_, c), FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0) return g;
    const FT_GlyphSlot slot = face_->glyph;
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
    return g;
  }

  int Kerning(char32_t previous, char32_t next) override {
    if (!FT_HAS_KERNING(face_)) return 0;
    FT_Vector delta{};
    if (ft_.FT_Get_Kerning_(face_, ft_.FT_Get_Char_Index_(face_, previous), ft_.FT_Get_Char_Index_(face_, next),
                            FT_KERNING_DEFAULT, &delta) != 0) {
      return 0;
    }
    return static_cast<int>(delta.x >> 6);
  }

 private:
  const FreetypeApi& ft_;
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  std::string file_;
};

// Adds a cause to what was missing.
void Missing(std::string& why, const std::string& cause) { why += (why.empty() ? "" : ", and ") + cause; }

std::unique_ptr<GlyphSource> OpenFile(State& s, const std::string& file, int index, int pixelSize) {
  auto source = std::make_unique<FreetypeSource>(s.ft);
  const std::string failed = source->Open(file, index, pixelSize);
  if (failed.empty()) return source;
  Missing(s.why, failed);
  return nullptr;
}

}  // namespace

Font::Font(std::unique_ptr<GlyphSource> source) : source_(std::move(source)) {}
Font::~Font() = default;

std::unique_ptr<Font> Font::Open(int pixelSize) {
  State& s = S();
  if (!s.loadTried) {
    s.loadTried = true;
    LoadLibraries(s);
  }
  s.why.clear();
  std::unique_ptr<GlyphSource> source;
  if (s.freetypeWhy.empty()) {
    if (!s.fontLookedUp) {
      s.fontLookedUp = true;
      if (s.fontconfigWhy.empty()) LookUpFont(s);
      else s.lookUpWhy = s.fontconfigWhy;
    }
    if (!s.fontFile.empty()) source = OpenFile(s, s.fontFile, s.fontIndex, pixelSize);
    else Missing(s.why, s.lookUpWhy);
    if (!source && s.fontFile != s.fallbackFont) source = OpenFile(s, s.fallbackFont, 0, pixelSize);
  } else {
    Missing(s.why, s.freetypeWhy);
  }
  if (!source) source = TheDisplay().ServerFont(pixelSize);
  return source ? std::make_unique<Font>(std::move(source)) : nullptr;
}

const Glyph& Font::GlyphOf(char32_t c) const {
  if (auto it = glyphs_.find(c); it != glyphs_.end()) return it->second;
  return glyphs_.emplace(c, source_->Render(c)).first->second;
}

int Font::Ascent() const { return source_->Ascent(); }

int Font::LineHeight() const { return source_->LineHeight(); }

std::string Font::Name() const { return source_->Name(); }

int Font::Width(std::u32string_view text) const {
  int width = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    width += (i ? source_->Kerning(text[i - 1], text[i]) : 0) + GlyphOf(text[i]).advance;
  }
  return width;
}

void Font::Draw(Image& image, int x, int baseline, std::u32string_view text, std::uint32_t rgb) const {
  int pen = x;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Glyph& g = GlyphOf(text[i]);
    if (i) pen += source_->Kerning(text[i - 1], text[i]);
    const int left = pen + g.left, top = baseline - g.top;
    for (int gy = 0; gy < g.height; ++gy) {
      for (int gx = 0; gx < g.width; ++gx) {
        Blend(image, left + gx, top + gy, rgb,
              g.coverage[static_cast<std::size_t>(gy) * static_cast<std::size_t>(g.width) + static_cast<std::size_t>(gx)]);
      }
    }
    pen += g.advance;
  }
}

const std::string& WhyUnavailable() { return S().why; }

void ResetForTesting(const char* freetypeLibrary, const char* fontconfigLibrary, const char* fallbackFont) {
  State& s = S();
  s = State{};
  if (freetypeLibrary) s.freetypeName = freetypeLibrary;
  if (fontconfigLibrary) s.fontconfigName = fontconfigLibrary;
  if (fallbackFont) s.fallbackFont = fallbackFont;
}

}  // namespace layer::text

namespace layer {

std::unique_ptr<text::GlyphSource> Display::ServerFont(int) { return nullptr; }

}  // namespace layer
