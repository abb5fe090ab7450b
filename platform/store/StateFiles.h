// Files of the helper's own state directory (root's, mode 0700): small, written whole and made
// durable before they count, so that what a run writes down survives its process being killed.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The file's bytes; nothing when it is absent (errno ENOENT), unreadable or larger than 1 MiB.
std::optional<std::string> readStateFile(const std::string& path);

// Writes a temporary file (mode 0600) beside it, syncs it and renames it into place, so a crash
// leaves the old file or the new one. False when that failed (the temporary file is removed).
bool writeStateFileAtomic(const std::string& path, const std::string& content);

// Replaces a file of the system (the resolver file) whole, the same way: a temporary file in the
// same folder with the old file's owner and mode (0644 for a new file), synced, renamed over it,
// the folder synced. A link stays a link: the file it leads to is replaced. Only a file mounted
// over its place, which no rename can replace, is rewritten in place.
bool replaceFileWhole(const std::string& path, const std::string& content);

// Makes the directory and its parents (mode 0700); true when it is there.
bool makeStateDirectories(const std::string& path);

} // namespace platform
