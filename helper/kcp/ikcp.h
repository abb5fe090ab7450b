// KCP: a reliable, ordered, message-oriented ARQ protocol over an unreliable datagram path, as a
// procedural interface over an opaque control block. The relay tunnels run one block per flow over
// a UDP socket. Beyond the plain protocol this core repeats every datagram it outputs `dup` times
// and tells the peer that count with two control commands (CTL PUSH 85, CTL ACK 86), so both ends
// of a relay tunnel duplicate alike on a lossy path.
//
// Use: ikcp_create, ikcp_setoutput, then ikcp_send / ikcp_input / ikcp_recv from the owner's
// thread, with ikcp_update driven by a clock in milliseconds (ikcp_check says when next). The core
// has no threads and no locks; one block is used from one thread only.
#pragma once

#include <cstdint>

struct IKCPCB;
typedef struct IKCPCB ikcpcb;

// Hands one datagram of `len` bytes to the transport. Called from ikcp_flush (and so from
// ikcp_update and ikcp_send's callers that flush); the buffer is valid only during the call. The
// callback must not release the block. Its result is passed back by the output step only.
typedef int (*ikcp_output_fn)(const char* buf, int len, ikcpcb* kcp, void* user);
// Receives one formatted log line of the core (only for the kinds in the log mask).
typedef void (*ikcp_writelog_fn)(const char* log, ikcpcb* kcp, void* user);

// Log mask bits.
#define IKCP_LOG_OUTPUT 1
#define IKCP_LOG_INPUT 2
#define IKCP_LOG_SEND 4
#define IKCP_LOG_RECV 8
#define IKCP_LOG_IN_DATA 16
#define IKCP_LOG_IN_ACK 32
#define IKCP_LOG_IN_PROBE 64
#define IKCP_LOG_IN_WINS 128
#define IKCP_LOG_OUT_DATA 256
#define IKCP_LOG_OUT_ACK 512
#define IKCP_LOG_OUT_PROBE 1024
#define IKCP_LOG_OUT_WINS 2048

#define IKCP_CMD_CTL_PUSH 85
#define IKCP_CMD_CTL_ACK 86

// A new block for conversation `conv` with the defaults (MTU 1400, send window 32, receive window
// 128, interval 100 ms, dup 1); `user` is passed to the callbacks. Null when memory runs out.
ikcpcb* ikcp_create(uint32_t conv, void* user);
// Frees the block with every queued segment. Null does nothing.
void ikcp_release(ikcpcb* kcp);

void ikcp_setoutput(ikcpcb* kcp, ikcp_output_fn output);
// Installs a log writer and the kinds of lines it receives (IKCP_LOG_*).
void ikcp_setlog(ikcpcb* kcp, ikcp_writelog_fn writelog, int mask);

// Queues one message, cut into fragments of at most MSS bytes. 0, or -1 for a negative length,
// -2 when it needs 128 fragments or more or memory runs out (nothing is queued then).
int ikcp_send(ikcpcb* kcp, const char* buffer, int len);
// Copies the next complete message into buffer and removes it. A negative len peeks at the message
// without removing it (room of -len bytes). -1 when nothing was received, -2 when the next
// message is still incomplete, -3 when the room is too small (the message stays). Returns the
// message size otherwise.
int ikcp_recv(ikcpcb* kcp, char* buffer, int len);
// Size of the next complete message, or -1.
int ikcp_peeksize(const ikcpcb* kcp);

// Feeds one received datagram (one or more segments). 0, or -1 when it is shorter than one header
// or a segment belongs to another conversation, -2 when a length runs past the datagram, -3 for an
// unknown command. Segments before the bad one have been taken.
int ikcp_input(ikcpcb* kcp, const char* data, long size);

// Clock tick with the current time in ms; flushes when the interval has passed.
void ikcp_update(ikcpcb* kcp, uint32_t current);
// When ikcp_update next needs to run (ms); `current` itself when it is due now.
uint32_t ikcp_check(const ikcpcb* kcp, uint32_t current);
// Writes out owed acknowledgements, window probes, control segments and data that is due. Does
// nothing before the first ikcp_update.
void ikcp_flush(ikcpcb* kcp);

// MTU of the datagrams (MSS = MTU - 24). -1 below 50, -2 when memory runs out.
int ikcp_setmtu(ikcpcb* kcp, int mtu);
// Send and receive windows in segments; a value of 0 or less keeps the old one. The receive
// window never drops below 128.
int ikcp_wndsize(ikcpcb* kcp, int sndwnd, int rcvwnd);
// Update interval in ms, bounded to 10..5000.
int ikcp_interval(ikcpcb* kcp, int interval);
// nodelay: 0 off (minimum RTO 100 ms), 1 on (30 ms), 2 on with gentler backoff. interval in ms,
// bounded to 3..5000. resend: fast resend after that many skipping acknowledgements (0 off).
// nc: 1 turns the congestion window off. A negative argument keeps the old value.
int ikcp_nodelay(ikcpcb* kcp, int nodelay, int interval, int resend, int nc);

// Sets the packet duplication count (low 8 bits of count, capped at 5, 0 meaning 1). A change is
// announced to the peer with a CTL PUSH at every flush until the peer's CTL ACK arrives.
void ikcp_setdup(ikcpcb* kcp, int count);
// The current duplication count (1 to 5).
uint8_t ikcp_getdup(const ikcpcb* kcp);

// Segments waiting to be sent or acknowledged.
int ikcp_waitsnd(const ikcpcb* kcp);
// Segments sent again because their retransmission timer ran out, over the block's life.
uint32_t ikcp_timeout_resends(const ikcpcb* kcp);
// Conversation number of a datagram (its first four bytes, little-endian); 0 below 4 bytes.
uint32_t ikcp_getconv(const void* ptr, long size);
