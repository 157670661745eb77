// Preloaded into the publisher (LD_PRELOAD), it records every change a
// program makes to the files under $KORVANE_RECORD_DIR, and every sync,
// in the order made, into $KORVANE_RECORD_LOG:
//
//   OP \t PATH \t ARG \t LENGTH \n  DATA(LENGTH bytes) \n
//
// OP: open (ARG "create" when it may create the file), write (ARG the
// offset), truncate (ARG the length), sync, rename (ARG the new path),
// unlink. A test replays the log to each sync and to a tear after it: the
// files as a power cut there could leave them.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Puts functions of the same names in front of libc's file calls: they have the real function do
// the work, pass its result back, and log the change if it succeeded on a recorded file. An open
// stores the path in g_paths under its descriptor, where write, ftruncate and the syncs find it;
// rename updates it and close clears it. Calls that take a path are matched through absolute and
// recorded instead. g_lock guards both the table and the log, and log, opened, pathOf and absolute
// expect the caller to hold it.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
constexpr int kMaxFd = 4096;
// Each entry is owned by the table, and null means not recorded. Plain pointers start as null
// without a constructor, so the table is usable however early the program makes its first call.
// Descriptors from kMaxFd up pass through unrecorded.
std::string* g_paths[kMaxFd];  // the recorded files' descriptors

// RTLD_NEXT finds the definition after this library's own, so a wrapper does not call itself. F
// must be the function's exact signature, as nothing checks the cast.
template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

const char* recordedDir() {
    static const char* dir = getenv("KORVANE_RECORD_DIR");
    return dir;
}

bool recorded(const std::string& path) {
    const char* dir = recordedDir();
    if (dir == nullptr) return false;
    const size_t n = strlen(dir);
    // The character after the prefix must end a path component: with the directory /tmp/q,
    // /tmp/q/a is recorded and /tmp/q2 is not. The comparison is by text, so the variable must
    // hold an absolute path without a trailing slash.
    return path.compare(0, n, dir) == 0 && (path.size() == n || path[n] == '/');
}

// Joins the parts without resolving "." or ".." or links. A dirfd is known only if it was itself
// recorded; otherwise the path comes back relative and does not match an absolute recorded
// directory.
std::string absolute(int dirfd, const char* path) {
    if (path[0] == '/') return path;
    char cwd[4096];
    if (dirfd == AT_FDCWD && getcwd(cwd, sizeof cwd) != nullptr) return std::string(cwd) + "/" + path;
    if (dirfd >= 0 && dirfd < kMaxFd && g_paths[dirfd] != nullptr) return *g_paths[dirfd] + "/" + path;
    return path;
}

void log(const char* op, const std::string& path, const std::string& arg, const void* data = nullptr,
         size_t length = 0) {
    static int fd = -1;
    if (fd < 0) {
        const char* name = getenv("KORVANE_RECORD_LOG");
        if (name == nullptr) return;
        // The real open, because the one below would wait for g_lock, which the caller already
        // holds. The same goes for write further down.
        fd = real<int (*)(const char*, int, ...)>("open")(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return;
    }
    // The length lets a reader take data that itself holds tabs or newlines: "ab" written at
    // offset 0 gives the fields write, PATH, 0 and 2, then ab on the next line.
    std::string entry = std::string(op) + "\t" + path + "\t" + arg + "\t" + std::to_string(length) + "\n";
    if (length > 0) entry.append(static_cast<const char*>(data), length);
    entry += "\n";
    auto writeReal = real<ssize_t (*)(int, const void*, size_t)>("write");
    // A write may take only part of the entry, so the loop goes on from where it stopped.
    for (size_t at = 0; at < entry.size();) {
        const ssize_t n = writeReal(fd, entry.data() + at, entry.size() - at);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

void opened(int fd, const std::string& path, int flags) {
    if (fd < 0 || fd >= kMaxFd || !recorded(path)) return;
    delete g_paths[fd];
    g_paths[fd] = new std::string(path);
    log("open", path, (flags & O_CREAT) ? "create" : "");
    // O_TRUNC empties the file within the open, so a replay needs it as a step of its own:
    // O_WRONLY | O_CREAT | O_TRUNC logs an open with "create", then a truncate to 0.
    if ((flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY) log("truncate", path, "0");
}

// The pointer is good only while g_lock is held, since close deletes the string.
const std::string* pathOf(int fd) { return fd >= 0 && fd < kMaxFd ? g_paths[fd] : nullptr; }

int openAt(const char* name, int dirfd, const char* path, int flags, mode_t mode) {
    // The name decides the signature, not dirfd alone: openat may also be given AT_FDCWD and still
    // needs it passed on. The rfind is a prefix test, which "openat64" meets and "open64" does
    // not.
    const int fd = dirfd == AT_FDCWD && std::string(name).rfind("openat", 0) != 0
                       ? real<int (*)(const char*, int, ...)>(name)(path, flags, mode)
                       : real<int (*)(int, const char*, int, ...)>(name)(dirfd, path, flags, mode);
    pthread_mutex_lock(&g_lock);
    opened(fd, absolute(dirfd, path), flags);
    pthread_mutex_unlock(&g_lock);
    return fd;
}

mode_t modeOf(int flags, va_list args) { return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0; }

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return openAt("open", AT_FDCWD, path, flags, mode);
}
int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return openAt("open64", AT_FDCWD, path, flags, mode);
}
int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return openAt("openat", dirfd, path, flags, mode);
}
int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return openAt("openat64", dirfd, path, flags, mode);
}

