// SPDX-License-Identifier: MIT
// The formc program itself: faults in a text form are reported as file:line: reason with exit
// code 1 and leave no output behind; decode and embed on the command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using namespace std::string_literals;
using formc_test::ReadFile;
using formc_test::RunFormc;
using formc_test::ScratchDir;
using formc_test::WriteFile;
namespace fs = std::filesystem;

// One faulty source and the report formc must give for it. The label names the row in a failure
// message; the other three fields are the input and the two parts of the expected line on stderr.
struct Malformed {
  const char* label;
  // Raw bytes of the file, held as std::string because a row may contain a NUL; such a row needs
  // the s suffix on its literal, or the text would stop at the NUL.
  std::string text;
  int line;
  // Everything after "file:line: ", without the final newline, which the test adds. It is compared
  // in full, so a change of wording in formc has to be made here too.
  std::string reason;
};

// A valid first line, put before most rows so that the header passes and the fault is in what
// follows it.
const std::string kHeader = "form Form1: TForm1\n";

std::vector<Malformed> MalformedForms() {
  return {
      {"empty file", "", 1, "missing form header 'form <Name>: <Class>'"},
      {"only comments", "# a\n# b\n", 2, "missing form header 'form <Name>: <Class>'"},
      {"property before header", "Left = 0\n", 1, "expected form header 'form <Name>: <Class>'"},
      {"header without colon", "form Form1 TForm1\n", 1, "malformed form header: expected ':' after the component name"},
      {"header without class", "form Form1:\n", 1, "malformed form header: missing class name"},
      {"header without name", "form : TForm1\n", 1, "malformed form header: missing component name"},
      {"header bad name", "form 1Form: TForm1\n", 1, "invalid component name '1Form'"},
      // 240 bytes would make the class name's length byte read back as the filer-flags prefix.
      {"long class name", "form Form1: T" + std::string(239, 'c') + "\n", 1, "class name longer than 239 bytes"},
      {"header trailing text", "form Form1: TForm1 extra\n", 1, "unexpected text after the form header: 'extra'"},
      {"child object", kHeader + "Left = 0\nform Button1: TButton\n", 3, "child objects are not supported"},
      {"missing =", kHeader + "\nLeft 0\n", 3, "missing '=' after property name 'Left'"},
      {"colon for =", kHeader + "Caption: \"a=b\"\n", 2, "missing '=' after property name 'Caption'"},
      {"empty name", kHeader + "  = 0\n", 2, "empty property name"},
      {"double dot", kHeader + "Font..Height = 1\n", 2, "invalid property name 'Font..Height'"},
      {"trailing dot", kHeader + "Font. = 1\n", 2, "invalid property name 'Font.'"},
      {"bad character", kHeader + "Fo-nt = 1\n", 2, "invalid property name 'Fo-nt'"},
      {"leading digit", kHeader + "1abc = 1\n", 2, "invalid property name '1abc'"},
      {"long name", kHeader + std::string(256, 'N') + " = 1\n", 2, "property name longer than 255 bytes"},
      {"long identifier", kHeader + "Color = " + std::string(256, 'c') + "\n", 2, "identifier longer than 255 bytes"},
      {"long set element", kHeader + "Font.Style = [" + std::string(256, 'e') + "]\n", 2, "set element longer than 255 bytes"},
      {"duplicate", kHeader + "Left = 0\nTop = 0\nLeft = 1\n", 4, "duplicate property 'Left' (first set on line 2)"},
      // Names match exactly, as the program's loader matches them.
      {"unknown property", kHeader + "Widht = 3\n", 2, "unknown property 'Widht'"},
      {"property in another case", kHeader + "caption = \"a\"\n", 2, "unknown property 'caption' (did you mean 'Caption'?)"},
      {"both cases", kHeader + "Caption = \"a\"\nCAPTION = \"b\"\n", 3, "unknown property 'CAPTION' (did you mean 'Caption'?)"},
      {"missing value", kHeader + "Left =\n", 2, "missing value"},
      {"missing value before comment", kHeader + "Left = # none\n", 2, "missing value"},
      {"int above range", kHeader + "Left = 2147483648\n", 2, "integer out of 32-bit range: 2147483648"},
      {"int below range", kHeader + "Left = -2147483649\n", 2, "integer out of 32-bit range: -2147483649"},
      {"int far out", kHeader + "Left = 99999999999999999999999\n", 2,
       "integer out of 32-bit range: 99999999999999999999999"},
      {"bad integer", kHeader + "Left = 12px\n", 2, "invalid integer '12px'"},
      {"lone minus", kHeader + "Left = -\n", 2, "invalid integer '-'"},
      {"bad value", kHeader + "Left = +5\n", 2, "invalid value '+5'"},
      {"capital boolean", kHeader + "OldCreateOrder = False\n", 2, "write booleans as true or false, not 'False'"},
      {"text after value", kHeader + "Left = 0 0\n", 2, "unexpected text after the value: '0'"},
      {"unterminated string", kHeader + "Caption = \"Form1\n", 2, "unterminated string"},
      {"string ends in backslash", kHeader + "Caption = \"Form1\\\n", 2, "unterminated string"},
      // A backslash in a quoted piece is doubled, as every byte that could be read otherwise is escaped.
      {"bad escape", kHeader + "Caption = \"a\\qb\"\n", 2, "bad escape '\\\\q' in string"},
      {"escape of non-ASCII", kHeader + "Caption = \"\\\xc3\xa9\"\n", 2, "bad escape '\\\\\xc3\xa9' in string"},
      {"\\u without braces", kHeader + "Caption = \"\\u00e9\"\n", 2, "bad escape '\\\\u' in string"},
      {"\\u surrogate", kHeader + "Caption = \"\\u{D800}\"\n", 2, "bad escape '\\\\u{D800}' in string"},
      {"\\u too large", kHeader + "Caption = \"\\u{110000}\"\n", 2, "bad escape '\\\\u{110000}' in string"},
      {"\\u empty", kHeader + "Caption = \"\\u{}\"\n", 2, "bad escape '\\\\u{}' in string"},
      {"unterminated set", kHeader + "Font.Style = [fsBold, fsItalic\n", 2, "unterminated set"},
      {"unterminated empty set", kHeader + "Font.Style = [\n", 2, "unterminated set"},
      {"set without comma", kHeader + "Font.Style = [fsBold fsItalic]\n", 2,
       "expected ',' or ']' in set, found 'fsItalic]'"},
      {"set trailing comma", kHeader + "Font.Style = [fsBold,]\n", 2, "missing set element"},
      {"set bad element", kHeader + "Font.Style = [\"x\"]\n", 2, "invalid set element '\"x\"]'"},
      {"set duplicate", kHeader + "Font.Style = [fsBold, fsBold]\n", 2, "duplicate set element 'fsBold'"},
      {"set duplicate after others", kHeader + "Font.Style = [a, b, c, b]\n", 2, "duplicate set element 'b'"},
      {"unterminated backquote", kHeader + "OnShow = `true\n", 2, "unterminated identifier '`true'"},
      {"backquoted non-name", kHeader + "OnShow = `a b`\n", 2, "invalid identifier 'a b'"},
      {"empty backquotes", kHeader + "OnShow = ``\n", 2, "invalid identifier ''"},
      // What the source holds is quoted escaped: nothing drives the terminal or ends the message.
      {"ESC", kHeader + "Left = \x1b[2J\n", 2, "invalid value '\\x1b[2J'"},
      {"NUL", kHeader + "Left = \0 and the rest\n"s, 2, "invalid value '\\x00 and the rest'"},
      {"bell in a name", kHeader + "Le\aft = 1\n", 2, "invalid property name 'Le\\x07ft'"},
      {"C1 control", kHeader + "Font.Style = [\xc2\x9b" "31m]\n", 2, "invalid set element '\\u009b31m]'"},
      {"override", kHeader + "Color = cl\xe2\x80\xae" "de\n", 2, "unexpected text after the value: '\\u202ede'"},
      {"cut after a whole character", kHeader + "Left = +" + std::string(38, 'a') + "\xc3\xa9zz\n", 2,
       "invalid value '+" + std::string(38, 'a') + "\xc3\xa9...'"},
      {"invalid UTF-8", kHeader + "Caption = \"\xc3\x28\"\n", 2, "invalid UTF-8"},
      {"overlong UTF-8", kHeader + "Caption = \"\xc0\xaf\"\n", 2, "invalid UTF-8"},
      {"UTF-8 surrogate", kHeader + "Caption = \"\xed\xa0\x80\"\n", 2, "invalid UTF-8"},
      {"cut UTF-8", kHeader + "Caption = \"\xe2\x82", 2, "invalid UTF-8"},
      {"UTF-8 in comment", "# \xff\n" + kHeader, 1, "invalid UTF-8"},
  };
}

