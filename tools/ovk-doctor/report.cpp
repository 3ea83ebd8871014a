// The doctor's findings and how they are written out.
#include <cstdio>
#include <string>

#include "tools/ovk-doctor/doctor.h"

namespace Doctor {
namespace {

// The switch covers all three statuses. The final return only serves a value outside the enum.
const char* Word(Status status) {
  switch (status) {
    case Status::Ok:
      return "OK";
    case Status::Warn:
      return "WARN";
    case Status::Fail:
      return "FAIL";
  }
  return "";
}

// Every result is counted, whatever quiet hides, so the totals include OK lines that were not
// printed.
int Count(const Report& report, Status status) {
  int count = 0;
  for (const Result& result : report.results())
    if (result.status == status) ++count;
  return count;
}

// Text that reaches the width still gets one space, so columns never run together. For example,
// "WARN" padded to 6 becomes "WARN  ".
std::string Padded(const std::string& text, size_t width) {
  return text.size() >= width ? text + " "
                              : text + std::string(width - text.size(), ' ');
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

void Report::Ok(const std::string& check, const std::string& detail) {
  results_.push_back({check, Status::Ok, detail, ""});
}
void Report::Warn(const std::string& check, const std::string& detail,
                  const std::string& fix) {
  results_.push_back({check, Status::Warn, detail, fix});
}
void Report::Fail(const std::string& check, const std::string& detail,
                  const std::string& fix) {
  results_.push_back({check, Status::Fail, detail, fix});
}
// Failed is true as soon as one result has the Fail status.
bool Report::Failed() const { return Count(*this, Status::Fail) > 0; }

std::string FormatText(const Report& report, bool quiet) {
  std::string out;
  for (const Result& result : report.results()) {
    if (quiet && result.status == Status::Ok) continue;
    // Each line has a 6-wide status column, a 30-wide check column, then the detail. A fix goes on
    // the next line, indented 6 to sit under the check.
    out += Padded(Word(result.status), 6) + Padded(result.check, 30) +
           result.detail + "\n";
    if (!result.fix.empty())
      out += std::string(6, ' ') + "fix: " + result.fix + "\n";
  }
  // The totals line is written only when quiet is off.
  if (!quiet)
    out += std::to_string(Count(report, Status::Ok)) + " OK, " +
           std::to_string(Count(report, Status::Warn)) + " WARN, " +
           std::to_string(Count(report, Status::Fail)) + " FAIL\n";
  return out;
}

std::string FormatJson(const Report& report, const Computer& computer,
                       bool quiet) {
  std::string out =
      "{\"computer\": " + JsonString(computer.id) + ", \"checks\": [";
  // The separator starts without a comma and becomes ",\n  " after the first entry written. Quiet
  // runs therefore get no leading comma, even when the first results are skipped.
  const char* separator = "\n  ";
  for (const Result& result : report.results()) {
    if (quiet && result.status == Status::Ok) continue;
    out += separator;
    out += "{\"check\": " + JsonString(result.check) +
           ", \"status\": " + JsonString(Word(result.status)) +
           ", \"detail\": " + JsonString(result.detail) +
           ", \"fix\": " + JsonString(result.fix) + "}";
    separator = ",\n  ";
  }
  // These counts cover all results, including those that quiet left out of the list.
  out += "\n], \"ok\": " + std::to_string(Count(report, Status::Ok)) +
         ", \"warn\": " + std::to_string(Count(report, Status::Warn)) +
         ", \"fail\": " + std::to_string(Count(report, Status::Fail)) + "}\n";
  return out;
}

}  // namespace Doctor
