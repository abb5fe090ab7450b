// Heap memory of the stack, straight from the system heap.
#include "lwip/mem.h"

void mem_init(void)
{
}

void* mem_malloc(mem_size_t size)
{
    return std::malloc(size);
}

void* mem_calloc(mem_size_t count, mem_size_t size)
{
    return std::calloc(count, size);
}

void mem_free(void* mem)
{
    std::free(mem);
}

void* mem_trim(void* mem, mem_size_t size)
{
    LWIP_UNUSED_ARG(size);
    return mem;
}
