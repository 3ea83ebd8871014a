// Small helpers the doctor's checks share.
#pragma once

#include <string>

#include "platform/platform.h"

namespace Doctor {

// Creates a probe file in `folder` (a system path), takes its signature and
// deletes it again. False when the file cannot be created: the folder is
// missing or not writable by this user.
bool Probe(const std::string& folder, Platform::FileSignature* signature);

// The host path of a system path, for messages; "(unmapped)" when its drive
// is not mapped.
std::string Shown(const std::string& systemPath);

// The folder that holds a file (a system path): everything before the last
// "\"; the program folder for a bare name.
std::string FolderOf(const std::string& path);

// The drive letter of a full path ("S" of "S:\Nodes"), "" when it has none.
std::string DriveOf(const std::string& path);

}  // namespace Doctor
