// SPDX-License-Identifier: MIT
// formc: compiles text form descriptions to binary form streams, decodes them back, and embeds
// files in a program as its table of raw-data resources.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "decode.h"
#include "embed.h"
#include "stream_writer.h"
#include "text_parser.h"

namespace fs = std::filesystem;

namespace {

// Command-line front end: main passes the arguments to Run, which picks a command and adds file
// names to errors that lack them. Compile and Embed read their inputs and build the result in
// memory before WriteFileAtomically touches the output; Decode prints to standard output. Failures
// travel as exceptions up to main, which prints the message and returns 1, while a wrong command
// line returns 2.
constexpr const char* kUsage =
    "usage: formc compile <in.form> <out.bin>\n"
    "       formc decode <in.bin>\n"
    "       formc embed <out.cpp> NAME=file ...\n";

// A failure that is reported as "<file>: <reason>".
class FileError : public std::runtime_error {
 public:
  FileError(const fs::path& file, const std::string& reason) : std::runtime_error(file.string() + ": " + reason) {}
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) throw FileError(path, std::string("cannot open: ") + std::strerror(errno));
  std::vector<std::uint8_t> data;
  std::uint8_t buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) data.insert(data.end(), buf, buf + n);
  // fread returns 0 both at the end and on an error, so only ferror tells a complete file from a
  // truncated one. An empty file gives an empty vector.
  if (std::ferror(f.get())) throw FileError(path, std::string("cannot read: ") + std::strerror(errno));
  return data;
}

// Writes beside the target and renames over it, so a reader never sees half a file and a
// failure leaves the old file untouched. The temporary file goes away unless committed.
class AtomicFile {
 public:
  // Appending to the full path keeps the temporary file in the target's directory, and so on the
  // same file system, where rename can replace the target in one step: out.bin is written as
  // out.bin.formc-tmp.
  explicit AtomicFile(fs::path target) : target_(std::move(target)), temp_(target_) { temp_ += ".formc-tmp"; }
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile() {
    if (!committed_) {
      // The error_code overload doesn't throw, which matters in a destructor that may run while
      // another exception is passing.
      std::error_code ignored;
      fs::remove(temp_, ignored);
    }
  }

  void Write(const void* data, std::size_t size) {
    File f(std::fopen(temp_.c_str(), "wb"));
    if (!f) throw FileError(target_, std::string("cannot create: ") + std::strerror(errno));
    if (std::fwrite(data, 1, size, f.get()) != size || std::fflush(f.get()) != 0) {
      throw FileError(target_, std::string("cannot write: ") + std::strerror(errno));
    }
    // Buffered data can still fail to reach the file at close, so the result is checked. release()
    // takes the handle from the File first, or its deleter would close it a second time.
    if (std::fclose(f.release()) != 0) throw FileError(target_, std::string("cannot write: ") + std::strerror(errno));
  }

  void Commit() {
    std::error_code ec;
    fs::rename(temp_, target_, ec);
    if (ec) throw FileError(target_, "cannot replace: " + ec.message());
    committed_ = true;
  }

 private:
  // Must stay declared before temp_, which is initialised from it.
  fs::path target_;
  fs::path temp_;
  bool committed_ = false;
};

void WriteFileAtomically(const fs::path& path, const void* data, std::size_t size) {
  AtomicFile out(path);
  out.Write(data, size);
  out.Commit();
}

int Compile(const fs::path& in, const fs::path& out) {
  std::error_code ec;
  // Has to come before the try block: the handler below removes the output, which here would be
  // the source itself. Links to the same file are caught too, and an output that doesn't exist yet
  // compares as different.
  if (fs::equivalent(in, out, ec)) throw FileError(out, "output would overwrite the input");
  try {
    const std::vector<std::uint8_t> text = ReadFile(in);
    const formc::FormObject form =
        formc::ParseFormText(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    const std::vector<std::uint8_t> bytes = formc::WriteFormStream(form);
    WriteFileAtomically(out, bytes.data(), bytes.size());
    return 0;
  } catch (...) {
    // An output left from an earlier run would no longer match its source.
    fs::remove(out, ec);
    throw;
  }
}

int Decode(const fs::path& in) {
  const std::vector<std::uint8_t> data = ReadFile(in);
  std::string text;
  try {
    text = formc::DecodeFormStream(data);
  } catch (const formc::FormStreamError& e) {
    throw FileError(in, e.what());
  }
  std::cout << text;
  std::cout.flush();
  return std::cout ? 0 : 1;
}

int Embed(const fs::path& out, const std::vector<std::string>& pairs) {
  std::vector<formc::EmbedInput> inputs;
  for (const std::string& pair : pairs) {
    // The first '=' splits the pair, so TFORM1=a=b.bin names the file a=b.bin.
    const auto eq = pair.find('=');
    if (eq == std::string::npos) throw std::invalid_argument("embed: expected NAME=file, got '" + pair + "'");
    inputs.push_back({pair.substr(0, eq), ReadFile(pair.substr(eq + 1))});
  }
  std::string source;
  try {
    source = formc::GenerateEmbedSource(inputs);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(std::string("embed: ") + e.what());
  }
  WriteFileAtomically(out, source.data(), source.size());
  return 0;
}

int Run(const std::vector<std::string>& args) {
  const std::string command = args.empty() ? "" : args[0];
  if (command == "compile" && args.size() == 3) {
    try {
      return Compile(args[1], args[2]);
    } catch (const formc::FormTextError& e) {
      // Gives "file:line: reason". Writer errors have no line and get just the file name below,
      // and a FileError passes through unchanged.
      throw std::runtime_error(args[1] + ":" + std::to_string(e.line()) + ": " + e.reason());
    } catch (const std::invalid_argument& e) {
      throw FileError(args[1], e.what());
    }
  }
  if (command == "decode" && args.size() == 2) return Decode(args[1]);
  // With no pairs the list is empty and a source is still generated.
  if (command == "embed" && args.size() >= 2) return Embed(args[1], {args.begin() + 2, args.end()});
  std::cerr << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
