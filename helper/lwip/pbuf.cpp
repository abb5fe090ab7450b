// Packet buffers: allocation, reference counting, chaining and header room.
#include "lwip/pbuf.h"

#include "lwip/block_pool.h"
#include "lwip/def.h"
#include "lwip/memp.h"

namespace {

// Builds, links, trims, edits and releases packets kept as chains of buffers, so that scattered
// memory can be used as one run of bytes. Allocation fills each record through one initialiser and
// hands the caller a single reference. Header routines move the payload pointer and both lengths
// together, while copying, searching and byte access walk the chain with offsets counted from the
// buffer they are given. All of this relies on a buffer's tot_len being its own len plus the
// tot_len of its successor. Release follows the links for as long as reference counts drop to
// zero, returning each record to the source noted in its type.
constexpr u16_t kPbufStructSize = (u16_t)LWIP_MEM_ALIGN_SIZE(sizeof(struct pbuf));

// The type is cut to its low byte, which keeps the allocation source and the contiguity flag that
// pbuf_free and the header routines read: PBUF_POOL, 0x182, is stored as 0x82.
void pbufInitAlloced(struct pbuf* p, void* payload, u16_t tot_len, u16_t len, pbuf_type type, u8_t flags)
{
    p->next = NULL;
    p->payload = payload;
    p->tot_len = tot_len;
    p->len = len;
    p->type_internal = (u8_t)type;
    p->flags = flags;
    p->ref = 1;
    p->if_idx = 0;
}

// Rounds the offset, not the address, so the result is aligned only if base already is.
u8_t* alignedPayload(void* base, size_t offset)
{
    return (u8_t*)base + LWIP_MEM_ALIGN_SIZE(offset);
}

} // namespace

void pbuf_init(void)
{
}

// Pool packets may come back as a chain, heap packets are one block, and REF or ROM gives a bare
// record with a NULL payload and no header room. Failure returns NULL with nothing left allocated.
struct pbuf* pbuf_alloc(pbuf_layer layer, u16_t length, pbuf_type type)
{
    const u16_t offset = (u16_t)layer;
    switch (type) {
    case PBUF_REF:
    case PBUF_ROM:
        return pbuf_alloc_reference(NULL, length, type);
    case PBUF_POOL: {
        struct pbuf* head = NULL;
        struct pbuf* last = NULL;
        u16_t rem_len = length;
        u16_t cur_offset = offset;
        // Runs at least once, so a length of zero still yields one empty buffer.
        do {
            auto* q = (struct pbuf*)memp_malloc(MEMP_PBUF_POOL);
            if (q == NULL) {
                // The buffers linked so far hold one reference each, so freeing the head gives all
                // of them back.
                if (head != NULL) {
                    pbuf_free(head);
                }
                return NULL;
            }
            const u16_t room = (u16_t)(PBUF_POOL_BUFSIZE - LWIP_MEM_ALIGN_SIZE(cur_offset));
            const u16_t qlen = LWIP_MIN(rem_len, room);
            // tot_len receives what is still to be placed, so the totals are right without a
            // second pass. With room for 1000 bytes per buffer and no offset, 2500 bytes give
            // tot_len 2500, 1500, 500 and len 1000, 1000, 500.
            pbufInitAlloced(q, alignedPayload(q, kPbufStructSize + cur_offset), rem_len, qlen, type, 0);
            if (head == NULL) {
                head = q;
            } else {
                last->next = q;
            }
            last = q;
            rem_len = (u16_t)(rem_len - qlen);
            // Headers are only prepended to the first buffer, so the later ones use their whole
            // room for data.
            cur_offset = 0;
        } while (rem_len > 0);
        return head;
    }
    case PBUF_RAM: {
        // Both parts are rounded separately because the payload starts at the rounded offset. With
        // 4-byte alignment, offset 14 and length 5 take 16 + 8 = 24 bytes.
        const size_t payload_len = LWIP_MEM_ALIGN_SIZE((size_t)offset) + LWIP_MEM_ALIGN_SIZE((size_t)length);
        const size_t alloc_len = kPbufStructSize + payload_len;
        // A pbuf's lengths (len, tot_len) are 16-bit: a request that does not fit them is refused.
        if (payload_len < length || alloc_len > 0xFFFF) {
            return NULL;
        }
        auto* p = (struct pbuf*)lwippool::take(alloc_len);
        if (p == NULL) {
            return NULL;
        }
        pbufInitAlloced(p, alignedPayload(p, kPbufStructSize + offset), length, length, type, 0);
        return p;
    }
    default:
        return NULL;
    }
}

