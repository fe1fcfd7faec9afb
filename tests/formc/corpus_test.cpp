// SPDX-License-Identifier: MIT
// `formc decode` over every file of the fuzz corpus, whatever it holds, and over the stream
// `formc compile` makes of each file that compiles as text: each either decodes to text that
// compiles back to its very bytes, or is refused in one escaped line with exit code 1. What compile
// wrote, decode always gives back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"
#include "text_parser.h"

namespace {

using formc_test::AsBytes;
using formc_test::CompileText;
using formc_test::ReadFile;
using formc_test::RunFormc;
using formc_test::ScratchDir;
using formc_test::WriteFile;
namespace fs = std::filesystem;

std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(PELLISK_FUZZ_CORPUS_DIR)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Ends in its one newline and holds no other control byte: the terminal shows it as it is.
bool IsOneEscapedLine(const std::string& s) {
  if (s.empty() || s.back() != '\n') return false;
  return std::none_of(s.begin(), s.end() - 1, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// Runs `formc decode` on the file, which holds `stream`, and checks either outcome; true when it decoded.
bool DecodesBackOrRefusesInOneLine(const fs::path& file, const std::string& stream, const ScratchDir& dir) {
  const auto r = RunFormc({"decode", file.string()}, dir.path());
  if (r.exit_code == 0) {
    EXPECT_EQ(r.err, "");
    try {
      EXPECT_EQ(AsBytes(CompileText(r.out)), AsBytes(stream)) << r.out;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the decoded text does not compile: " << e.what() << "\n" << r.out;
    }
    return true;
  }
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(IsOneEscapedLine(r.err)) << r.err;
  EXPECT_EQ(r.err.rfind(file.string() + ": offset ", 0), 0u) << r.err;
  return false;
}

TEST(FormcRoundTrip, EveryCorpusFileDecodesToItsOwnBytesOrIsRefusedInOneLine) {
  const std::vector<fs::path> files = CorpusFiles();
  ASSERT_FALSE(files.empty()) << "no files in " << PELLISK_FUZZ_CORPUS_DIR;
  ScratchDir dir;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const std::string bytes = ReadFile(file);
    DecodesBackOrRefusesInOneLine(file, bytes, dir);

    std::string compiled;
    try {
      compiled = CompileText(bytes);
    } catch (const formc::FormTextError&) {
      continue;
    } catch (const std::invalid_argument&) {
      continue;
    }
    const fs::path bin = dir / "compiled.bin";
    WriteFile(bin, compiled);
    EXPECT_TRUE(DecodesBackOrRefusesInOneLine(bin, compiled, dir)) << "decode refused what compile wrote";
  }
}

}  // namespace
