/* Counts the heap allocations of a program it is preloaded into
 * (LD_PRELOAD) or linked into, and writes the count, when the program ends,
 * to the file named by KORVANE_ALLOC_COUNT: the daemon benchmark reads how
 * many a forwarded request costs. A program it is linked into reads the
 * count itself (alloc_count.h). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>

#include "alloc_count.h"

static atomic_ulong g_allocations;

void* malloc(size_t size) {
    static void* (*next)(size_t);
    if (!next) next = (void* (*)(size_t))dlsym(RTLD_NEXT, "malloc");
    atomic_fetch_add(&g_allocations, 1);
    return next(size);
}

void* realloc(void* p, size_t size) {
    static void* (*next)(void*, size_t);
    if (!next) next = (void* (*)(void*, size_t))dlsym(RTLD_NEXT, "realloc");
    atomic_fetch_add(&g_allocations, 1);
    return next(p, size);
}

unsigned long korvane_allocations(void) { return atomic_load(&g_allocations); }

__attribute__((destructor)) static void report(void) {
    const char* path = getenv("KORVANE_ALLOC_COUNT");
    if (!path) return;
    FILE* f = fopen(path, "w");
    if (!f) return;
    fprintf(f, "%lu\n", atomic_load(&g_allocations));
    fclose(f);
}