// Only the record is allocated. The data stays where it is and pbuf_free does not release it, so
// it must outlive the pbuf. Other types are refused because pbuf_free would return the record to
// the wrong source.
struct pbuf* pbuf_alloc_reference(void* payload, u16_t length, pbuf_type type)
{
    if (type != PBUF_REF && type != PBUF_ROM) {
        return NULL;
    }
    auto* p = (struct pbuf*)memp_malloc(MEMP_PBUF);
    if (p == NULL) {
        return NULL;
    }
    pbufInitAlloced(p, payload, length, length, type, 0);
    return p;
}

// The record lives inside the caller's pbuf_custom. custom_free_function is not set here, so the
// caller must fill it in before the last reference is dropped. The size check applies even when
// payload_mem is NULL.
struct pbuf* pbuf_alloced_custom(pbuf_layer l, u16_t length, pbuf_type type, struct pbuf_custom* p, void* payload_mem,
                                 u16_t payload_mem_len)
{
    const size_t offset = LWIP_MEM_ALIGN_SIZE((size_t)l);
    if (p == NULL || offset + length > payload_mem_len) {
        return NULL;
    }
    void* payload = payload_mem != NULL ? (u8_t*)payload_mem + offset : NULL;
    pbufInitAlloced(&p->pbuf, payload, length, length, type, PBUF_FLAG_IS_CUSTOM);
    return &p->pbuf;
}

void pbuf_realloc(struct pbuf* p, u16_t new_len)
{
    if (p == NULL || new_len >= p->tot_len) {
        return; // shrink only
    }
    // Every kept buffer loses the same number of bytes from its total. Cutting buffers of 100,
    // 100, 100 to 150 gives a shrink of 150: the first tot_len goes from 300 to 150, the second
    // buffer ends with len and tot_len 50, and the third is freed.
    const u16_t shrink = (u16_t)(p->tot_len - new_len);
    u16_t rem_len = new_len;
    struct pbuf* q = p;
    // The strict comparison makes a buffer that ends exactly at new_len the last one, so no empty
    // buffer is kept behind it.
    while (rem_len > q->len) {
        rem_len = (u16_t)(rem_len - q->len);
        q->tot_len = (u16_t)(q->tot_len - shrink);
        q = q->next;
    }
    // q is the last buffer kept. Heap buffers are not shrunk in place (mem_trim is a no-op).
    q->len = rem_len;
    q->tot_len = rem_len;
    if (q->next != NULL) {
        pbuf_free(q->next);
    }
    q->next = NULL;
}

namespace {

// Returns 0 on success and 1 on failure, with the pbuf unchanged. p must be the head of its chain,
// because the totals of buffers in front of it would not be updated.
u8_t pbufAddHeaderImpl(struct pbuf* p, size_t increment, bool force)
{
    if (p == NULL || increment > 0xFFFF) {
        return 1;
    }
    if (increment == 0) {
        return 0;
    }
    const u16_t inc = (u16_t)increment;
    // The 16-bit sum is smaller than inc exactly when it wrapped: 65530 + 10 becomes 4.
    if ((u16_t)(p->tot_len + inc) < inc) {
        return 1; // would overflow the 16-bit length
    }
    u8_t* payload = (u8_t*)p->payload - inc;
    if (p->type_internal & PBUF_TYPE_FLAG_STRUCT_DATA_CONTIGUOUS) {
        // Header room lies between the record and the payload.
        if (payload < (u8_t*)p + kPbufStructSize) {
            return 1;
        }
    } else {
        // With force the caller vouches that the bytes before the payload are its own; nothing
        // here can check that.
        if (!force) {
            return 1; // reference buffers have no room of their own
        }
    }
    p->payload = payload;
    p->len = (u16_t)(p->len + inc);
    p->tot_len = (u16_t)(p->tot_len + inc);
    return 0;
}

} // namespace

