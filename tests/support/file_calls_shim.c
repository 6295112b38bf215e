// Preloaded into a process under test (LD_PRELOAD): records, in the order
// they return, the file calls made on one folder and the files directly in
// it, so a test can see the order in which a save reaches the disk. A page
// cache that survives a killed process cannot show a missing flush; this can.
//
//   OVRIN_FILE_CALLS        the record, one line a call, appended
//   OVRIN_FILE_CALLS_WATCH  the folder, an absolute path without a final "/"
//
// A line is the call, the name relative to the folder ("." for the folder
// itself) and, for a rename, the new name; " failed" ends a refused call.
// Opens say "r" or "w". Without both variables nothing is recorded.
// Safe from any thread: the descriptor table is guarded by one lock, and each
// line is written by one write to a file opened for appending.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define SHIM_EXPORT __attribute__((visibility("default")))
enum { kMaxFd = 4096, kMaxName = 128 };

static char g_watch[PATH_MAX];
static size_t g_watchLen;
static int g_record = -1;
static pthread_mutex_t g_mu = PTHREAD_MUTEX_INITIALIZER;
static char g_fdName[kMaxFd][kMaxName];  // "" when the descriptor is not watched

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

static ssize_t realWrite(int fd, const void* buf, size_t n) {
    static ssize_t (*fn)(int, const void*, size_t);
    if (!fn) fn = (ssize_t(*)(int, const void*, size_t))next("write");
    return fn(fd, buf, n);
}

