/* expect CODE PROGRAM [ARG...]: runs PROGRAM and ends with 0 only when it
 * ended with CODE, so that hyperfine fails on any run that timed an error
 * path. Every command of the benchmark runs under it alike. */
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

extern char **environ;

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: expect CODE PROGRAM [ARG...]\n");
        return 2;
    }
    int expected = atoi(argv[1]);
    pid_t pid;
    if (posix_spawnp(&pid, argv[2], NULL, NULL, argv + 2, environ) != 0) {
        perror(argv[2]);
        return 1;
    }
    int status;
    if (waitpid(pid, &status, 0) < 0) return 1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == expected) return 0;
    fprintf(stderr, "expect: %s ended with status %#x, not code %d\n", argv[2], status, expected);
    return 1;
}
