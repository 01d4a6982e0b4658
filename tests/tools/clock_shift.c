/* A clock put wrong and right again under a real program: preloaded (LD_PRELOAD), it adds to
 * the wall clock the number of seconds written in the file LINTOR_CLOCK_SHIFT_FILE names (read
 * again at most every 200 ms, so a test moves the clock while the program runs). Only the wall
 * clock moves; the monotonic clock, which no clock change touches, stays as it is. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

static long long shift_seconds(void) {
    static long long shift = 0;
    static struct timespec read_at = {0, 0};
    static int (*real_gettime)(clockid_t, struct timespec*) = 0;
    if (!real_gettime)
        real_gettime = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
    struct timespec now;
    if (!real_gettime || real_gettime(CLOCK_MONOTONIC, &now) != 0)
        return shift;
    const long long since =
        (now.tv_sec - read_at.tv_sec) * 1000LL + (now.tv_nsec - read_at.tv_nsec) / 1000000LL;
    if (read_at.tv_sec != 0 && since < 200)
        return shift;
    read_at = now;
    const char* file = getenv("LINTOR_CLOCK_SHIFT_FILE");
    FILE* in = file ? fopen(file, "re") : 0;
    if (in) {
        long long value = 0;
        if (fscanf(in, "%lld", &value) == 1)
            shift = value;
        fclose(in);
    }
    return shift;
}

int clock_gettime(clockid_t clock, struct timespec* ts) {
    static int (*real)(clockid_t, struct timespec*) = 0;
    if (!real)
        real = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
    const int rc = real(clock, ts);
    if (rc == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE))
        ts->tv_sec += shift_seconds();
    return rc;
}

int gettimeofday(struct timeval* tv, void* tz) {
    static int (*real)(struct timeval*, void*) = 0;
    if (!real)
        real = (int (*)(struct timeval*, void*))dlsym(RTLD_NEXT, "gettimeofday");
    const int rc = real(tv, tz);
    if (rc == 0 && tv)
        tv->tv_sec += shift_seconds();
    return rc;
}

time_t time(time_t* out) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    if (out)
        *out = ts.tv_sec;
    return ts.tv_sec;
}
