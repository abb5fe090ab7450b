// The app's QtTest classes are linked into a few programs rather than one program each: a file
// registers its class under its name, and the program's first argument picks the class it runs
// (tests/app/CMakeLists.txt gives each class a test of its own, so each still runs in a process of
// its own). The rest of the command line goes to QtTest as usual. Every class has the bound of
// its waits (TestWait.h).
#pragma once

#include "TestWait.h"

#include <QtTest>
#include <memory>

namespace corvanetest {

using TestRunner = int (*)(int argc, char** argv);

// Adds a class to the program's list; returns true, so a registration can initialise a constant.
bool registerTest(const char* name, TestRunner run);
// The object of the class that runs, deleted should the process exit() before the class's run
// returns: QtTest does so after listing the functions or their data tags (-functions, -datatags),
// and the object's folders and peers go then too. Null once the run returned.
void deleteAtExit(QObject* test);

} // namespace corvanetest

// As QTEST_MAIN and QTEST_GUILESS_MAIN (the same application object and set-up), for one class of
// a program that holds several.
#define CORVANE_TEST_WRAPPER(TestObject, ...)                                                                          \
    static int corvaneRun##TestObject(int argc, char** argv)                                                           \
    {                                                                                                                  \
        QTest::Internal::callInitMain<TestObject>();                                                                   \
        __VA_ARGS__                                                                                                    \
        const std::unique_ptr<TestObject> tc = std::make_unique<TestObject>();                                         \
        corvanetest::deleteAtExit(tc.get());                                                                           \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        const int result = QTest::qExec(tc.get(), argc, argv);                                                         \
        corvanetest::deleteAtExit(nullptr);                                                                            \
        return result;                                                                                                 \
    }                                                                                                                  \
    [[maybe_unused]] static const bool corvaneRegistered##TestObject =                                                 \
        corvanetest::registerTest(#TestObject, &corvaneRun##TestObject);
#define CORVANE_TEST_MAIN(TestObject) CORVANE_TEST_WRAPPER(TestObject, QTEST_MAIN_SETUP())
#define CORVANE_TEST_GUILESS_MAIN(TestObject) CORVANE_TEST_WRAPPER(TestObject, QTEST_QAPP_SETUP(QCoreApplication))
