/*
 * Cuts a TLS byte stream into length-prefixed records and turns each whole one into an event.
 * Stream pieces are appended by feed(), then next() is called until it returns nothing; it takes
 * one record off the front with readRecord() and judges it as a control reply or a datagram. The
 * registration flag lives across calls, so the same success reply can mean a first registration or
 * a repeat.
 */
#include "session/TlsDatagramRecords.h"

#include "session/RelayConnectHeader.h"

namespace kvproxy::relay {

RecordView readRecord(Bytes stream)
{
    RecordView view;
    if (stream.size() < kRecordLengthSize) {
        return view;
    }
    // Big-endian: the bytes 0x01 0x2C give 256 + 44 = 300, so the record is whole once 302 bytes
    // are there.
    const size_t length = static_cast<size_t>(stream[0]) << 8 | stream[1];
    if (stream.size() - kRecordLengthSize < length) {
        return view;
    }
    view.status = RecordView::Status::Record;
    view.body = stream.subspan(kRecordLengthSize, length);
    view.size = kRecordLengthSize + length;
    return view;
}

std::optional<size_t> writeRecordLength(size_t bodySize, std::span<uint8_t> out)
{
    if (bodySize > kMaxRecord || out.size() < kRecordLengthSize) {
        return std::nullopt;
    }
    out[0] = static_cast<uint8_t>(bodySize >> 8);
    out[1] = static_cast<uint8_t>(bodySize);
    return kRecordLengthSize;
}

void TlsRecordReader::feed(Bytes bytes)
{
    // Drop what was read before growing, so the buffer holds at most one partial record and the
    // new bytes.
    if (m_start > 0) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start));
        m_start = 0;
    }
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
}

std::optional<RecordEvent> TlsRecordReader::next()
{
    const RecordView record = readRecord(Bytes(m_buffer).subspan(m_start));
    if (record.status != RecordView::Status::Record) {
        return std::nullopt;
    }
    // Consumed by moving the offset only, because event.payload points into m_buffer and erasing
    // here would shift the bytes under it.
    m_start += record.size;

    RecordEvent event;
    event.recordSize = record.body.size();
    if (const auto control = readControlDatagram(record.body)) {
        event.code = control->code;
        if (control->code == kReplyAccepted) {
            event.kind = m_registered ? RecordEvent::Kind::Ignored : RecordEvent::Kind::Registered;
            m_registered = true;
        } else {
            event.kind = control->code == kReplyClosed ? RecordEvent::Kind::Closed : RecordEvent::Kind::Refused;
            m_registered = false;
        }
        return event;
    }
    const DatagramView view = readDatagramHeader(record.body);
    if (view.status != DatagramView::Status::Ok) {
        event.dropReason = view.status;
        return event;
    }
    event.kind = RecordEvent::Kind::Deliver;
    event.source = view.header.address;
    // Reverses the port swap of TlsDatagramTunnel::frameDatagram(), so an answer appears to come
    // from the port 53 that was asked.
    if (event.source.port == m_dnsPort) {
        event.source.port = 53;
    }
    event.payload = view.payload;
    return event;
}

} // namespace kvproxy::relay
