/* The probe: the child that end-to-end tests start. It reports, one item a
 * line, what it was given, and ends as it is told:
 *   PROBE_REPORT=file   append the report to file (nothing is reported
 *                       without it, so the probe can stand in for any program)
 *   PROBE_ENV=A,B       also report these variables
 *   PROBE_HOLD=fifo     before ending, read the FIFO fifo until end of file:
 *                       the test holds its write end and closes it to
 *                       release the probe (one released before it opened
 *                       the FIFO, or held by a test that has died, ends at
 *                       once)
 *   PROBE_SLEEP_MS=n    sleep before ending
 *   PROBE_EXIT=n        exit code (default 0)
 *   PROBE_SIGNAL=n      end by signal n instead
 * Report lines: "argv N TEXT", "cwd TEXT", "nice N", "pid N", "ppid N",
 * "pgid N", "sid N", "tpgid N" (the foreground group of the terminal on
 * standard input, -1 for none), "fd N", "env NAME TEXT" or "noenv NAME",
 * then "end".
 * TEXT is escaped: a backslash, bytes below 0x20 and from 0x7f on are
 * written as \xNN. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

static void put_escaped(FILE *out, const char *text)
{
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        if (*p == '\\' || *p < 0x20 || *p >= 0x7f)
            fprintf(out, "\\x%02x", *p);
        else
            fputc(*p, out);
    }
}

static void report_fds(FILE *out, int own_fd)
{
    int fds[1024];
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) { /* no /proc: each descriptor asked in turn */
        for (int fd = 0; fd < 1024; fd++)
            if (fd != own_fd && fcntl(fd, F_GETFD) >= 0) fprintf(out, "fd %d\n", fd);
        return;
    }
    int skip = dirfd(dir);
    struct dirent *entry;
    while ((entry = readdir(dir)) && count < 1024) {
        if (entry->d_name[0] == '.') continue;
        int fd = atoi(entry->d_name);
        if (fd != skip && fd != own_fd) fds[count++] = fd;
    }
    closedir(dir);
    for (int i = 1; i < count; i++) /* insertion sort: few fds */
        for (int j = i; j > 0 && fds[j - 1] > fds[j]; j--) {
            int t = fds[j];
            fds[j] = fds[j - 1];
            fds[j - 1] = t;
        }
    for (int i = 0; i < count; i++) fprintf(out, "fd %d\n", fds[i]);
}

static void report_env(FILE *out, const char *names)
{
    char *copy = strdup(names);
    for (char *name = strtok(copy, ","); name; name = strtok(NULL, ",")) {
        const char *value = getenv(name);
        if (value) {
            fprintf(out, "env %s ", name);
            put_escaped(out, value);
            fputc('\n', out);
        } else {
            fprintf(out, "noenv %s\n", name);
        }
    }
    free(copy);
}

static void report(const char *path, int argc, char **argv)
{
    /* The fds are listed before the report file is opened. */
    FILE *fdlist = tmpfile();
    if (fdlist) report_fds(fdlist, fileno(fdlist));

    FILE *out = fopen(path, "a");
    if (!out) {
        perror("probe: report");
        exit(120);
    }
    for (int i = 0; i < argc; i++) {
        fprintf(out, "argv %d ", i);
        put_escaped(out, argv[i]);
        fputc('\n', out);
    }
    char cwd[PATH_MAX];
    fputs("cwd ", out);
    put_escaped(out, getcwd(cwd, sizeof(cwd)) ? cwd : "(unknown)");
    fputc('\n', out);
    errno = 0;
    fprintf(out, "nice %d\n", getpriority(PRIO_PROCESS, 0));
    fprintf(out, "pid %ld\nppid %ld\npgid %ld\nsid %ld\n", (long)getpid(), (long)getppid(),
            (long)getpgrp(), (long)getsid(0));
    fprintf(out, "tpgid %ld\n", (long)tcgetpgrp(0));
    if (fdlist) {
        rewind(fdlist);
        char line[64];
        while (fgets(line, sizeof(line), fdlist)) fputs(line, out);
        fclose(fdlist);
    }
    const char *names = getenv("PROBE_ENV");
    if (names) report_env(out, names);
    fputs("end\n", out);
    fclose(out);
}

/* Never blocks in open: with no writer left, the read ends at once. */
static void hold(const char *fifo)
{
    int fd = open(fifo, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        perror("probe: hold");
        exit(121);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    char buffer[64];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    close(fd);
}

int main(int argc, char **argv)
{
    const char *path = getenv("PROBE_REPORT");
    if (path && *path) report(path, argc, argv);

    const char *fifo = getenv("PROBE_HOLD");
    if (fifo && *fifo) hold(fifo);

    const char *sleep_ms = getenv("PROBE_SLEEP_MS");
    if (sleep_ms) {
        long ms = atol(sleep_ms);
        struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&ts, &ts) && errno == EINTR) {}
    }
    const char *sig = getenv("PROBE_SIGNAL");
    if (sig) {
        int n = atoi(sig);
        signal(n, SIG_DFL);
        raise(n);
    }
    const char *code = getenv("PROBE_EXIT");
    return code ? atoi(code) : 0;
}