u8_t pbuf_add_header(struct pbuf* p, size_t header_size_increment)
{
    return pbufAddHeaderImpl(p, header_size_increment, false);
}

u8_t pbuf_add_header_force(struct pbuf* p, size_t header_size_increment)
{
    return pbufAddHeaderImpl(p, header_size_increment, true);
}

// Hides bytes at the front without touching them. It works within one buffer and fails when the
// decrement exceeds len; pbuf_free_header is the one that crosses buffers.
u8_t pbuf_remove_header(struct pbuf* p, size_t header_size_decrement)
{
    if (p == NULL || header_size_decrement > 0xFFFF) {
        return 1;
    }
    if (header_size_decrement == 0) {
        return 0;
    }
    const u16_t dec = (u16_t)header_size_decrement;
    if (dec > p->len) {
        return 1;
    }
    p->payload = (u8_t*)p->payload + dec;
    p->len = (u16_t)(p->len - dec);
    p->tot_len = (u16_t)(p->tot_len - dec);
    return 0;
}

u8_t pbuf_header(struct pbuf* p, s16_t header_size_increment)
{
    if (header_size_increment < 0) {
        // The value is promoted to int before it is negated, so -32768 becomes 32768 without
        // overflow.
        return pbuf_remove_header(p, (size_t)-header_size_increment);
    }
    return pbuf_add_header(p, (size_t)header_size_increment);
}

u8_t pbuf_header_force(struct pbuf* p, s16_t header_size_increment)
{
    if (header_size_increment < 0) {
        return pbuf_remove_header(p, (size_t)-header_size_increment);
    }
    return pbuf_add_header_force(p, (size_t)header_size_increment);
}

// Returns the new head, or NULL once the whole chain is used up. Dropping 50 bytes from buffers of
// 20 and 100 frees the first and trims the second by the remaining 30, to 70.
struct pbuf* pbuf_free_header(struct pbuf* q, u16_t size)
{
    struct pbuf* p = q;
    u16_t free_left = size;
    while (free_left && p) {
        if (free_left >= p->len) {
            struct pbuf* f = p;
            free_left = (u16_t)(free_left - p->len);
            p = p->next;
            // Without this, pbuf_free would run on into the buffers that are to be kept.
            f->next = NULL;
            pbuf_free(f);
        } else {
            pbuf_remove_header(p, free_left);
            free_left = 0;
        }
    }
    return p;
}

// A link counts as one reference on the next buffer, so the walk goes on only after a count
// reaches zero. With counts 1, 2, 1 the first buffer is freed, the second drops to 1 and the walk
// stops, returning 1.
u8_t pbuf_free(struct pbuf* p)
{
    u8_t count = 0;
    while (p != NULL) {
        LWIP_ASSERT("pbuf_free: reference count underflow", p->ref > 0);
        const u8_t ref = --(p->ref);
        if (ref != 0) {
            break; // still referenced: the rest of the chain stays too
        }
        // Read before the record is released, as its memory may not be touched afterwards.
        struct pbuf* q = p->next;
        // Tested ahead of the source bits, because a custom record can carry any type yet belongs
        // to its owner. The cast works because pbuf is the first member of pbuf_custom.
        if (p->flags & PBUF_FLAG_IS_CUSTOM) {
            auto* pc = (struct pbuf_custom*)p;
            pc->custom_free_function(p);
        } else {
            switch (pbuf_get_allocsrc(p)) {
            case PBUF_TYPE_ALLOC_SRC_MASK_STD_MEMP_PBUF_POOL:
                memp_free(MEMP_PBUF_POOL, p);
                break;
            case PBUF_TYPE_ALLOC_SRC_MASK_STD_MEMP_PBUF:
                memp_free(MEMP_PBUF, p);
                break;
            default:
                lwippool::give(p);
                break;
            }
        }
        count++;
        p = q;
    }
    return count;
}