ssize_t write(int fd, const void* data, size_t length) {
    // Held across the real write too, so that entries stand in the log in the order the writes
    // took place.
    pthread_mutex_lock(&g_lock);
    const std::string* path = pathOf(fd);
    // Asked before the write, which moves the position past the data.
    const off_t at = path != nullptr ? lseek(fd, 0, SEEK_CUR) : 0;
    const ssize_t n = real<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, length);
    // Logs what was taken, not what was asked: if 4 of 10 bytes were written, the entry holds 4.
    if (path != nullptr && n > 0) log("write", *path, std::to_string(at), data, static_cast<size_t>(n));
    pthread_mutex_unlock(&g_lock);
    return n;
}

int ftruncate(int fd, off_t length) {
    pthread_mutex_lock(&g_lock);
    const int result = real<int (*)(int, off_t)>("ftruncate")(fd, length);
    if (const std::string* path = pathOf(fd); path != nullptr && result == 0)
        log("truncate", *path, std::to_string(length));
    pthread_mutex_unlock(&g_lock);
    return result;
}
int ftruncate64(int fd, off_t length) { return ftruncate(fd, length); }

int truncate(const char* path, off_t length) {
    const int result = real<int (*)(const char*, off_t)>("truncate")(path, length);
    pthread_mutex_lock(&g_lock);
    if (result == 0 && recorded(absolute(AT_FDCWD, path)))
        log("truncate", absolute(AT_FDCWD, path), std::to_string(length));
    pthread_mutex_unlock(&g_lock);
    return result;
}

static int synced(const char* name, int fd) {
    const int result = real<int (*)(int)>(name)(fd);
    pthread_mutex_lock(&g_lock);
    // A failed sync promises nothing about what is on the disk, so it leaves no entry for a replay
    // to rely on.
    if (const std::string* path = pathOf(fd); path != nullptr && result == 0) log("sync", *path, "");
    pthread_mutex_unlock(&g_lock);
    return result;
}
int fsync(int fd) { return synced("fsync", fd); }
int fdatasync(int fd) { return synced("fdatasync", fd); }

int close(int fd) {
    pthread_mutex_lock(&g_lock);
    if (fd >= 0 && fd < kMaxFd) {
        // Cleared before the real close: once that frees the number, another thread's open may get
        // it, and its new entry would be lost here.
        delete g_paths[fd];
        g_paths[fd] = nullptr;
    }
    pthread_mutex_unlock(&g_lock);
    return real<int (*)(int)>("close")(fd);
}

static void renamed(const char* from, const char* to, int result) {
    pthread_mutex_lock(&g_lock);
    const std::string a = absolute(AT_FDCWD, from), b = absolute(AT_FDCWD, to);
    // One recorded end is enough, as a file moved into or out of the directory changes what it
    // holds.
    if (result == 0 && (recorded(a) || recorded(b))) {
        log("rename", a, b);
        // A file open under the old name is written under the new one.
        for (std::string*& path : g_paths) {
            if (path != nullptr && *path == a) *path = b;
        }
    }
    pthread_mutex_unlock(&g_lock);
}
int rename(const char* from, const char* to) {
    const int result = real<int (*)(const char*, const char*)>("rename")(from, to);
    renamed(from, to, result);
    return result;
}

static void unlinked(const char* path, int result) {
    pthread_mutex_lock(&g_lock);
    const std::string a = absolute(AT_FDCWD, path);
    if (result == 0 && recorded(a)) log("unlink", a, "");
    pthread_mutex_unlock(&g_lock);
}
int unlink(const char* path) {
    const int result = real<int (*)(const char*)>("unlink")(path);
    unlinked(path, result);
    return result;
}
// Also removes an empty directory, which is logged as an unlink like a file.
int remove(const char* path) {
    const int result = real<int (*)(const char*)>("remove")(path);
    unlinked(path, result);
    return result;
}
int unlinkat(int dirfd, const char* path, int flags) {
    const int result = real<int (*)(int, const char*, int)>("unlinkat")(dirfd, path, flags);
    // The lock is needed here because absolute may look dirfd up in g_paths.
    pthread_mutex_lock(&g_lock);
    const std::string a = absolute(dirfd, path);
    pthread_mutex_unlock(&g_lock);
    if (result == 0 && recorded(a)) {
        pthread_mutex_lock(&g_lock);
        log("unlink", a, "");
        pthread_mutex_unlock(&g_lock);
    }
    return result;
}

}  // extern "C"
