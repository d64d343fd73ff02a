/* The handler: it ends at once with 0. With STUB_MARK set it first creates
 * that file: the check, before timing, that a run really reaches it. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

int main(void)
{
    const char *mark = getenv("STUB_MARK");
    if (mark) close(open(mark, O_WRONLY | O_CREAT, 0644));
    return 0;
}
