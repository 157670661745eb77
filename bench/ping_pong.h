/* The line's limit on a pseudo-terminal: the device link's smallest exchange
 * (a 6-byte request, a 7-byte answer) between two threads, in raw mode, with
 * nothing around it but blocking reads and writes. No library moves those
 * bytes over this line faster; the benchmarks give every library's rate as a
 * fraction of it. */
#ifndef KORVANE_BENCH_PING_PONG_H
#define KORVANE_BENCH_PING_PONG_H

#ifdef __cplusplus
extern "C" {
#endif

enum { PING_PONG_REQUEST_BYTES = 6, PING_PONG_ANSWER_BYTES = 7 };

struct ping_pong;

/* A pseudo-terminal with a server thread answering on its master; NULL when
 * none could be had. */
struct ping_pong* ping_pong_open(void);

/* One request from the slave side and its whole answer: 1, or 0 when the
 * line failed. One caller at a time. */
int ping_pong_round_trip(struct ping_pong* p);

/* Ends the server (closing the slave hangs the line up) and frees all. */
void ping_pong_close(struct ping_pong* p);

#ifdef __cplusplus
}
#endif

#endif
