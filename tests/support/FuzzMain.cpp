// The entry of a program holding several fuzz targets: KV_FUZZ_TARGET names the one it runs.
// Built with libFuzzer (KV_LIBFUZZER), libFuzzer drives that target; otherwise the program replays
// a corpus as an ordinary test: every file in the folders (or files) named on the command line is
// fed once to the target, then the empty input.
#include "support/FuzzTargets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

const kvtest::FuzzTarget* chosenTarget()
{
    const char* wanted = std::getenv("KV_FUZZ_TARGET");
    for (size_t i = 0; wanted != nullptr && i < kvtest::kFuzzTargetCount; ++i) {
        if (std::strcmp(kvtest::kFuzzTargets[i].name, wanted) == 0) {
            return &kvtest::kFuzzTargets[i];
        }
    }
    std::fprintf(stderr, "set KV_FUZZ_TARGET to one of the fuzz targets of this program:\n");
    for (size_t i = 0; i < kvtest::kFuzzTargetCount; ++i) {
        std::fprintf(stderr, "  %s\n", kvtest::kFuzzTargets[i].name);
    }
    std::exit(2);
}

const kvtest::FuzzTarget* g_target = nullptr;

} // namespace

#ifdef KV_LIBFUZZER

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    g_target = chosenTarget();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return g_target->run(data, size);
}

#else

namespace {

void runFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    g_target->run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

} // namespace

int main(int argc, char** argv)
{
    g_target = chosenTarget();
    size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(arg)) {
                if (entry.is_regular_file()) {
                    runFile(entry.path());
                    ++count;
                }
            }
        } else if (std::filesystem::is_regular_file(arg)) {
            runFile(arg);
            ++count;
        }
    }
    // Always run the empty input too, so a target without seeds is still exercised.
    g_target->run(nullptr, 0);
    std::printf("%s: replayed %zu corpus inputs\n", g_target->name, count);
    return 0;
}

#endif
