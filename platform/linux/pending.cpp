// TEMPORARY, for the first days of the tree only: calls whose real
// implementation is being written in its own area file. Each area removes
// its block here as it lands; this file must be gone before the foundation
// is done.

#include "platform.h"

#define PENDING(ret) \
    do { SetLastError(ERROR_CALL_NOT_IMPLEMENTED); return ret; } while (0)
