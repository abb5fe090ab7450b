/*
 * Each function returns a path that a preprocessor macro supplies at compile time.
 */
#include "support/TestPaths.h"

namespace kvtest {

const char* testSourceDir()
{
    return KV_TEST_SOURCE_DIR;
}

const char* helperBinary()
{
    return KV_HELPER_BINARY;
}

const char* helperUnitDir()
{
    return KV_HELPER_UNIT_DIR;
}

} // namespace kvtest
