// Heap memory of the stack: the system heap.
#pragma once

#include "lwip/arch.h"

typedef size_t mem_size_t;

void mem_init(void);
void* mem_malloc(mem_size_t size);
void* mem_calloc(mem_size_t count, mem_size_t size);
void mem_free(void* mem);
// Shrinking in place is not supported by the system heap: returns `mem` unchanged.
void* mem_trim(void* mem, mem_size_t size);
