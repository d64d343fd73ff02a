/* refuse: runs a program under a seccomp filter that refuses some system
 * calls, as the filters of container runtimes and sandboxes do.
 *   refuse CALL[:ERRNO]... -- PROGRAM [ARG...]
 * Each CALL fails with ERRNO (ENOSYS, EPERM or EINVAL; ENOSYS when none is
 * named). The CALL "clone_pidfd" is clone(2) asked for a pidfd
 * (CLONE_PIDFD), as a kernel before 5.2 refuses it; plain clone(2) stays
 * allowed. Ends with 125 when the filter cannot be installed, 127 when the
 * program cannot be run. */
#define _GNU_SOURCE
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define ARCH AUDIT_ARCH_AARCH64
#endif

#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x1000
#endif

static const struct {
    const char *name;
    int nr;
} calls[] = {
    {"clone3", __NR_clone3},         {"pidfd_open", __NR_pidfd_open},
    {"pidfd_send_signal", __NR_pidfd_send_signal},
    {"pidfd_getfd", __NR_pidfd_getfd}, {"close_range", __NR_close_range},
    {"openat2", __NR_openat2},       {"faccessat2", __NR_faccessat2},
    {"statx", __NR_statx},           {"prctl", __NR_prctl},
    {"process_vm_readv", __NR_process_vm_readv},
    {"clone_pidfd", __NR_clone},
};

static const struct {
    const char *name;
    int value;
} errnos[] = {{"ENOSYS", ENOSYS}, {"EPERM", EPERM}, {"EINVAL", EINVAL}};

/* Room for the architecture check, two instructions a call (three for
 * clone's flags) and the final allow. */
#define MAX_FILTER (4 + 4 * 16)

static int number_of(const char *name, size_t len)
{
    for (size_t i = 0; i < sizeof calls / sizeof *calls; i++)
        if (strlen(calls[i].name) == len && !strncmp(calls[i].name, name, len)) return calls[i].nr;
    return -1;
}

static int errno_of(const char *name)
{
    for (size_t i = 0; i < sizeof errnos / sizeof *errnos; i++)
        if (!strcmp(errnos[i].name, name)) return errnos[i].value;
    return -1;
}

/* Appends the test of one refusal: the call's number, and for clone its
 * flags (the low word of the first argument), then the refusal. */
static size_t add_refusal(struct sock_filter *f, size_t n, int nr, int err, int clone_pidfd)
{
    f[n++] = (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr));
    if (clone_pidfd) {
        f[n++] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)nr, 0, 3);
        f[n++] = (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0]));
        f[n++] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_PIDFD, 0, 1);
    } else {
        f[n++] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)nr, 0, 1);
    }
    f[n++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (unsigned)err);
    return n;
}

int main(int argc, char **argv)
{
#ifndef ARCH
    fprintf(stderr, "refuse: no seccomp filter for this machine\n");
    return 125;
#else
    struct sock_filter filter[MAX_FILTER];
    size_t n = 0;
    filter[n++] = (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch));
    filter[n++] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ARCH, 1, 0);
    filter[n++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    int i = 1;
    for (; i < argc && strcmp(argv[i], "--"); i++) {
        const char *colon = strchr(argv[i], ':');
        size_t len = colon ? (size_t)(colon - argv[i]) : strlen(argv[i]);
        int nr = number_of(argv[i], len);
        int err = colon ? errno_of(colon + 1) : ENOSYS;
        if (nr < 0 || err < 0 || n + 5 > MAX_FILTER) {
            fprintf(stderr, "refuse: cannot refuse %s\n", argv[i]);
            return 125;
        }
        n = add_refusal(filter, n, nr, err, !strncmp(argv[i], "clone_pidfd", len));
    }
    if (i + 1 >= argc) {
        fprintf(stderr, "usage: refuse CALL[:ERRNO]... -- PROGRAM [ARG...]\n");
        return 125;
    }
    filter[n++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    struct sock_fprog program = {(unsigned short)n, filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program)) {
        perror("refuse: seccomp");
        return 125;
    }
    execv(argv[i + 1], argv + i + 1);
    perror("refuse: exec");
    return 127;
#endif
}
