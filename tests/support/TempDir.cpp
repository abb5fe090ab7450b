/*
 * Creates a uniquely named directory under the system's temporary path, deletes it when its owner
 * goes, and reads, writes and probes whole files.
 */
#include "support/TempDir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kvtest {

TempDir::TempDir()
{
    // mkdtemp overwrites the six X's in place, so the pattern must be writable; afterwards it
    // holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "kvtestXXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = pattern;
}

TempDir::~TempDir()
{
    // With an error code passed in, remove_all reports a failed deletion there instead of throwing
    // out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

bool fileExists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

} // namespace kvtest
