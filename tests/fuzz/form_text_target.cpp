// SPDX-License-Identifier: MIT
// Fuzz target: any bytes as a text form. The compiler either rejects it with a line and a reason
// or writes a stream that the framework's reader takes apart without a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "framework/exceptions.h"
#include "framework/form_stream.h"
#include "stream_writer.h"
#include "text_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  formc::FormObject form;
  try {
    form = formc::ParseFormText(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const formc::FormTextError& e) {
    if (e.line() < 1 || e.reason().empty()) {
      std::fprintf(stderr, "a rejection without a line or a reason\n");
      std::abort();
    }
    return 0;
  }
  std::vector<std::uint8_t> stream;
  try {
    stream = formc::WriteFormStream(form);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  const fw::StreamObject object = fw::ParseFormStream(stream, "fuzz");  // a compiled stream always reads
  if (object.className != form.class_name || object.name != form.name ||
      object.properties.size() != form.properties.size()) {
    std::fprintf(stderr, "the stream does not read back as the form that was compiled\n");
    std::abort();
  }
  return 0;
}
