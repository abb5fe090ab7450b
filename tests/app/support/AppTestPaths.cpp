/*
 * Turns path macros, which must expand to string literals, into QStrings at compile time.
 */
#include "AppTestPaths.h"

QString testServerScript()
{
    return QStringLiteral(CORVANE_TEST_SERVER);
}

QString helperStandInScript()
{
    return QStringLiteral(CORVANE_TEST_HELPER);
}

QString installScriptPath()
{
    return QStringLiteral(CORVANE_INSTALL_SCRIPT);
}
