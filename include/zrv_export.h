/* Marks the functions and data that a shared library of the system exports.
 * Everything else is hidden; each library's version script lists the same
 * names, so `nm -D` shows the interface and nothing more. */
#ifndef ZRV_EXPORT_H
#define ZRV_EXPORT_H

#define ZRV_VISIBLE __attribute__((visibility("default")))
#ifdef __cplusplus
#define ZRV_EXPORT extern "C" ZRV_VISIBLE
#else
#define ZRV_EXPORT extern ZRV_VISIBLE
#endif

#endif
