/* The print station's system unit's sandbox, as far as a process can put it on itself without a
 * service manager, for running the real `lintor --service` under it: the whole file system
 * read-only but the API file systems and the folders named --writable (ProtectSystem=strict,
 * ReadWritePaths=), the folders named --hide empty (ProtectHome=yes), no new privileges
 * (NoNewPrivileges=yes), no memory that is writable and executable at once
 * (MemoryDenyWriteExecute=yes, by the kernel's own PR_SET_MDWE) and with --proc-pids a /proc
 * of processes only, other users' hidden (ProcSubset=pid, ProtectProc=invisible). Run as root.
 *
 *   station_sandbox [--writable PATH]... [--hide PATH]... [--proc-pids] -- PROGRAM [ARGUMENT]...
 *
 * Exit status 125 when the sandbox cannot be made (the reason on standard error). */
#define _GNU_SOURCE
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

#ifndef PR_SET_MDWE
#define PR_SET_MDWE 65
#endif
#ifndef PR_MDWE_REFUSE_EXEC_GAIN
#define PR_MDWE_REFUSE_EXEC_GAIN 1
#endif

static int fail(const char* what) {
    perror(what);
    return 125;
}

static int under(const char* path, const char* folder) {
    const size_t n = strlen(folder);
    return strncmp(path, folder, n) == 0 && (path[n] == '\0' || path[n] == '/' || n == 1);
}

/* Undoes the escapes of a mount point in /proc/self/mountinfo ("\040" for a blank). */
static void unescape(char* s) {
    char* out = s;
    for (char* in = s; *in; ++in) {
        if (in[0] == '\\' && in[1] >= '0' && in[1] <= '7' && in[2] && in[3]) {
            *out++ = (char)((in[1] - '0') * 64 + (in[2] - '0') * 8 + (in[3] - '0'));
            in += 3;
        } else {
            *out++ = *in;
        }
    }
    *out = '\0';
}

int main(int argc, char** argv) {
    const char* writable[32];
    const char* hide[32];
    int writables = 0, hidden = 0, proc_pids = 0, i = 1;
    for (; i < argc && strcmp(argv[i], "--") != 0; i += 2) {
        if (strcmp(argv[i], "--proc-pids") == 0) {
            proc_pids = 1;
            --i;
            continue;
        }
        if (i + 1 >= argc || writables == 32 || hidden == 32) {
            fprintf(stderr, "station_sandbox: bad arguments\n");
            return 125;
        }
        if (strcmp(argv[i], "--writable") == 0)
            writable[writables++] = argv[i + 1];
        else if (strcmp(argv[i], "--hide") == 0)
            hide[hidden++] = argv[i + 1];
        else {
            fprintf(stderr, "station_sandbox: unknown option %s\n", argv[i]);
            return 125;
        }
    }
    if (i + 1 >= argc) {
        fprintf(stderr, "station_sandbox: no program\n");
        return 125;
    }
    if (unshare(CLONE_NEWNS) != 0)
        return fail("unshare");
    if (mount("none", "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0)
        return fail("mount --make-rprivate /");
    for (int w = 0; w < writables; ++w)
        if (mount(writable[w], writable[w], NULL, MS_BIND | MS_REC, NULL) != 0)
            return fail(writable[w]);
    for (int h = 0; h < hidden; ++h)
        if (access(hide[h], F_OK) == 0 &&
            mount("tmpfs", hide[h], "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "mode=0755") != 0)
            return fail(hide[h]);
    if (proc_pids && mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                           "hidepid=invisible,subset=pid") != 0)
        return fail("mount /proc subset=pid");
    /* Every other mount read-only, the API file systems and the writable folders left as
     * they are. */
    FILE* mounts = fopen("/proc/self/mountinfo", "r");
    if (!mounts)
        return fail("/proc/self/mountinfo");
    char line[4096];
    while (fgets(line, sizeof line, mounts)) {
        char point[4096];
        if (sscanf(line, "%*s %*s %*s %*s %4095s", point) != 1)
            continue;
        unescape(point);
        int keep = under(point, "/proc") || under(point, "/sys") || under(point, "/dev");
        for (int w = 0; w < writables && !keep; ++w)
            keep = under(point, writable[w]);
        if (keep)
            continue;
        if (mount(NULL, point, NULL, MS_REMOUNT | MS_BIND | MS_RDONLY, NULL) != 0 &&
            mount(NULL, point, NULL, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV,
                  NULL) != 0) {
            fclose(mounts);
            return fail(point);
        }
    }
    fclose(mounts);
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return fail("PR_SET_NO_NEW_PRIVS");
    if (prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0, 0, 0) != 0)
        return fail("PR_SET_MDWE");
    execvp(argv[i + 1], argv + i + 1);
    return fail(argv[i + 1]);
}
