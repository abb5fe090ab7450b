// Entry point of the helper daemon. Run in the foreground it logs every engine line to the
// terminal and runs until interrupted.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "client/EngineWiring.h"
#include "common/EngineThread.h"
#include "common/FarloLog.h"

namespace {

constexpr const char* kHelperName = "com.palvik.Quillmoor.helper";
constexpr const char* kHelperVersion = "0.1.0";

void printUsage()
{
    std::printf("usage: %s [--foreground] [--version]\n", kHelperName);
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", kHelperVersion);
            return 0;
        }
        if (std::strcmp(argv[i], "--foreground") != 0) {
            printUsage();
            return 2;
        }
    }

    auto* log = kvproxy::Singleton<kvproxy::FarloLog>::instance();
    log->init([](const std::string& line) {
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    });
    KV_LOG_INFO("%s %s starting in the foreground", kHelperName, kHelperVersion);
    kvproxy::wireEngineServices();

    boost::asio::io_context engine;
    boost::asio::signal_set signals(engine, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code& error, int signal) {
        if (!error) {
            KV_LOG_INFO("signal %d received, stopping", signal);
            engine.stop();
        }
    });
    {
        // This thread runs the engine loop: engine objects belong to it from here on.
        kvproxy::EngineThreadBinding engineThread;
        engine.run();
    }

    KV_LOG_INFO("%s stopped", kHelperName);
    log->shutdown();
    return 0;
}
