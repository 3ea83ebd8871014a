// The source line of an entry: tagging a message with the computer it comes
// from, and splitting it off again.
#include <algorithm>

#include "data/text.h"
#include "file/file.h"
#include "file/state.h"
#include "status/status.h"

namespace File {

std::string TagSource(const std::string& source, const std::string& message) {
  if (Text::Trim(message).empty()) return "";
  const std::string trimmed = Text::Trim(source);
  const std::string from =
      (trimmed.empty() || trimmed == "0.0.0.0") ? STATUS::GetLocalID() : source;
  return "SET SOURCE = " + from + "\r\n" + message;
}

SourcedMessage SplitSource(const std::string& text) {
  if (Text::UpperCase(std::string_view(text).substr(0, 10)) != "SET SOURCE")
    return SourcedMessage{STATUS::GetLocalID(), text};
  // Without a line end the whole text is the source line, with no message.
  const size_t lineEnd = std::min(text.find("\r\n"), text.size());
  const size_t equals = text.find('=');
  SourcedMessage split;
  if (equals < lineEnd)
    split.Source = Text::Trim(
        std::string_view(text).substr(equals + 1, lineEnd - equals - 1));
  if (lineEnd < text.size())
    split.Message = std::string(Internal::WithoutOuterLineEnds(
        Text::Trim(std::string_view(text).substr(lineEnd + 2))));
  return split;
}

}  // namespace File
