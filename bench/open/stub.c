/* The handler the benchmark opens its document in: it ends with a code of
 * its own, so that a run which did not reach it shows. With STUB_MARK set
 * it first creates that file: the check, before timing, that each tool
 * really reaches the handler. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

int main(void)
{
    const char *mark = getenv("STUB_MARK");
    if (mark) close(open(mark, O_WRONLY | O_CREAT, 0644));
    return 42;
}
