// A certificate authority made for one test with the openssl command: a CA certificate and a
// server certificate (with its key) for the names and addresses given, all in a folder of the
// test's own.
#pragma once

#include <string>
#include <vector>

namespace kvtest {

class TestCa {
public:
    // `subjectAltNames` as openssl writes them: "DNS:relay.test", "IP:127.0.0.1". Fails the
    // current test when openssl does.
    TestCa(const std::string& folder, const std::vector<std::string>& subjectAltNames);

    std::string caFile;   // PEM CA certificate
    std::string certFile; // PEM server certificate
    std::string keyFile;  // PEM server key
};

} // namespace kvtest