// Runs the real program once for each row and checks the exit code, both output streams and the
// directory afterwards. The checks are EXPECT, not ASSERT, so one wrong row does not hide the
// results of the rows after it.
TEST(FormcCommandLine, MalformedFormsAreRejectedWithFileLineAndReason) {
  for (const Malformed& m : MalformedForms()) {
    SCOPED_TRACE(m.label);
    // Declared inside the loop, so each row has its own directory object; the listing below
    // expects bad.form alone and would fail on files carried over from another row.
    ScratchDir dir;
    const fs::path in = dir / "bad.form";
    const fs::path out = dir / "bad.bin";
    WriteFile(in, m.text);

    const auto r = RunFormc({"compile", in.string(), out.string()}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    // Equality on the whole of stderr also proves that a single fault is reported: the "missing
    // value" row must give the input path as it was passed, then ":2: missing value" and a
    // newline, with nothing before or after.
    EXPECT_EQ(r.err, in.string() + ":" + std::to_string(m.line) + ": " + m.reason + "\n");
    EXPECT_EQ(r.out, "");
    // Nothing but the source is left: no output, no temporary file.
    std::vector<std::string> left;
    // The order of a directory_iterator is unspecified, which does not matter here because the
    // expected list has one name.
    for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"bad.form"});
  }
}

