// The ping output files (see the header).
#include "ping/PingOutput.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <rapidjson/document.h>

#include "common/FarloLog.h"
#include "common/JsonLookup.h"
#include "common/JsonValue.h"
#include "platform/store/StateFiles.h"

namespace kvproxy {

namespace fs = std::filesystem;

namespace {

// Wall-clock milliseconds since the Unix epoch. Record stamps, temporary file names and the
// retention cutoff all come from here, so they can be compared with each other.
uint64_t nowMs()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// N is deduced from the array, so the cut follows the field's declared width: a char[8] keeps at
// most 7 characters. The zero lands at n, which is at most N - 1, so it stays inside the field.
template <size_t N> void copyText(char (&field)[N], const std::string& text)
{
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// The leading decimal digits of a name; 0 when there are none (or too many to be a time).
int64_t leadingNumber(const std::string& name)
{
    int64_t value = 0;
    size_t digits = 0;
    for (const char c : name) {
        // Stopping at 18 digits keeps the value below 10^18, which int64_t holds without overflow.
        // A name such as "17x9" gives 17.
        if (c < '0' || c > '9' || digits == 18) {
            break;
        }
        value = value * 10 + (c - '0');
        ++digits;
    }
    return value;
}

} // namespace

PingRecord PingRecord::make(const std::string& type, const std::string& ip, const std::string& protocol,
                            const std::string& area, const std::string& from, int32_t delay)
{
    PingRecord record;
    copyText(record.type, type);
    copyText(record.ip, ip);
    copyText(record.protocol, protocol);
    copyText(record.area, area);
    copyText(record.from, from);
    // The stamp is the moment the record is built; the caller cannot pass in another time.
    record.timestamp = nowMs();
    record.delay = delay;
    return record;
}

bool PingOutput::init(const std::string& gameName, const std::string& zoneName, const std::string& path,
                      uint32_t retentionSeconds)
{
    if (path.empty()) {
        KV_LOG_WARN("ping output path is empty");
        return false;
    }
    std::string folder = path;
    if (folder.back() != '/') {
        folder += '/';
    }
    m_outputPath = folder;
    m_tempPath = folder + "temp/";
    m_indexPath = folder + "index.json";
    KV_LOG_INFO("ping output path: %s", m_outputPath.c_str());
    std::error_code error;
    // The old tree has to go first: create_directories reports true only when it made a folder, so
    // an existing one would be taken for a failure below.
    if (fs::is_directory(m_outputPath, error)) {
        fs::remove_all(m_outputPath, error);
    }
    if (!fs::create_directories(m_outputPath, error)) {
        KV_LOG_ERROR("create ping output dir failed");
        return false;
    }
    if (!fs::create_directories(m_tempPath, error)) {
        KV_LOG_ERROR("create ping output temp dir failed");
        return false;
    }
    // Also names the first temporary file, and goes into the index at stop as the start of the
    // run.
    m_startTimestamp = nowMs();
    // Opening a stream that is already open fails, so a file left from an earlier init is closed
    // first.
    if (m_tempFile.is_open()) {
        m_tempFile.close();
    }
    if (!openTempFile(m_startTimestamp)) {
        KV_LOG_ERROR("open ping temp file failed");
        return false;
    }
    m_records.clear();
    m_writtenSize = 0;
    m_gameName = gameName;
    m_zoneName = zoneName;
    m_retentionSeconds = retentionSeconds;
    return true;
}

bool PingOutput::openTempFile(uint64_t name)
{
    m_tempFile.open(m_tempPath + std::to_string(name), std::ios::out | std::ios::app | std::ios::binary);
    if (!m_tempFile.is_open()) {
        return false;
    }
    writeHeader();
    return true;
}

void PingOutput::writeHeader()
{
    // Written at each opening of a temporary file, so a part that publish joins brings its own
    // heading line along.
    m_tempFile << "type,from,ip,area,protocol,timstamp,delay\n";
    m_tempFile.flush();
}

void PingOutput::addRecord(const PingRecord& record)
{
    m_records.push_back(record);
    if (m_records.size() >= kBatch) {
        flush();
    }
}

void PingOutput::writeRecords()
{
    for (const PingRecord& r : m_records) {
        if (m_tempFile.is_open()) {
            m_tempFile << r.type << ',' << r.from << ',' << r.ip << ',' << r.area << ',' << r.protocol << ','
                       << r.timestamp << ',' << r.delay << '\n';
        }
        // Counts a flat 112 bytes whatever the length of the text, so the change of file depends
        // on the number of records alone.
        m_writtenSize += kRecordSize;
    }
    m_records.clear();
}

void PingOutput::flush()
{
    // The path is empty before init sets it and again after stop. Discarding the batch here keeps
    // the buffer from growing while there is nowhere to write.
    if (m_tempPath.empty()) {
        m_records.clear();
        return;
    }
    writeRecords();
    m_tempFile.flush();
    // Tested once per batch of 100: 93 batches count 1,041,600 bytes, 94 count 1,052,800 and pass
    // the share of 1,048,576, so a file is changed after 9,400 records.
    if (m_writtenSize < kFileShare) {
        return;
    }
    if (m_tempFile.is_open()) {
        m_tempFile.close();
    }
    m_writtenSize = 0;
    openTempFile(nowMs());
}

void PingOutput::stop()
{
    if (m_tempPath.empty()) {
        return; // nothing was prepared: nothing to publish or remove
    }
    // The unfinished batch must be written and the file closed before publish, which reads the
    // parts back from disk by name.
    if (m_tempFile.is_open()) {
        writeRecords();
        m_tempFile.close();
    }
    m_writtenSize = 0;
    publish();
    std::error_code error;
    fs::remove_all(m_tempPath, error);
    m_startTimestamp = 0;
    m_retentionSeconds = 0;
    m_gameName.clear();
    m_zoneName.clear();
    m_outputPath.clear();
    // With this path empty, a later flush drops its batch and a second stop returns at once. The
    // paths and names may only be cleared after publish, which uses them.
    m_tempPath.clear();
    m_indexPath.clear();
}

void PingOutput::publish()
{
    // In milliseconds, like the file names. At 1,700,000,100,000 with a retention of 60 seconds
    // the cutoff is 1,700,000,040,000. A part is judged by its opening time and is taken or left
    // as a whole.
    const auto cutoff = static_cast<int64_t>(nowMs()) - static_cast<int64_t>(m_retentionSeconds) * 1000;
    std::vector<int64_t> names;
    std::error_code error;
    // A folder that cannot be opened gives an empty loop through the error code. With no names
    // collected, ping.csv is still created and indexed.
    for (const fs::directory_entry& entry : fs::directory_iterator(m_tempPath, error)) {
        if (!entry.is_regular_file(error)) {
            continue;
        }
        const int64_t name = leadingNumber(entry.path().filename().string());
        if (name > 0 && name >= cutoff) {
            names.push_back(name);
        }
    }
    // Directory order is unspecified; sorting the opening times puts the parts, and so their
    // records, in the order they were written.
    std::sort(names.begin(), names.end());
    std::ofstream joined(m_outputPath + "ping.csv", std::ios::out | std::ios::app | std::ios::binary);
    if (!joined.is_open()) {
        return;
    }
    for (const int64_t name : names) {
        std::ifstream part(m_tempPath + std::to_string(name), std::ios::binary);
        if (part.is_open()) {
            joined << part.rdbuf();
        }
    }
    joined.close();
    updateIndex("ping.csv");
}

void PingOutput::updateIndex(const std::string& fileName)
{
    std::error_code error;
    // The starting document when there is no index yet; an existing one is read and extended
    // instead.
    std::string content = "{\"fileList\":[]}";
    if (fs::is_regular_file(m_indexPath, error)) {
        std::ifstream in(m_indexPath, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        content = text.str();
    }
    rapidjson::Document index;
    if (parseConfigText(content, index) != JsonText::Parsed) {
        KV_LOG_ERROR("parse ping index file failed");
        return;
    }
    JsonValue* files = index.IsObject() && index.HasMember("fileList") ? &index["fileList"] : nullptr;
    if (files == nullptr || !files->IsArray()) {
        KV_LOG_ERROR("ping index file format error");
        return;
    }
    auto& allocator = index.GetAllocator();
    JsonValue entry(rapidjson::kObjectType);
    // Passing the allocator makes the document own a copy of each text.
    entry.AddMember("gamename", JsonValue(m_gameName.c_str(), allocator), allocator);
    entry.AddMember("zonename", JsonValue(m_zoneName.c_str(), allocator), allocator);
    entry.AddMember("filename", JsonValue(fileName.c_str(), allocator), allocator);
    entry.AddMember("filepath", JsonValue(m_outputPath.c_str(), allocator), allocator);
    entry.AddMember("startTimestamp", m_startTimestamp, allocator);
    entry.AddMember("stopTimestamp", static_cast<int64_t>(nowMs()), allocator);
    // PushBack moves the entry into the array and leaves it null, so it must be complete before
    // this call.
    files->PushBack(entry, allocator);
    // Written whole: a run killed meanwhile leaves the index it found, never half of one.
    if (!platform::replaceFileWhole(m_indexPath, json::writeCompact(index))) {
        KV_LOG_ERROR("write ping index file %s failed: %s", m_indexPath.c_str(), std::strerror(errno));
    }
}

} // namespace kvproxy