__attribute__((constructor)) static void setUp(void) {
    const char* record = getenv("OVRIN_FILE_CALLS");
    const char* watch = getenv("OVRIN_FILE_CALLS_WATCH");
    if (!record || !*record || !watch || !*watch || strlen(watch) >= sizeof g_watch) return;
    strcpy(g_watch, watch);
    g_watchLen = strlen(g_watch);
    int (*openFn)(const char*, int, ...) = (int (*)(const char*, int, ...))next("open");
    g_record = openFn(record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

// The name of `path` relative to the watched folder, or NULL when it lies
// elsewhere (or deeper).
static const char* watchedName(const char* path) {
    if (g_record < 0 || !path || strncmp(path, g_watch, g_watchLen) != 0) return NULL;
    const char* rest = path + g_watchLen;
    if (*rest == '\0') return ".";
    if (*rest != '/' || rest[1] == '\0' || strchr(rest + 1, '/')) return NULL;
    return strlen(rest + 1) < kMaxName ? rest + 1 : NULL;
}

static void note(const char* call, const char* name, const char* second, int failed) {
    char line[2 * kMaxName + 64];
    int n = snprintf(line, sizeof line, "%s %s%s%s%s\n", call, name, second ? " " : "", second ? second : "",
                     failed ? " failed" : "");
    if (n > 0 && (size_t)n < sizeof line) realWrite(g_record, line, (size_t)n);
}

static void noteFd(const char* call, int fd, int failed) {
    if (g_record < 0 || fd < 0 || fd >= kMaxFd) return;
    char name[kMaxName];
    pthread_mutex_lock(&g_mu);
    strcpy(name, g_fdName[fd]);
    pthread_mutex_unlock(&g_mu);
    if (name[0]) note(call, name, NULL, failed);
}

static void opened(const char* path, int flags, int fd) {
    const char* name = watchedName(path);
    if (!name) return;
    if (fd >= 0 && fd < kMaxFd) {
        pthread_mutex_lock(&g_mu);
        strcpy(g_fdName[fd], name);
        pthread_mutex_unlock(&g_mu);
    }
    note("open", name, (flags & O_ACCMODE) == O_RDONLY ? "r" : "w", fd < 0);
}

// The mode is read only when the flags say there is one.
#define MODE_ARG(flags)                      \
    mode_t mode = 0;                         \
    if ((flags) & (O_CREAT | __O_TMPFILE)) { \
        va_list ap;                          \
        va_start(ap, flags);                 \
        mode = (mode_t)va_arg(ap, int);      \
        va_end(ap);                          \
    }

#define WRAP_OPEN(fnName)                                            \
    SHIM_EXPORT int fnName(const char* path, int flags, ...) {       \
        MODE_ARG(flags)                                              \
        static int (*fn)(const char*, int, ...);                     \
        if (!fn) fn = (int (*)(const char*, int, ...))next(#fnName); \
        int fd = fn(path, flags, mode);                              \
        opened(path, flags, fd);                                     \
        return fd;                                                   \
    }
WRAP_OPEN(open)
WRAP_OPEN(open64)

#define WRAP_OPENAT(fnName)                                               \
    SHIM_EXPORT int fnName(int dir, const char* path, int flags, ...) {   \
        MODE_ARG(flags)                                                   \
        static int (*fn)(int, const char*, int, ...);                     \
        if (!fn) fn = (int (*)(int, const char*, int, ...))next(#fnName); \
        int fd = fn(dir, path, flags, mode);                              \
        if (dir == AT_FDCWD || path[0] == '/') opened(path, flags, fd);   \
        return fd;                                                        \
    }
WRAP_OPENAT(openat)
WRAP_OPENAT(openat64)

// What a fortified open without a mode calls.
#define WRAP_OPEN2(fnName)                                      \
    SHIM_EXPORT int fnName(const char* path, int flags) {       \
        static int (*fn)(const char*, int);                     \
        if (!fn) fn = (int (*)(const char*, int))next(#fnName); \
        int fd = fn(path, flags);                               \
        opened(path, flags, fd);                                \
        return fd;                                              \
    }
WRAP_OPEN2(__open_2)
WRAP_OPEN2(__open64_2)

SHIM_EXPORT ssize_t write(int fd, const void* buf, size_t n) {
    ssize_t r = realWrite(fd, buf, n);
    noteFd("write", fd, r < 0);
    return r;
}

#define WRAP_FLUSH(fnName)                         \
    SHIM_EXPORT int fnName(int fd) {               \
        static int (*fn)(int);                     \
        if (!fn) fn = (int (*)(int))next(#fnName); \
        int r = fn(fd);                            \
        noteFd(#fnName, fd, r != 0);               \
        return r;                                  \
    }
WRAP_FLUSH(fsync)
WRAP_FLUSH(fdatasync)

SHIM_EXPORT int close(int fd) {
    static int (*fn)(int);
    if (!fn) fn = (int (*)(int))next("close");
    if (g_record >= 0 && fd >= 0 && fd < kMaxFd) {
        char name[kMaxName];
        pthread_mutex_lock(&g_mu);
        strcpy(name, g_fdName[fd]);
        g_fdName[fd][0] = '\0';  // the number may come back for anything
        pthread_mutex_unlock(&g_mu);
        int r = fn(fd);
        if (name[0]) note("close", name, NULL, r != 0);
        return r;
    }
    return fn(fd);
}

static void renamed(const char* from, const char* to, int r) {
    const char* a = watchedName(from);
    const char* b = watchedName(to);
    if (a || b) note("rename", a ? a : "(elsewhere)", b ? b : "(elsewhere)", r != 0);
}

SHIM_EXPORT int rename(const char* from, const char* to) {
    static int (*fn)(const char*, const char*);
    if (!fn) fn = (int (*)(const char*, const char*))next("rename");
    int r = fn(from, to);
    renamed(from, to, r);
    return r;
}

SHIM_EXPORT int renameat(int fromDir, const char* from, int toDir, const char* to) {
    static int (*fn)(int, const char*, int, const char*);
    if (!fn) fn = (int (*)(int, const char*, int, const char*))next("renameat");
    int r = fn(fromDir, from, toDir, to);
    renamed(from, to, r);
    return r;
}

SHIM_EXPORT int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    static int (*fn)(int, const char*, int, const char*, unsigned);
    if (!fn) fn = (int (*)(int, const char*, int, const char*, unsigned))next("renameat2");
    int r = fn(fromDir, from, toDir, to, flags);
    renamed(from, to, r);
    return r;
}
