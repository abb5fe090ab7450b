// Geoip country lookup over a MaxMind DB file (libmaxminddb). Each record's value is a hex text
// whose first byte is a key that every following byte is XOR-ed with.
#pragma once

#include <memory>
#include <string>

struct MMDB_s;

namespace kvproxy {

class MmdbAdapter {
public:
    // Opens the file memory-mapped; a failed open, or a path that names no regular file, leaves an
    // adapter that answers "" to every lookup.
    explicit MmdbAdapter(const std::string& path);
    ~MmdbAdapter();
    MmdbAdapter(const MmdbAdapter&) = delete;
    MmdbAdapter& operator=(const MmdbAdapter&) = delete;

    // The decoded value stored for a dotted IPv4 address; "" when there is none. Reads only the
    // mapped file, so several threads may look up at once.
    std::string lookUp(const std::string& address) const;

    bool isOpen() const { return m_open; }

    // Decodes one stored value text; "" when it is malformed.
    static std::string decodeValue(const std::string& text);

private:
    std::unique_ptr<MMDB_s> m_db;
    bool m_open = false;
};

} // namespace kvproxy
