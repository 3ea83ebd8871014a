/*
 * Helpers the doctor's checks share. Probe tests whether a folder takes a new file: it creates
 * one, takes its signature and deletes it again. The other three turn system paths into a host
 * path for messages, the folder that holds a file, and a drive letter.
 */
#include "tools/ovk-doctor/probe.h"

#include <cctype>
#include <cstdio>

namespace Doctor {

bool Probe(const std::string& folder, Platform::FileSignature* signature) {
  Platform::Env& env = Platform::Current();
  const Platform::Env::Time now = env.Now();
  char name[64];
  // The name combines the time of day down to the nanosecond with Platform::Random() scaled by a
  // million, so that two probes of one shared folder hardly ever meet. The leading backslash joins
  // it onto a folder given without a trailing one.
  std::snprintf(name, sizeof name, "\\.ovk-doctor.%02d%02d%02d%09ld.%06d.probe",
                now.hour, now.minute, now.second, now.nanosecond,
                int(Platform::Random() * 1e6));
  const std::string probe = folder + name;
  // If the exclusive create fails, the probe ends at once, with no signature and nothing to
  // delete.
  if (!env.CreateExclusive(probe, "")) return false;
  const bool signed_ = env.Signature(probe, signature);
  // The file is deleted whether or not its signature could be taken, and only the signature's
  // success is returned.
  env.DeleteFile(probe);
  return signed_;
}

std::string Shown(const std::string& systemPath) {
  std::string host = Platform::HostPath(systemPath);
  // An empty host path means the path's drive has no mapping.
  if (host.empty()) return "(unmapped)";
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  return host;
}

std::string FolderOf(const std::string& path) {
  // Everything before the last backslash is the folder. "S:\Queues\A.POF" gives "S:\Queues",
  // "C:\X" gives "C:", and a bare "STATUS" gives the program folder.
  const size_t separator = path.rfind('\\');
  return separator == std::string::npos ? Platform::ProgramFolder()
                                        : path.substr(0, separator);
}

std::string DriveOf(const std::string& path) {
  // A letter followed by a colon is required. "s:\Nodes" gives "S", while "\Nodes" or "" gives "".
  if (path.size() < 2 || path[1] != ':' ||
      !std::isalpha(static_cast<unsigned char>(path[0])))
    return "";
  return std::string(1,
                     char(std::toupper(static_cast<unsigned char>(path[0]))));
}

}  // namespace Doctor