// Compiles the same two paths twice, first with a good source and then with a faulty one. A stale
// output left in place could be taken for the result of the second run.
TEST(FormcCommandLine, FailedCompileRemovesAnOutputFromAnEarlierRun) {
  ScratchDir dir;
  const fs::path in = dir / "f.form";
  const fs::path out = dir / "f.bin";
  WriteFile(in, "form F: T\nLeft = 1\n");
  // ASSERT here and on the next check: had the first run written nothing, the final check that the
  // output is gone would pass without testing anything.
  ASSERT_EQ(RunFormc({"compile", in.string(), out.string()}, dir.path()).exit_code, 0);
  ASSERT_TRUE(fs::exists(out));

  WriteFile(in, "form F: T\nLeft = \n");
  EXPECT_EQ(RunFormc({"compile", in.string(), out.string()}, dir.path()).exit_code, 1);
  EXPECT_FALSE(fs::exists(out));
}

TEST(FormcCommandLine, CompileReplacesAnExistingOutput) {
  ScratchDir dir;
  const fs::path in = dir / "f.form";
  const fs::path out = dir / "f.bin";
  // These 50 bytes are longer than the 10-byte stream that replaces them, so writing over the old
  // file without truncating it would leave a tail that the last comparison catches.
  WriteFile(out, "stale contents that are longer than the new stream");
  WriteFile(in, "form F: T\n");
  const auto r = RunFormc({"compile", in.string(), out.string()}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The smallest stream: the signature TPF0, the class name T and then the component name F, each
  // after its length byte, a zero that ends the properties and a zero that ends the children. The
  // text form has the two names the other way round. The literal is split because F is a hex digit
  // and would join \x01, and the s suffix keeps the two zeros.
  EXPECT_EQ(ReadFile(out), "TPF0\x01T\x01" "F\0\0"s);
}

TEST(FormcCommandLine, InputAndOutputFaultsNameTheFile) {
  ScratchDir dir;
  const fs::path missing = dir / "missing.form";
  const fs::path good = dir / "good.form";
  WriteFile(good, "form F: T\n");
  // Neither "no" nor "such" exists in the scratch directory, so creating the file fails whatever
  // the permissions are.
  const fs::path no_dir_out = dir / "no" / "such" / "dir.bin";

  const struct {
    const char* label;
    std::vector<std::string> args;
    // Just the beginning of the message is fixed; what follows it is not compared, but is printed
    // when a check fails.
    std::string message_start;
  } cases[] = {
      {"missing input", {"compile", missing.string(), (dir / "x.bin").string()}, missing.string() + ": cannot open: "},
      {"unwritable output", {"compile", good.string(), no_dir_out.string()}, no_dir_out.string() + ": cannot create: "},
      {"output is the input", {"compile", good.string(), good.string()}, good.string() + ": output would overwrite the input"},
      {"decode missing", {"decode", missing.string()}, missing.string() + ": cannot open: "},
      {"embed missing", {"embed", (dir / "r.cpp").string(), "A=" + missing.string()}, missing.string() + ": cannot open: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto r = RunFormc(c.args, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    // If stderr is shorter than the expected start, substr returns what there is and the
    // comparison fails normally instead of throwing.
    EXPECT_EQ(r.err.substr(0, c.message_start.size()), c.message_start) << r.err;
  }
  // The failed runs left the input as it was and created nothing.
  EXPECT_EQ(ReadFile(good), "form F: T\n");
  // x.bin was the output named in the run with the missing input, and r.cpp the one named in the
  // embed run.
  EXPECT_FALSE(fs::exists(dir / "x.bin"));
  EXPECT_FALSE(fs::exists(dir / "r.cpp"));
}

// Exit code 2 is for a command line formc cannot act on, and 1 for a fault in what it was given.
// The empty list runs it with no arguments; the others lack an operand or name an unknown command.
TEST(FormcCommandLine, UsageErrorsExitWith2) {
  ScratchDir dir;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"compile", "only-one"}, {"decode"}, {"embed"}, {"frobnicate", "a", "b"}}) {
    const auto r = RunFormc(args, dir.path());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("usage: formc compile"), std::string::npos) << r.err;
  }
}

