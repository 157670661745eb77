/* The heap allocations (malloc, realloc) counted so far by alloc_count.c,
 * where it is linked into the program rather than preloaded. */
#ifndef KORVANE_BENCH_ALLOC_COUNT_H
#define KORVANE_BENCH_ALLOC_COUNT_H

#ifdef __cplusplus
extern "C" {
#endif

unsigned long korvane_allocations(void);

#ifdef __cplusplus
}
#endif

#endif
