// Packet buffers: a packet is a chain of pbufs; each holds part of the data, a reference count
// and the total length from itself to the end of the packet.
#pragma once

#include "lwip/err.h"
#include "lwip/opt.h"

// Header room reserved in front of the payload for each layer.
typedef enum {
    PBUF_TRANSPORT = PBUF_LINK_ENCAPSULATION_HLEN + PBUF_LINK_HLEN + PBUF_IP_HLEN + PBUF_TRANSPORT_HLEN,
    PBUF_IP = PBUF_LINK_ENCAPSULATION_HLEN + PBUF_LINK_HLEN + PBUF_IP_HLEN,
    PBUF_LINK = PBUF_LINK_ENCAPSULATION_HLEN + PBUF_LINK_HLEN,
    PBUF_RAW_TX = PBUF_LINK_ENCAPSULATION_HLEN,
    PBUF_RAW = 0
} pbuf_layer;

#define PBUF_TYPE_FLAG_STRUCT_DATA_CONTIGUOUS 0x80
#define PBUF_TYPE_FLAG_DATA_VOLATILE 0x40
#define PBUF_TYPE_ALLOC_SRC_MASK 0x0F
#define PBUF_ALLOC_FLAG_RX 0x0100
#define PBUF_ALLOC_FLAG_DATA_CONTIGUOUS 0x0200
#define PBUF_TYPE_ALLOC_SRC_MASK_STD_HEAP 0x00
#define PBUF_TYPE_ALLOC_SRC_MASK_STD_MEMP_PBUF 0x01
#define PBUF_TYPE_ALLOC_SRC_MASK_STD_MEMP_PBUF_POOL 0x02

typedef enum {
    PBUF_RAM = (PBUF_ALLOC_FLAG_DATA_CONTIGUOUS | PBUF_TYPE_FLAG_STRUCT_DATA_CONTIGUOUS |
                PBUF_TYPE_ALLOC_SRC_MASK_STD_HEAP),                                     // 0x280
    PBUF_ROM = PBUF_TYPE_ALLOC_SRC_MASK_STD_MEMP_PBUF,                                  // 0x01
    PBUF_REF = (PBUF_TYPE_FLAG_DATA_VOLATILE | PBUF_TYPE_ALLOC_SRC_MASK_STD_MEMP_PBUF), // 0x41
    PBUF_POOL = (PBUF_ALLOC_FLAG_RX | PBUF_TYPE_FLAG_STRUCT_DATA_CONTIGUOUS |
                 PBUF_TYPE_ALLOC_SRC_MASK_STD_MEMP_PBUF_POOL) // 0x182
} pbuf_type;

#define PBUF_FLAG_PUSH 0x01U
#define PBUF_FLAG_IS_CUSTOM 0x02U
#define PBUF_FLAG_MCASTLOOP 0x04U
#define PBUF_FLAG_LLBCAST 0x08U
#define PBUF_FLAG_LLMCAST 0x10U
#define PBUF_FLAG_TCP_FIN 0x20U
// An IPv4 TCP segment whose checksum field holds only the pseudo-header's sum: the device completes
// it (NETIF_FLAG_TCP_CSUM_BY_DEVICE).
#define PBUF_FLAG_TCP_CSUM_LEFT 0x40U

struct pbuf {
    struct pbuf* next;
    void* payload;
    u16_t tot_len;      // this buffer and all following buffers of the packet
    u16_t len;          // this buffer only
    u8_t type_internal; // pbuf_type's low byte
    u8_t flags;
    u8_t ref;
    u8_t if_idx;
};

#define pbuf_get_allocsrc(p) ((p)->type_internal & PBUF_TYPE_ALLOC_SRC_MASK)
#define pbuf_match_allocsrc(p, type) (pbuf_get_allocsrc(p) == ((type)&PBUF_TYPE_ALLOC_SRC_MASK))
#define pbuf_match_type(p, type) pbuf_match_allocsrc(p, type)

typedef void (*pbuf_free_custom_fn)(struct pbuf* p);

// A pbuf whose memory its owner manages: released through custom_free_function.
struct pbuf_custom {
    struct pbuf pbuf;
    pbuf_free_custom_fn custom_free_function;
};

void pbuf_init(void);

struct pbuf* pbuf_alloc(pbuf_layer layer, u16_t length, pbuf_type type);
struct pbuf* pbuf_alloc_reference(void* payload, u16_t length, pbuf_type type);
struct pbuf* pbuf_alloced_custom(pbuf_layer l, u16_t length, pbuf_type type, struct pbuf_custom* p, void* payload_mem,
                                 u16_t payload_mem_len);
void pbuf_realloc(struct pbuf* p, u16_t size);
#define pbuf_get_at_unchecked(p, off) (((const u8_t*)(p)->payload)[off])

u8_t pbuf_header(struct pbuf* p, s16_t header_size);
u8_t pbuf_header_force(struct pbuf* p, s16_t header_size);
u8_t pbuf_add_header(struct pbuf* p, size_t header_size_increment);
u8_t pbuf_add_header_force(struct pbuf* p, size_t header_size_increment);
u8_t pbuf_remove_header(struct pbuf* p, size_t header_size);
struct pbuf* pbuf_free_header(struct pbuf* q, u16_t size);
void pbuf_ref(struct pbuf* p);
u8_t pbuf_free(struct pbuf* p);
u16_t pbuf_clen(const struct pbuf* p);
void pbuf_cat(struct pbuf* head, struct pbuf* tail);
void pbuf_chain(struct pbuf* head, struct pbuf* tail);
struct pbuf* pbuf_dechain(struct pbuf* p);
err_t pbuf_copy(struct pbuf* p_to, const struct pbuf* p_from);
u16_t pbuf_copy_partial(const struct pbuf* p, void* dataptr, u16_t len, u16_t offset);
void* pbuf_get_contiguous(const struct pbuf* p, void* buffer, size_t bufsize, u16_t len, u16_t offset);
err_t pbuf_take(struct pbuf* buf, const void* dataptr, u16_t len);
err_t pbuf_take_at(struct pbuf* buf, const void* dataptr, u16_t len, u16_t offset);
struct pbuf* pbuf_skip(struct pbuf* in, u16_t in_offset, u16_t* out_offset);
struct pbuf* pbuf_coalesce(struct pbuf* p, pbuf_layer layer);
struct pbuf* pbuf_clone(pbuf_layer l, pbuf_type type, struct pbuf* p);
u8_t pbuf_get_at(const struct pbuf* p, u16_t offset);
int pbuf_try_get_at(const struct pbuf* p, u16_t offset);
void pbuf_put_at(struct pbuf* p, u16_t offset, u8_t data);
u16_t pbuf_memcmp(const struct pbuf* p, u16_t offset, const void* s2, u16_t n);
u16_t pbuf_memfind(const struct pbuf* p, const void* mem, u16_t mem_len, u16_t start_offset);
u16_t pbuf_strstr(const struct pbuf* p, const char* substr);
