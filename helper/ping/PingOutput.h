// The log of single ping results as CSV files: the delay detectors hand it one PingRecord per
// result; it writes them 100 at a time to a temporary file (a new one once a file has taken its
// share), and at stop joins the temporary files of the retention window into "ping.csv" and adds
// an entry to the output folder's index "index.json". Until init has succeeded, records are
// dropped when their batch is full. Engine thread only (the singleton's creation aside).
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "common/Singleton.h"

namespace kvproxy {

struct PingRecord {
    char type[32] = {}; // wide enough for "detection_point_local"
    char ip[32] = {};
    char protocol[8] = {};
    char area[32] = {};
    char from[8] = {};
    uint64_t timestamp = 0; // ms since the Unix epoch
    int32_t delay = -1;     // ms; -1 for a failed ping

    // Fills the text fields, each cut to its width less its terminating zero.
    static PingRecord make(const std::string& type, const std::string& ip, const std::string& protocol,
                           const std::string& area, const std::string& from, int32_t delay);
};

class PingOutput : public Singleton<PingOutput> {
public:
    static constexpr size_t kBatch = 100;
    // Bytes counted per written record; a temporary file takes records until this many.
    static constexpr uint64_t kRecordSize = 112;
    static constexpr uint64_t kFileShare = 0x100000;

    PingOutput() { m_records.reserve(kBatch); }

    // Empties and prepares `path` (a folder of our own: everything in it is removed) and opens
    // the first temporary file. False, with an error line, when a folder or the file could not be
    // made. An empty path is refused: the fallback to the current folder would empty it.
    bool init(const std::string& gameName, const std::string& zoneName, const std::string& path,
              uint32_t retentionSeconds);
    void addRecord(const PingRecord& record);
    // Writes what is buffered, publishes, removes the temporary folder and forgets the paths.
    void stop();

    size_t buffered() const { return m_records.size(); }
    const std::string& outputPath() const { return m_outputPath; }
    uint64_t startTimestamp() const { return m_startTimestamp; }

private:
    void flush();
    void writeRecords();
    void writeHeader();
    bool openTempFile(uint64_t name);
    void publish();
    void updateIndex(const std::string& fileName);

    uint64_t m_startTimestamp = 0;
    std::string m_gameName;
    std::string m_zoneName;
    std::string m_outputPath;
    std::string m_tempPath;
    std::string m_indexPath;
    uint32_t m_retentionSeconds = 0;
    std::vector<PingRecord> m_records;
    uint64_t m_writtenSize = 0;
    std::ofstream m_tempFile;
};

} // namespace kvproxy
