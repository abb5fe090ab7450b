// The entry of a program holding several QtTest classes (AppTestMain.h): runs the class its first
// argument names, with the rest of the command line.
#include "AppTestMain.h"

#include <cstdio>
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