// Goes from text to stream to text and back to a stream. Both the decoded text and the second
// stream are checked, so a loss in either direction shows.
TEST(FormcCommandLine, DecodePrintsTextThatCompilesBack) {
  ScratchDir dir;
  const fs::path in = dir / "f.form";
  const fs::path bin = dir / "f.bin";
  WriteFile(in,
            "form Form9: TForm9\n"
            "Caption = \"say \\\"h\xc3\xa9\\\"\\n\\u{1}\\u{202E}\"\n"
            "Left = -70000\n"
            "Font.Style = [a, b]\n"
            "OldCreateOrder = true\n"
            "OnShow = `False`\n");
  ASSERT_EQ(RunFormc({"compile", in.string(), bin.string()}, dir.path()).exit_code, 0);

  const auto decoded = RunFormc({"decode", bin.string()}, dir.path());
  ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
  EXPECT_EQ(decoded.out,
            "form Form9: TForm9\n"
            "  Caption = \"say \\\"h\xc3\xa9\\\"\\n\\u{1}\\u{202E}\"\n"
            "  Left = -70000\n"
            "  Font.Style = [a, b]\n"
            "  OldCreateOrder = true\n"
            "  OnShow = `False`\n");

  const fs::path again = dir / "again.form";
  const fs::path bin2 = dir / "again.bin";
  WriteFile(again, decoded.out);
  ASSERT_EQ(RunFormc({"compile", again.string(), bin2.string()}, dir.path()).exit_code, 0);
  // The streams are compared, not the texts, because decode indents properties by two spaces and
  // the source above does not.
  EXPECT_EQ(ReadFile(bin2), ReadFile(bin));
}

TEST(FormcCommandLine, DecodeReportsTheFileAndOffsetOfAFault) {
  ScratchDir dir;
  const fs::path bin = dir / "bad.bin";
  // Offsets count from 0: the signature takes 0 to 3, the class 4 and 5, the name 6 and 7, the
  // property name 8 and 9, so the type byte 0x63, decimal 99, is at 10.
  WriteFile(bin, "TPF0\x01T\x01" "F\x01P\x63"s);  // 0x63 is no value type
  const auto r = RunFormc({"decode", bin.string()}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, bin.string() + ": offset 10 (F.P): value type 99 is not supported\n");
  EXPECT_EQ(r.out, "");
}