u16_t pbuf_clen(const struct pbuf* p)
{
    u16_t len = 0;
    while (p != NULL) {
        ++len;
        p = p->next;
    }
    return len;
}

// Counts for this buffer only; the buffers behind it are kept alive through its link.
void pbuf_ref(struct pbuf* p)
{
    if (p != NULL) {
        LWIP_ASSERT("pbuf_ref: reference count overflow", p->ref < 0xFF);
        p->ref++;
    }
}

// The caller's reference on t becomes the link's reference, so the caller must not free t
// separately afterwards.
void pbuf_cat(struct pbuf* h, struct pbuf* t)
{
    if (h == NULL || t == NULL) {
        return;
    }
    struct pbuf* p = h;
    for (; p->next != NULL; p = p->next) {
        p->tot_len = (u16_t)(p->tot_len + t->tot_len);
    }
    // The loop stops before the last buffer, whose total must grow as well.
    p->tot_len = (u16_t)(p->tot_len + t->tot_len);
    p->next = t;
}

// The extra reference stands for the new link, so unlike with pbuf_cat the caller keeps its own
// and still has to free t.
void pbuf_chain(struct pbuf* h, struct pbuf* t)
{
    pbuf_cat(h, t);
    pbuf_ref(t);
}

struct pbuf* pbuf_dechain(struct pbuf* p)
{
    struct pbuf* q = p->next;
    if (q != NULL) {
        // The tail's total follows from the head's: 300 in all with 100 in the head leaves 200.
        q->tot_len = (u16_t)(p->tot_len - p->len);
        p->next = NULL;
        p->tot_len = p->len;
        // Gives up the reference that the removed link held.
        if (pbuf_free(q) > 0) {
            q = NULL; // the tail was only referenced through p
        }
    }
    return q;
}

// The two chains may be split at different points, so each pass copies up to the nearer buffer
// end. Buffers of 100 and 50 copied into 60 and 90 move in runs of 60, 40 and 50. A larger
// destination keeps its tot_len and its remaining bytes.
err_t pbuf_copy(struct pbuf* p_to, const struct pbuf* p_from)
{
    if (p_to == NULL || p_from == NULL || p_to->tot_len < p_from->tot_len) {
        return ERR_ARG;
    }
    size_t offset_to = 0;
    size_t offset_from = 0;
    do {
        size_t len = LWIP_MIN((size_t)(p_to->len - offset_to), (size_t)(p_from->len - offset_from));
        std::memcpy((u8_t*)p_to->payload + offset_to, (const u8_t*)p_from->payload + offset_from, len);
        offset_to += len;
        offset_from += len;
        if (offset_from >= p_from->len) {
            offset_from = 0;
            p_from = p_from->next;
        }
        if (offset_to == p_to->len) {
            offset_to = 0;
            p_to = p_to->next;
            if (p_to == NULL && p_from != NULL) {
                return ERR_ARG;
            }
        }
        if (p_from != NULL && p_from->len == p_from->tot_len && p_from->next != NULL) {
            return ERR_VAL; // several packets chained behind each other
        }
        if (p_to != NULL && p_to->len == p_to->tot_len && p_to->next != NULL) {
            return ERR_VAL;
        }
    } while (p_from);
    return ERR_OK;
}

// Returns the number of bytes copied, which is less than len when the packet ends first.
u16_t pbuf_copy_partial(const struct pbuf* buf, void* dataptr, u16_t len, u16_t offset)
{
    if (buf == NULL || dataptr == NULL) {
        return 0;
    }
    u16_t copied_total = 0;
    for (const struct pbuf* p = buf; len != 0 && p != NULL; p = p->next) {
        if (offset != 0 && offset >= p->len) {
            offset = (u16_t)(offset - p->len);
            continue;
        }
        u16_t buf_copy_len = (u16_t)(p->len - offset);
        if (buf_copy_len > len) {
            buf_copy_len = len;
        }
        std::memcpy((u8_t*)dataptr + copied_total, (const u8_t*)p->payload + offset, buf_copy_len);
        copied_total = (u16_t)(copied_total + buf_copy_len);
        len = (u16_t)(len - buf_copy_len);
        // The offset matters only in the buffer where copying starts; later ones are read from
        // their first byte.
        offset = 0;
    }
    return copied_total;
}

