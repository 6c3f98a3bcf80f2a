/* Public interface of the tools library libvostra9: the start and stop of
 * the library, its interface version, the common head of the tools'
 * parameter blocks, the shape of their callbacks and the results the tool
 * entry points return. A tool program fills a block whose first field is
 * the interface version it was built for and calls one entry point; every
 * text the library shows reaches one of the block's callbacks, valid only
 * during that call. The tool entry points and their blocks follow here as
 * they are added, each block laid out in its fields' order with its natural
 * size. */
#ifndef VOSTRA9_H
#define VOSTRA9_H

#include <stdint.h>
#include "zrv_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The tools interface version this library implements; blocks of a higher
 * version are refused. */
#define VOSTRAS_INTERFACE_VERSION 9022

/* Results of the entry points (16-bit values in an int). */
#define TOOL_OK 0
#define TOOL_FAILED 1                /* also a block version above 9022 */
#define TOOL_PARTIAL 2               /* validation found errors */
#define TOOL_FILE_ERROR 3            /* a file or path cannot be used */
#define TOOL_OUT_OF_MEMORY 4
#define TOOL_CANCELLED 5             /* through the block's cancel byte */
#define TOOL_CONNECT_FAILED 9
#define TOOL_TRUNCATION_POINT_SET 15 /* a replication agent's truncation point is still set */
#define TOOL_CONTRADICTORY_OPTIONS 255

/* Every callback of a block: one formatted text (or NULL when the message
 * has no text), an int back. A confirmation callback answers yes with a
 * non-zero low 16 bits. The text lives in a buffer the library reuses:
 * never keep the pointer. */
typedef int (*ToolMessageCallback)(const char* text);

/* The common head of every tool parameter block. The caller owns the
 * block; the library only reads it. */
typedef struct ToolParms {
    uint16_t version; /* the tools interface version the caller was built for */
} ToolParms;

/* The block of VostrasInit and VostrasFini: an error callback first. */
typedef struct ToolInitParms {
    ToolMessageCallback error_callback; /* the load failure's text; may be NULL */
} ToolInitParms;

/* Starts the library for one more user: 0 on success or when already
 * started; otherwise one of these, after the load failure's text went to the
 * error callback (a later call tries the load again). */
#define VOSTRAS_INIT_RESOURCES_REFUSED 2 /* the language resource file's version */
#define VOSTRAS_INIT_RESOURCES_MISSING 3 /* any other failure to load it */
ZRV_EXPORT int VostrasInit(const ToolInitParms* block);
/* Ends one user; the last one releases what the first set up. 0. The block
 * is not read. */
ZRV_EXPORT int VostrasFini(const ToolInitParms* block);
/* VOSTRAS_INTERFACE_VERSION. */
ZRV_EXPORT uint16_t VostrasVersion(void);

#ifdef __cplusplus
}
#endif

#endif
