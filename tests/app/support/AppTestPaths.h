// Where the app's tests find their peers and the helper's install script. The paths are compiled
// into AppTestPaths.cpp alone, so no other test file's compile names the checkout's folder: a
// compiler cache then serves them to a clone at another path too.
#pragma once

#include <QString>

// The test web API server (server/api_server.py).
QString testServerScript();
// The stand-in helper (server/helper_standin.py).
QString helperStandInScript();
// The app's helper install script in the source tree.
QString installScriptPath();
