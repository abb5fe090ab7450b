// Where the tests find their fixtures and peers, and the programs of this build they run. The
// paths are compiled into TestPaths.cpp alone, so no other test file's compile names the checkout's
// folder: a compiler cache then serves them to a clone at another path too.
#pragma once

namespace kvtest {

// The source tree's tests folder.
const char* testSourceDir();
// The helper daemon of this build.
const char* helperBinary();
// The folder of this build's systemd units of the helper.
const char* helperUnitDir();

} // namespace kvtest