// A stream the program reads but whose text would compile to other bytes: one line on stderr that
// names the offset, escaped to the end (a NUL in a name once ended it early), nothing on stdout.
TEST(FormcCommandLine, DecodeRefusesInOneLineWhatWouldNotCompileBack) {
  ScratchDir dir;
  // Offsets point at the byte where the refused item starts. In the first two streams the type
  // byte \x13 is at 22, after the signature (4 bytes), TForm9 (7), Form9 (6) and Left (5), length
  // bytes included; its eight bytes are little-endian, giving 5 and 0x12A05F200, which is
  // 5000000000. The last two point at a length byte: the component name's at 11 and the property
  // name's at 17.
  const struct {
    std::string stream;
    std::string message;
  } cases[] = {
      {"TPF0\x06TForm9\x05" "Form9\x04" "Left\x13\x05\0\0\0\0\0\0\0\0\0"s,
       "offset 22 (Form9.Left): a 64-bit integer, where formc writes an 8-bit integer"},
      {"TPF0\x06TForm9\x05" "Form9\x04" "Left\x13\x00\xf2\x05\x2a\x01\0\0\0\0\0"s,
       "offset 22 (Form9.Left): integer out of 32-bit range: 5000000000"},
      {"TPF0\x06TForm9\x06" "F\0\n\x1b[m\0\0"s,
       "offset 11 (F\\x00\\n\\x1b[m): invalid component name 'F\\x00\\n\\x1b[m'"},
      {"TPF0\x06TForm9\x05" "Form9\x07" "caption\x06\x01x\0\0"s,
       "offset 17 (Form9.caption): unknown property 'caption' (did you mean 'Caption'?)"},
  };
  for (const auto& c : cases) {
    const fs::path bin = dir / "refused.bin";
    WriteFile(bin, c.stream);
    const auto r = RunFormc({"decode", bin.string()}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, bin.string() + ": " + c.message + "\n");
    // Decode must find the fault before it prints, since a header line already written to stdout
    // would fail this.
    EXPECT_EQ(r.out, "");
  }
}

TEST(FormcCommandLine, EmbedWritesTheTableAndRejectsBadArguments) {
  ScratchDir dir;
  const fs::path data = dir / "d.bin";
  const fs::path out = dir / "res.cpp";
  // A zero byte and two bytes above 0x7F, which would come out wrong if the data were treated as a
  // C string or printed as signed characters.
  WriteFile(data, "\x00\xff\x80"s);

  const auto ok = RunFormc({"embed", out.string(), "TFORM1=" + data.string()}, dir.path());
  ASSERT_EQ(ok.exit_code, 0) << ok.err;
  const std::string source = ReadFile(out);
  EXPECT_NE(source.find("#include \"platform/layer/embedded_resources.h\""), std::string::npos);
  EXPECT_NE(source.find("0x00, 0xFF, 0x80,"), std::string::npos) << source;
  // The entry ties the name given before "=" to its array, and the size comes from sizeof, so zero
  // bytes in the data do not shorten it.
  EXPECT_NE(source.find("{\"TFORM1\", kData0, sizeof kData0}"), std::string::npos) << source;
  // Removes the good run's output, so that a file found in the loop below can only come from a
  // rejected run.
  fs::remove(out);

  // The first row passes a bare path and relies on that path having no "=" in it. These are faults
  // with exit code 1, unlike embed with no arguments at all, which is a usage error.
  const struct {
    std::vector<std::string> pairs;
    std::string message;
  } bad[] = {
      {{data.string()}, "embed: expected NAME=file, got '" + data.string() + "'"},
      {{"A=" + data.string(), "A=" + data.string()}, "embed: resource name 'A' given twice"},
      {{"=" + data.string()}, "embed: empty resource name"},
  };
  for (const auto& c : bad) {
    std::vector<std::string> args = {"embed", out.string()};
    // The pairs go after the output path, so the second row passes two arguments that are both
    // named A.
    args.insert(args.end(), c.pairs.begin(), c.pairs.end());
    const auto r = RunFormc(args, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.message + "\n");
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
