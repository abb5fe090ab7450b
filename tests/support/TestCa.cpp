/*
 * Builds a throwaway certificate chain by running openssl three times. The first run makes a
 * self-signed CA and its key, the second a server key and signing request, and the third signs
 * that request with the CA. The order matters, since the last run reads what the others and the
 * extension file left in the folder.
 */
#include "support/TestCa.h"

#include <fstream>

#include "support/Command.h"

namespace kvtest {

TestCa::TestCa(const std::string& folder, const std::vector<std::string>& subjectAltNames)
    : caFile(folder + "/ca.pem"), certFile(folder + "/server.pem"), keyFile(folder + "/server.key")
{
    const std::string caKey = folder + "/ca.key";
    const std::string request = folder + "/server.csr";
    const std::string extensions = folder + "/server.ext";
    std::string names;
    for (const std::string& name : subjectAltNames) {
        names += (names.empty() ? "" : ",") + name;
    }
    // The temporary stream closes when this statement ends, so the text is on file before openssl
    // reads it.
    std::ofstream(extensions) << "basicConstraints=CA:FALSE\nsubjectAltName=" << names << "\n";
    runOrFail({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
               "-keyout", caKey, "-out", caFile, "-days", "2", "-subj", "/CN=Test Relay CA"});
    runOrFail({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
               keyFile, "-out", request, "-subj", "/CN=test relay"});
    runOrFail({"openssl", "x509", "-req", "-in", request, "-CA", caFile, "-CAkey", caKey, "-CAcreateserial", "-out",
               certFile, "-days", "2", "-extfile", extensions});
}

} // namespace kvtest
