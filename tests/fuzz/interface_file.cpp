// The interface-file reader and File::SplitSource on arbitrary contents. The
// input is a length byte, a text of that length, and the rest as the queue's
// content. Checked against a model of the format:
//   - ReadTopEntry gives the text lines before the second header line,
//     headers left out, each with CR LF;
//   - DeleteTopEntry leaves the lines from the second header line on, each
//     with CR LF (an empty file stays empty);
//   - WriteEntry of the text then adds exactly its header and the text;
//   - SplitSource of the top entry takes the source line apart as the format
//     says, and SplitSource(TagSource(source, message)) gives back the source
//     and the message.
#include <cstdint>
#include <string>
#include <vector>

#include "data/text.h"
#include "file/file.h"
#include "platform/platform.h"
#include "status/status.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using Fuzz::LinesOf;
using Fuzz::TrimSpaces;

const std::string Queue = "C:\\Queue.POF";
const std::string Header = "--- Entry by CFP Default on 12-31-2003 14:03:27.25";

bool IsHeader(const std::string& line) { return line.starts_with("---"); }

// The top entry and the rest of a queue, by the format.
void SplitQueue(std::string_view content, std::string* top, std::string* rest) {
  int headers = 0;
  for (const std::string& line : LinesOf(content)) {
    if (IsHeader(line)) ++headers;
    if (headers >= 2)
      *rest += line + "\r\n";
    else if (!IsHeader(line))
      *top += line + "\r\n";
  }
}

std::string WithoutOuterLineEnds(std::string text) {
  if (text.starts_with("\r\n")) text.erase(0, 2);
  if (text.ends_with("\r\n")) text.erase(text.size() - 2);
  return text;
}

void Expect(bool holds, const std::string& what) {
  if (!holds) Fuzz::Fail(what);
}

void CheckSplit(const std::string& text) {
  const File::SourcedMessage split = File::SplitSource(text);
  if (Text::UpperCase(text.substr(0, 10)) != "SET SOURCE") {
    Expect(split.Source == STATUS::GetLocalID() && split.Message == text,
           "a text without source line was changed: " + Fuzz::Shown(text));
    return;
  }
  const size_t lineEnd = std::min(text.find("\r\n"), text.size());
  const size_t equals = text.find('=');
  const std::string source =
      equals < lineEnd
          ? TrimSpaces(text.substr(equals + 1, lineEnd - equals - 1))
          : "";
  const std::string message =
      lineEnd < text.size()
          ? WithoutOuterLineEnds(TrimSpaces(text.substr(lineEnd + 2)))
          : "";
  Expect(split.Source == source,
         "source [" + Fuzz::Shown(split.Source) + "] of " + Fuzz::Shown(text));
  Expect(split.Message == message, "message [" + Fuzz::Shown(split.Message) +
                                       "] of " + Fuzz::Shown(text));
  Expect(File::TrimEntryText(text) == TrimSpaces(WithoutOuterLineEnds(text)),
         "TrimEntryText of " + Fuzz::Shown(text));
}

// A source and message split apart again as they were tagged.
void CheckRoundTrip(const std::string& source, const std::string& message) {
  const std::string trimmed = TrimSpaces(source);
  if (trimmed.empty() || trimmed == "0.0.0.0" ||
      source.find("\r\n") != std::string::npos || TrimSpaces(message).empty())
    return;
  const File::SourcedMessage split =
      File::SplitSource(File::TagSource(source, message));
  Expect(split.Source == trimmed, "tagged source [" + Fuzz::Shown(source) +
                                      "] came back as [" +
                                      Fuzz::Shown(split.Source) + "]");
  Expect(split.Message == WithoutOuterLineEnds(TrimSpaces(message)),
         "tagged message [" + Fuzz::Shown(message) + "] came back as [" +
             Fuzz::Shown(split.Message) + "]");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string host = Fuzz::Root() + "/C/Queue.POF";
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t textLength = std::min<size_t>(data[0] % 64, size - 1);
  const std::string text = input.substr(1, textLength);
  const std::string content = input.substr(1 + textLength);

  Fuzz::WriteHost(host, content);
  std::string top, rest;
  SplitQueue(content, &top, &rest);
  const std::string read = File::ReadTopEntry(Queue);
  Expect(read == top,
         "top entry [" + Fuzz::Shown(read) + "] of " + Fuzz::Shown(content));
  File::DeleteTopEntry(Queue);
  const std::string left = Fuzz::ReadHost(host);
  Expect(left == rest,
         "removal left [" + Fuzz::Shown(left) + "] of " + Fuzz::Shown(content));

  File::WriteEntry(Queue, text);
  const std::string after = Fuzz::ReadHost(host);
  const std::string expected =
      TrimSpaces(text).empty() ? rest : rest + Header + "\r\n" + text + "\r\n";
  Expect(after == expected,
         "entry [" + Fuzz::Shown(text) + "] written as " + Fuzz::Shown(after));

  CheckSplit(top);
  CheckSplit(text);
  CheckRoundTrip(text, content);
  return 0;
}