// The result may point into the packet itself, leaving buffer untouched, so callers must use the
// returned pointer and keep the packet alive meanwhile. NULL also means that the packet is too
// short.
void* pbuf_get_contiguous(const struct pbuf* p, void* buffer, size_t bufsize, u16_t len, u16_t offset)
{
    if (p == NULL || buffer == NULL || bufsize < len) {
        return NULL;
    }
    u16_t out_offset = 0;
    const struct pbuf* q = pbuf_skip(const_cast<struct pbuf*>(p), offset, &out_offset);
    if (q == NULL) {
        return NULL;
    }
    if ((u32_t)out_offset + len <= q->len) {
        return (u8_t*)q->payload + out_offset;
    }
    if (pbuf_copy_partial(q, buffer, len, out_offset) != len) {
        return NULL;
    }
    return buffer;
}

// Finds the buffer that holds the byte at in_offset. For buffers of 100 and 50, offset 120 gives
// the second with 20 left, and offset 100 gives its byte 0. Past the end the result is NULL and
// out_offset receives the excess.
struct pbuf* pbuf_skip(struct pbuf* in, u16_t in_offset, u16_t* out_offset)
{
    struct pbuf* q = in;
    u16_t offset_left = in_offset;
    while (q != NULL && q->len <= offset_left) {
        offset_left = (u16_t)(offset_left - q->len);
        q = q->next;
    }
    if (out_offset != NULL) {
        *out_offset = offset_left;
    }
    return q;
}

err_t pbuf_take(struct pbuf* buf, const void* dataptr, u16_t len)
{
    if (buf == NULL || dataptr == NULL) {
        return ERR_ARG;
    }
    if (buf->tot_len < len) {
        return ERR_MEM;
    }
    size_t copied_total = 0;
    size_t total_copy_len = len;
    // The check of tot_len above is what keeps p from running off the chain before all bytes are
    // placed.
    for (struct pbuf* p = buf; total_copy_len != 0; p = p->next) {
        size_t buf_copy_len = LWIP_MIN(total_copy_len, (size_t)p->len);
        std::memcpy(p->payload, (const u8_t*)dataptr + copied_total, buf_copy_len);
        total_copy_len -= buf_copy_len;
        copied_total += buf_copy_len;
    }
    return ERR_OK;
}

err_t pbuf_take_at(struct pbuf* buf, const void* dataptr, u16_t len, u16_t offset)
{
    u16_t target_offset = 0;
    struct pbuf* q = pbuf_skip(buf, offset, &target_offset);
    // q's total counts from q onwards, so it is compared with the offset inside q and not with the
    // packet offset.
    if (q == NULL || dataptr == NULL || (u32_t)q->tot_len < (u32_t)target_offset + len) {
        return ERR_MEM;
    }
    u16_t remaining_len = len;
    const u8_t* src_ptr = (const u8_t*)dataptr;
    u16_t first_copy_len = (u16_t)LWIP_MIN((u16_t)(q->len - target_offset), len);
    std::memcpy((u8_t*)q->payload + target_offset, dataptr, first_copy_len);
    remaining_len = (u16_t)(remaining_len - first_copy_len);
    src_ptr += first_copy_len;
    if (remaining_len > 0) {
        // What remains starts at the first byte of the next buffer, which is the case pbuf_take
        // handles.
        return pbuf_take(q->next, src_ptr, remaining_len);
    }
    return ERR_OK;
}

// On success p is consumed and must not be used again. On failure p comes back still chained, so a
// caller that needs one buffer has to check next.
struct pbuf* pbuf_coalesce(struct pbuf* p, pbuf_layer layer)
{
    if (p->next == NULL) {
        return p;
    }
    struct pbuf* q = pbuf_clone(layer, PBUF_RAM, p);
    if (q == NULL) {
        return p; // the original is returned on failure
    }
    pbuf_free(p);
    return q;
}

