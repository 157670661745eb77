/* The ping-pong of ping_pong.h: plain POSIX calls, as a C program written for
 * one exchange would make them. */
#define _GNU_SOURCE
#include "ping_pong.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

struct ping_pong {
    int master;
    int slave;
    pthread_t server;
};

/* 0 once count bytes are read; -1 at an error or the line's end. */
static int read_all(int fd, unsigned char* buffer, size_t count) {
    size_t got = 0;
    while (got < count) {
        const ssize_t n = read(fd, buffer + got, count - got);
        if (n > 0)
            got += (size_t)n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return -1;
    }
    return 0;
}

static int write_all(int fd, const unsigned char* buffer, size_t count) {
    size_t put = 0;
    while (put < count) {
        const ssize_t n = write(fd, buffer + put, count - put);
        if (n > 0)
            put += (size_t)n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return -1;
    }
    return 0;
}

/* Raw mode passes every byte as it is, so only their number matters. */
static const unsigned char request[PING_PONG_REQUEST_BYTES] = {0x02, 0x00, 0x02, 0x00, 0x5a, 0x03};
static const unsigned char answer[PING_PONG_ANSWER_BYTES] = {0x02, 0x00, 0x02, 0x00, 0x07, 0x5d, 0x03};

/* Answers each request until the slave side is closed (the read fails). */
static void* serve(void* arg) {
    struct ping_pong* p = arg;
    unsigned char buffer[PING_PONG_REQUEST_BYTES];
    while (read_all(p->master, buffer, sizeof buffer) == 0)
        if (write_all(p->master, answer, sizeof answer) != 0) break;
    return NULL;
}

struct ping_pong* ping_pong_open(void) {
    struct ping_pong* p = calloc(1, sizeof *p);
    if (!p) return NULL;
    char name[128];
    struct termios t;
    p->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    p->slave = -1;
    if (p->master < 0 || grantpt(p->master) != 0 || unlockpt(p->master) != 0 ||
        ptsname_r(p->master, name, sizeof name) != 0)
        goto fail;
    p->slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p->slave < 0 || tcgetattr(p->slave, &t) != 0) goto fail;
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(p->slave, TCSANOW, &t) != 0) goto fail;
    if (pthread_create(&p->server, NULL, serve, p) != 0) goto fail;
    return p;
fail:
    if (p->slave >= 0) close(p->slave);
    if (p->master >= 0) close(p->master);
    free(p);
    return NULL;
}

int ping_pong_round_trip(struct ping_pong* p) {
    unsigned char buffer[PING_PONG_ANSWER_BYTES];
    return write_all(p->slave, request, sizeof request) == 0 && read_all(p->slave, buffer, sizeof buffer) == 0;
}

void ping_pong_close(struct ping_pong* p) {
    if (!p) return;
    close(p->slave);
    pthread_join(p->server, NULL);
    close(p->master);
    free(p);
}
