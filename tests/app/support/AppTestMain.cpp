// The entry of a program holding several QtTest classes (AppTestMain.h): runs the class its first
// argument names, with the rest of the command line.
#include "AppTestMain.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace corvanetest {
namespace {

std::vector<std::pair<const char*, TestRunner>>& registered()
{
    static std::vector<std::pair<const char*, TestRunner>> tests;
    return tests;
}

} // namespace

bool registerTest(const char* name, TestRunner run)
{
    registered().emplace_back(name, run);
    return true;
}

namespace {
QObject* g_running = nullptr;

void deleteRunning()
{
    delete std::exchange(g_running, nullptr);
}
} // namespace

void deleteAtExit(QObject* test)
{
    // Registered once the first object exists: handlers run in the reverse order of registration,
    // so this one runs before the library state made before it goes.
    static const bool registered = std::atexit(&deleteRunning) == 0;
    if (!registered) {
        std::fprintf(stderr, "warning: the test object cannot be deleted at exit\n");
    }
    g_running = test;
}

} // namespace corvanetest

int main(int argc, char** argv)
{
    if (argc > 1) {
        for (const auto& [name, run] : corvanetest::registered()) {
            if (std::strcmp(name, argv[1]) == 0) {
                // QtTest sees the program's name, then what followed the class's.
                argv[1] = argv[0];
                return run(argc - 1, argv + 1);
            }
        }
    }
    std::fprintf(stderr, "usage: %s CLASS [QtTest options]; the classes of this program:\n", argv[0]);
    for (const auto& entry : corvanetest::registered()) {
        std::fprintf(stderr, "  %s\n", entry.first);
    }
    return 2;
}
