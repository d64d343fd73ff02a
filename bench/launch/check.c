/* check CODE PROGRAM [ARG...]: runs PROGRAM and ends with 0 only when it
 * ended with CODE: the runs before and after the timing that show each side
 * really ran its child. With CHECK_RSS=file it also appends the peak
 * resident size (KiB) of PROGRAM and what it waited for to that file. It is
 * never part of a timed command. */
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: check CODE PROGRAM [ARG...]\n");
        return 2;
    }
    pid_t pid;
    if (posix_spawn(&pid, argv[2], NULL, NULL, argv + 2, environ) != 0) {
        perror(argv[2]);
        return 1;
    }
    int status;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) < 0) return 1;
    const char *rss = getenv("CHECK_RSS");
    FILE *out = rss ? fopen(rss, "a") : NULL;
    if (out) {
        fprintf(out, "%ld\n", usage.ru_maxrss);
        fclose(out);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == atoi(argv[1])) return 0;
    fprintf(stderr, "check: %s ended with status %#x, not code %s\n", argv[2], status, argv[1]);
    return 1;
}
