/* The searching yardstick: the least a launcher that finds its program as
 * start does can cost. The current directory, then each PATH directory in
 * turn, each with the five default PATHEXT extensions (.bat .com .cmd .exe
 * and none), by stat alone; the first that exists is spawned and waited for,
 * and its code is the exit code.
 * Usage: search_yardstick NAME [ARG...]   (127 when NAME is found nowhere) */
#include <limits.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char **environ;

static const char *const extensions[] = {".bat", ".com", ".cmd", ".exe", ""};

/* The first candidate in dir (len bytes) that exists, into path. */
static int search_dir(const char *dir, size_t len, const char *name, char *path)
{
    for (size_t i = 0; i < sizeof(extensions) / sizeof(extensions[0]); i++) {
        struct stat st;
        int n = snprintf(path, PATH_MAX, "%.*s/%s%s", (int)len, dir, name, extensions[i]);
        if (n > 0 && n < PATH_MAX && stat(path, &st) == 0) return 1;
    }
    return 0;
}

static int search(const char *name, char *path)
{
    if (search_dir(".", 1, name, path)) return 1;
    const char *list = getenv("PATH");
    for (const char *p = list ? list : ""; *p;) {
        const char *end = strchr(p, ':');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        /* An empty entry is the current directory, as start reads it. */
        if (len ? search_dir(p, len, name, path) : search_dir(".", 1, name, path)) return 1;
        if (!end) break;
        p = end + 1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    char path[PATH_MAX];
    if (argc < 2 || !search(argv[1], path)) return 127;
    pid_t pid;
    if (posix_spawn(&pid, path, NULL, NULL, argv + 1, environ) != 0) return 1;
    int status;
    if (waitpid(pid, &status, 0) < 0) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
