/*
 * Walks the stack's global lists of active and TIME_WAIT connections and compares records that
 * must agree: queue contents with counters, windows with their limits, lists with the four-tuple
 * index. Each check returns a description of the first mismatch or an empty string, and its caller
 * goes on only while that string is empty. One count runs through both lists, so that it can be
 * matched with the size of the index at the end.
 */
#include "support/TcpInvariants.h"

#include <sstream>

#include "lwip/tcp.h"
#include "lwip/tcp_priv.h"

namespace kvtest {
namespace {

uint32_t segSeq(const struct tcp_seg* seg)
{
    // Segments on the send queues hold their header in network byte order. Not for `ooseq`, whose
    // numbers are already in host order.
    return lwip_ntohl(seg->tcphdr->seqno);
}

// Sequence order, no overlap, and the pbuf and byte counts of one segment queue.
std::string checkQueue(const char* name, const struct tcp_seg* seg, uint32_t& pbufs, uint32_t& bytes)
{
    const struct tcp_seg* prev = nullptr;
    for (; seg != nullptr; prev = seg, seg = seg->next) {
        // TCP_TCPLEN counts a SYN or FIN as one more: after 100 bytes with a FIN at 1000, the next
        // segment may start at 1101 but not at 1100. A gap between segments passes.
        if (prev != nullptr && TCP_SEQ_LT(segSeq(seg), segSeq(prev) + TCP_TCPLEN(prev))) {
            std::ostringstream out;
            out << name << " out of order or overlapping: " << segSeq(prev) << "+" << TCP_TCPLEN(prev) << " then "
                << segSeq(seg) << "+" << TCP_TCPLEN(seg);
            return out.str();
        }
        if (seg->p == nullptr || seg->p->tot_len < seg->len) {
            return std::string(name) + " segment shorter than its length";
        }
        // Added to the caller's totals rather than assigned, because both send queues count
        // against the same limits.
        pbufs += pbuf_clen(seg->p);
        bytes += seg->len;
    }
    return {};
}

std::string checkSendSide(const struct tcp_pcb* pcb)
{
    uint32_t pbufs = 0;
    uint32_t bytes = 0;
    std::string e = checkQueue("unsent", pcb->unsent, pbufs, bytes);
    if (e.empty()) {
        e = checkQueue("unacked", pcb->unacked, pbufs, bytes);
    }
    if (e.empty()) {
        // With nothing unacknowledged `last` stays null, and the cached tail must then be null
        // too.
        const struct tcp_seg* last = pcb->unacked;
        while (last != nullptr && last->next != nullptr) {
            last = last->next;
        }
        if (pcb->unacked_last != last) {
            e = "unacked_last is not the last unacknowledged segment";
        }
    }
    if (!e.empty()) {
        return e;
    }
    std::ostringstream out;
    // Free space plus queued data must make up the whole send buffer. A SYN or FIN takes sequence
    // space but no room in the buffer, so `bytes` was summed from `len`, not TCP_TCPLEN.
    if (pbufs != pcb->snd_queuelen) {
        out << "snd_queuelen " << pcb->snd_queuelen << " but the queues hold " << pbufs << " pbufs";
    } else if (pcb->snd_buf + bytes != TCP_SND_BUF) {
        out << "snd_buf " << pcb->snd_buf << " plus " << bytes << " queued bytes is not " << TCP_SND_BUF;
    } else if (TCP_SEQ_GT(pcb->lastack, pcb->snd_nxt)) {
        out << "lastack " << pcb->lastack << " beyond snd_nxt " << pcb->snd_nxt;
    }
    // Runs only if the checks above found nothing, since a message in `out` ends the loop.
    for (const struct tcp_seg* seg = pcb->unacked; seg != nullptr && out.str().empty(); seg = seg->next) {
        if (TCP_SEQ_GT(segSeq(seg) + TCP_TCPLEN(seg), pcb->snd_nxt)) {
            out << "unacknowledged segment " << segSeq(seg) << " reaches beyond snd_nxt " << pcb->snd_nxt;
        }
    }
    return out.str();
}

std::string checkReceiveSide(const struct tcp_pcb* pcb)
{
    std::ostringstream out;
    const uint32_t right = pcb->rcv_nxt + pcb->rcv_wnd;
    if (pcb->rcv_wnd > tcp_wnd_max(pcb)) {
        out << "rcv_wnd " << pcb->rcv_wnd << " above " << tcp_wnd_max(pcb);
        return out.str();
    }
    const bool scaled = (pcb->flags & TF_WND_SCALE) != 0;
    // Without scaling both shifts must be zero. With it, the receive shift is the stack's fixed
    // constant, while the peer chose the send shift and may use anything up to the limit.
    if (scaled ? (pcb->rcv_scale != TCP_RCV_SCALE || pcb->snd_scale > TCP_MAX_WND_SCALE)
               : (pcb->rcv_scale != 0 || pcb->snd_scale != 0)) {
        out << "window scales " << unsigned(pcb->snd_scale) << "/" << unsigned(pcb->rcv_scale)
            << (scaled ? " with" : " without") << " window scaling";
        return out.str();
    }
    const struct tcp_seg* prev = nullptr;
    for (const struct tcp_seg* seg = pcb->ooseq; seg != nullptr; prev = seg, seg = seg->next) {
        const uint32_t seq = seg->tcphdr->seqno; // host order once received
        // A segment starting exactly at rcv_nxt is next in line for delivery, so it has no place
        // in this queue.
        if (!TCP_SEQ_GT(seq, pcb->rcv_nxt)) {
            out << "out-of-order segment at " << seq << " not beyond rcv_nxt " << pcb->rcv_nxt;
        } else if (prev != nullptr && TCP_SEQ_LT(seq, prev->tcphdr->seqno + TCP_TCPLEN(prev))) {
            out << "out-of-order queue unordered or overlapping at " << seq;
        } else if (prev != nullptr && (TCPH_FLAGS(prev->tcphdr) & TCP_FIN)) {
            out << "out-of-order segment queued behind a FIN";
        } else if (TCP_SEQ_GT(seq + seg->len, right)) {
            // `len` leaves out a FIN, so a FIN sitting just past the window edge passes.
            out << "out-of-order segment " << seq << "+" << seg->len << " beyond the window edge " << right;
        }
        if (!out.str().empty()) {
            return out.str();
        }
    }
    return {};
}

// Walks a doubly linked list, checking the back links and that every PCB is in the index.
std::string checkList(const char* name, struct tcp_pcb* const* head, bool timeWait, size_t& count)
{
    // `link` is the address of the pointer that leads to the PCB (the head or the previous
    // `next`), which is what `pprev` must hold. A list that loops back fails the same test,
    // because a PCB would be reached through a second link, so the walk ends.
    for (struct tcp_pcb* const* link = head; *link != nullptr; link = &(*link)->next) {
        const struct tcp_pcb* pcb = *link;
        if (pcb->pprev != link) {
            return std::string(name) + " list has a broken back link";
        }
        // The second condition rejects CLOSED and LISTEN, which belong in neither list.
        if ((pcb->state == TIME_WAIT) != timeWait || pcb->state <= LISTEN) {
            return std::string(name) + " list holds a PCB in " + tcp_debug_state_str(pcb->state);
        }
        if (!tcp_index_holds(pcb)) {
            return std::string(name) + " PCB missing from the four-tuple index";
        }
        ++count;
        if (!timeWait) {
            std::string e = checkSendSide(pcb);
            if (e.empty()) {
                e = checkReceiveSide(pcb);
            }
            if (!e.empty()) {
                return std::string(tcp_debug_state_str(pcb->state)) + ": " + e;
            }
        }
    }
    return {};
}

} // namespace

std::string tcpInvariantViolation()
{
    size_t count = 0;
    std::string e = checkList("active", &tcp_active_pcbs, false, count);
    if (e.empty()) {
        e = checkList("TIME_WAIT", &tcp_tw_pcbs, true, count);
    }
    // Every listed PCB was found in the index by now, so a larger index, say 3 entries against 2
    // PCBs, points to an entry that outlived its place in the lists.
    if (e.empty() && count != tcp_index_size()) {
        e = "the index holds " + std::to_string(tcp_index_size()) + " PCBs, the lists " + std::to_string(count);
    }
    return e;
}

} // namespace kvtest
