// The geosite file named by a divert document is removed once it has been read, but only when it
// is one of the helper's own files: a regular file inside the helper's data folder, owned by root
// or the helper's group. The document comes from another process; without these checks it could
// make the root helper delete any file on the machine.
#pragma once

#include <string>

namespace dispatcher {

struct GeositeFileSettings {
    std::string dataFolder = "/var/lib/com.palvik.Quillmoor.helper";
    std::string helperGroup = "quillmoor";
};

// True when the file was removed; otherwise false with the reason, and the file is left alone.
bool removeOwnGeositeFile(const std::string& path, const GeositeFileSettings& settings, std::string& reason);

} // namespace dispatcher
