// Geosite file decoding. The wire form is walked once before the protobuf runtime decodes it,
// so that lengths are checked against the bytes that remain and the number of records (each of
// which becomes an allocation) is bounded before anything is allocated.
#include "domainmatch/GeoSiteParser.h"

#include <cstdint>
#include <vector>

namespace Router {

namespace {

// Sites, domain entries and attributes together; real files hold a few hundred thousand. Each
// record becomes an object of about 85 bytes once decoded, whatever its size in the file (an empty
// one takes two bytes there): 2^20 records bound a hostile 2 MB file to about 90 MB and a second of
// the engine thread, where 2^22 let 8 MB cost 340 MB and 4 s.
constexpr uint64_t kMaxRecords = uint64_t{1} << 20;

enum WireType : uint32_t { kVarint = 0, kFixed64 = 1, kLength = 2, kStartGroup = 3, kEndGroup = 4, kFixed32 = 5 };

class WireWalker {
public:
    WireWalker(std::string_view bytes, size_t base) : m_bytes(bytes), m_base(base) {}

    bool done() const { return m_pos == m_bytes.size(); }
    size_t offset() const { return m_base + m_pos; }

    bool varint(uint64_t& value)
    {
        value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (m_pos == m_bytes.size()) {
                return false;
            }
            const auto byte = static_cast<uint8_t>(m_bytes[m_pos++]);
            value |= static_cast<uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) {
                return true;
            }
        }
        return false; // more than ten bytes
    }

    bool take(uint64_t length, std::string_view& out)
    {
        if (length > m_bytes.size() - m_pos) {
            return false;
        }
        out = m_bytes.substr(m_pos, static_cast<size_t>(length));
        m_pos += static_cast<size_t>(length);
        return true;
    }

    // Skips one field's value of the given wire type (groups included, without recursion).
    bool skip(uint32_t wireType, uint32_t fieldNumber)
    {
        std::string_view unused;
        uint64_t value = 0;
        switch (wireType) {
        case kVarint:
            return varint(value);
        case kFixed64:
            return take(8, unused);
        case kFixed32:
            return take(4, unused);
        case kLength:
            return varint(value) && take(value, unused);
        case kStartGroup:
            return skipGroup(fieldNumber);
        default:
            return false;
        }
    }

private:
    bool skipGroup(uint32_t fieldNumber)
    {
        std::vector<uint32_t> open{fieldNumber};
        while (!open.empty()) {
            uint64_t tag = 0;
            if (!varint(tag) || (tag >> 3) == 0 || (tag >> 3) > 0x1fffffff) {
                return false;
            }
            const auto type = static_cast<uint32_t>(tag & 7);
            const auto number = static_cast<uint32_t>(tag >> 3);
            if (type == kStartGroup) {
                open.push_back(number);
            } else if (type == kEndGroup) {
                if (open.back() != number) {
                    return false;
                }
                open.pop_back();
            } else if (!skip(type, number)) {
                return false;
            }
        }
        return true;
    }

    std::string_view m_bytes;
    size_t m_base;
    size_t m_pos = 0;
};

// Walks one message, calling onChild(walker offset, bytes) for every length-delimited field with
// the given number. Returns false with a reason on a damaged encoding.
template <typename OnChild>
bool walkMessage(std::string_view bytes, size_t base, uint32_t childField, std::string& error, OnChild&& onChild)
{
    WireWalker walker(bytes, base);
    while (!walker.done()) {
        const size_t at = walker.offset();
        uint64_t tag = 0;
        if (!walker.varint(tag) || (tag >> 3) == 0 || (tag >> 3) > 0x1fffffff) {
            error = "bad field tag at byte " + std::to_string(at);
            return false;
        }
        const auto type = static_cast<uint32_t>(tag & 7);
        const auto number = static_cast<uint32_t>(tag >> 3);
        if (number == childField && type == kLength) {
            uint64_t length = 0;
            std::string_view child;
            if (!walker.varint(length) || !walker.take(length, child)) {
                error = "truncated record at byte " + std::to_string(at);
                return false;
            }
            if (!onChild(walker.offset() - child.size(), child)) {
                return false;
            }
        } else if (!walker.skip(type, number)) {
            error = "truncated or malformed field at byte " + std::to_string(at);
            return false;
        }
    }
    return true;
}

bool checkWireForm(std::string_view bytes, std::string& error)
{
    uint64_t records = 0;
    auto count = [&records, &error]() {
        if (++records > kMaxRecords) {
            error = "more than " + std::to_string(kMaxRecords) + " records";
            return false;
        }
        return true;
    };
    // GeoSiteList.site = 1, GeoSite.domain = 2, Domain.attribute = 3.
    return walkMessage(bytes, 0, 1, error, [&](size_t siteAt, std::string_view site) {
        return count() && walkMessage(site, siteAt, 2, error, [&](size_t domainAt, std::string_view domain) {
                   return count() &&
                          walkMessage(domain, domainAt, 3, error, [&](size_t, std::string_view) { return count(); });
               });
    });
}

} // namespace

bool ParseGeoSiteList(std::string_view bytes, routercommon::GeoSiteList& list, std::string& error)
{
    list.Clear();
    if (bytes.size() > kMaxGeoSiteFileSize) {
        error =
            "file of " + std::to_string(bytes.size()) + " bytes is larger than " + std::to_string(kMaxGeoSiteFileSize);
        return false;
    }
    if (!checkWireForm(bytes, error)) {
        return false;
    }
    if (!list.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        // The structure walked cleanly, so the runtime refused a value: text that is not UTF-8
        // or a varint out of range.
        list.Clear();
        error = "invalid field value (text that is not UTF-8?)";
        return false;
    }
    return true;
}

} // namespace Router