// p keeps its references. The type must bring its own payload memory, since pbuf_copy writes into
// it.
struct pbuf* pbuf_clone(pbuf_layer layer, pbuf_type type, struct pbuf* p)
{
    struct pbuf* q = pbuf_alloc(layer, p->tot_len, type);
    if (q == NULL) {
        return NULL;
    }
    if (pbuf_copy(q, p) != ERR_OK) {
        pbuf_free(q);
        return NULL;
    }
    return q;
}

// The int result keeps -1, for an offset past the end, apart from the byte 0xFF.
int pbuf_try_get_at(const struct pbuf* p, u16_t offset)
{
    u16_t q_idx = 0;
    const struct pbuf* q = pbuf_skip(const_cast<struct pbuf*>(p), offset, &q_idx);
    if (q != NULL && q->len > q_idx) {
        return ((const u8_t*)q->payload)[q_idx];
    }
    return -1;
}

// An offset past the end reads as 0, just like a stored zero; pbuf_try_get_at tells them apart.
u8_t pbuf_get_at(const struct pbuf* p, u16_t offset)
{
    int ret = pbuf_try_get_at(p, offset);
    return ret >= 0 ? (u8_t)ret : 0;
}

void pbuf_put_at(struct pbuf* p, u16_t offset, u8_t data)
{
    u16_t q_idx = 0;
    struct pbuf* q = pbuf_skip(p, offset, &q_idx);
    if (q != NULL && q->len > q_idx) {
        ((u8_t*)q->payload)[q_idx] = data;
    }
}

// Returns 0 for equal bytes, 0xffff when the range passes the packet's end, and otherwise the
// index of the first difference plus one: abcd against abxd gives 3.
u16_t pbuf_memcmp(const struct pbuf* p, u16_t offset, const void* s2, u16_t n)
{
    u16_t start = offset;
    const struct pbuf* q = p;
    if (p == NULL || p->tot_len < (u32_t)offset + n) {
        return 0xffff;
    }
    // Skipping whole buffers once spares pbuf_get_at from walking them again for each byte.
    while (q != NULL && q->len <= start) {
        start = (u16_t)(start - q->len);
        q = q->next;
    }
    for (u16_t i = 0; i < n; i++) {
        u8_t a = pbuf_get_at(q, (u16_t)(start + i));
        u8_t b = ((const u8_t*)s2)[i];
        if (a != b) {
            return (u16_t)LWIP_MIN(i + 1, 0xFFFF);
        }
    }
    return 0;
}

u16_t pbuf_memfind(const struct pbuf* p, const void* mem, u16_t mem_len, u16_t start_offset)
{
    // Last offset at which a match still fits: 7 for 3 bytes in a packet of 10. It wraps when
    // mem_len exceeds tot_len, but the next test then keeps it from being used.
    const u32_t max_cmp_start = (u32_t)p->tot_len - mem_len;
    if (p->tot_len >= (u32_t)mem_len + start_offset) {
        // The counter is 32 bits wide so that it can pass a limit of 0xFFFF and end the loop.
        for (u32_t i = start_offset; i <= max_cmp_start; i++) {
            if (pbuf_memcmp(p, (u16_t)i, mem, mem_len) == 0) {
                return (u16_t)i;
            }
        }
    }
    return 0xFFFF;
}

// The terminating zero is not part of the match. An empty or NULL string gives 0xFFFF, the same as
// no match.
u16_t pbuf_strstr(const struct pbuf* p, const char* substr)
{
    if (substr == NULL || substr[0] == 0 || p->tot_len == 0xFFFF) {
        return 0xFFFF;
    }
    const size_t substr_len = std::strlen(substr);
    if (substr_len >= 0xFFFF) {
        return 0xFFFF;
    }
    return pbuf_memfind(p, substr, (u16_t)substr_len, 0);
}
