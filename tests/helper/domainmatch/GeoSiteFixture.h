// Geosite files for tests, encoded from protobuf text by protoc from our own schema (a codec
// apart from the engine's), written into a temporary folder that is removed afterwards.
#pragma once

#include "support/Command.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace Router::test {

class GeoSiteFixture {
public:
    GeoSiteFixture()
    {
        m_dir = std::filesystem::temp_directory_path() /
                ("geosite-test-" + std::to_string(::getpid()) + "-" + std::to_string(s_counter++));
        std::filesystem::create_directories(m_dir);
    }
    ~GeoSiteFixture()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // The binary encoding of a routercommon.GeoSiteList given in protobuf text form.
    std::string encode(const std::string& text)
    {
        const std::string in = path("in.txt");
        const std::string out = path("out.bin");
        write(in, text);
        const std::string schemaDir = std::string(kvtest::testSourceDir()) + "/../helper/domainmatch";
        const kvtest::CommandResult r = kvtest::runCommand({"sh", "-c",
                                                            "protoc --encode=routercommon.GeoSiteList -I'" + schemaDir +
                                                                "' GeoSite.proto < '" + in + "' > '" + out + "'"});
        EXPECT_EQ(r.status, 0) << r.output;
        return read(out);
    }

    // Writes bytes into a file of the folder and returns its path.
    std::string file(const std::string& name, const std::string& bytes)
    {
        const std::string p = path(name);
        write(p, bytes);
        return p;
    }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

private:
    static void write(const std::string& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
    static std::string read(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static inline int s_counter = 0;
    std::filesystem::path m_dir;
};

} // namespace Router::test
