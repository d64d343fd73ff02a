/* A host's trace back end, for tests: it exports two of the four entry
 * points (the header and the copies), so that a process it is preloaded
 * into must take these two from it and its own fallbacks for the others.
 * Its output is marked, so that a test sees whose function wrote. */
#include <stdio.h>

struct host_channel {
    unsigned char flags;
    char name[15];
};

int __vorn_dbg_header(int cls, struct host_channel *channel, const char *function)
{
    return fprintf(stderr, "[host %d %s %s] ", cls, channel->name, function ? function : "-");
}

/* One call at a time is enough for the tests; two copies alternate, as a
 * trace call may hold two at once. */
const char *__vorn_dbg_strdup(const char *str)
{
    static char copies[2][512];
    static int next;
    char *copy = copies[next++ & 1];
    snprintf(copy, sizeof(copies[0]), "host:%s", str);
    return copy;
}
