/* Public interface of the client library libtamso9. */
#ifndef TAMSO9_H
#define TAMSO9_H

#include <stddef.h>
#include "zrv_export.h"

/* Blocks that cross the library boundary are taken and given back here. */
ZRV_EXPORT void* DBAlloc(size_t size);
ZRV_EXPORT void* DBRealloc(void* block, size_t size);
ZRV_EXPORT void DBFree(void* block);

#endif
