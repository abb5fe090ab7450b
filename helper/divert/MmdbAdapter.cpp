// Geoip database adapter: libmaxminddb opens the file, and the value of a record (its first UTF-8
// string) is decoded from its keyed hex form.
#include "divert/MmdbAdapter.h"

#include <maxminddb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/FarloLog.h"
#include "platform/file/RegularFile.h"

namespace kvproxy {
namespace {

constexpr size_t kMaxValueBytes = 32;

// One pair of hexadecimal digits, read as "%02hhx" does (either letter case).
bool readHexByte(const std::string& text, size_t pos, uint8_t& out)
{
    const std::string pair = text.substr(pos, 2);
    unsigned char value = 0;
    int consumed = 0;
    if (std::sscanf(pair.c_str(), "%2hhx%n", &value, &consumed) != 1 || consumed != 2) {
        return false;
    }
    out = value;
    return true;
}

} // namespace

MmdbAdapter::MmdbAdapter(const std::string& path) : m_db(std::make_unique<MMDB_s>())
{
    std::memset(m_db.get(), 0, sizeof(MMDB_s));
    // The library opens a path itself and would wait on a FIFO: it gets the path of a descriptor
    // already checked to be a regular file.
    platform::RegularFile file;
    std::string error;
    if (!file.open(path, error)) {
        KV_LOG_ERROR("open %s failed, init mmdb failed. (%s)", path.c_str(), error.c_str());
        return;
    }
    if (MMDB_open(file.descriptorPath().c_str(), MMDB_MODE_MMAP, m_db.get()) == MMDB_SUCCESS) {
        m_open = true;
        KV_LOG_DEBUG("open %s success.", path.c_str());
    } else {
        KV_LOG_ERROR("open %s failed, init mmdb failed.", path.c_str());
    }
}

MmdbAdapter::~MmdbAdapter()
{
    if (m_open) {
        MMDB_close(m_db.get());
    }
    KV_LOG_DEBUG("delete MmdbAdapter.");
}

std::string MmdbAdapter::decodeValue(const std::string& text)
{
    uint8_t key = 0;
    if (text.size() < 2 || !readHexByte(text, 0, key)) {
        return {};
    }
    const size_t count = std::min(kMaxValueBytes, (text.size() - 2) / 2);
    std::string value;
    for (size_t i = 0; i < count; ++i) {
        uint8_t byte = 0;
        if (!readHexByte(text, 2 + 2 * i, byte)) {
            return {};
        }
        value.push_back(static_cast<char>(byte ^ key));
    }
    const size_t end = value.find('\0');
    return end == std::string::npos ? value : value.substr(0, end);
}

std::string MmdbAdapter::lookUp(const std::string& address) const
{
    if (!m_open) {
        KV_LOG_ERROR("mmdb is not open.");
        return {};
    }
    int gaiError = 0;
    int mmdbError = MMDB_SUCCESS;
    MMDB_lookup_result_s result = MMDB_lookup_string(m_db.get(), address.c_str(), &gaiError, &mmdbError);
    if (gaiError != 0 || mmdbError != MMDB_SUCCESS || !result.found_entry) {
        return {};
    }
    MMDB_entry_data_list_s* list = nullptr;
    if (MMDB_get_entry_data_list(&result.entry, &list) != MMDB_SUCCESS) {
        MMDB_free_entry_data_list(list);
        return {};
    }
    std::string value;
    for (MMDB_entry_data_list_s* item = list; item != nullptr; item = item->next) {
        if (item->entry_data.has_data && item->entry_data.type == MMDB_DATA_TYPE_UTF8_STRING) {
            value = decodeValue(std::string(item->entry_data.utf8_string, item->entry_data.data_size));
            break;
        }
    }
    MMDB_free_entry_data_list(list);
    return value;
}

} // namespace kvproxy
