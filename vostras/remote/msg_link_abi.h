// The calls between the agent and the outside message link and encoding
// libraries, as C: the settings record a link library gets at its start
// (built by link_settings.h) and the shape of every entry point the message
// system (msg_system.h) binds by name. The stand-in libraries under
// outside/msglink and outside/encode are built against this header alone.
//
// Lengths are 32-bit: a message never reaches 4 GB. Message ids are the link
// library's own opaque words.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Same shape as the tools' ToolMessageCallback: one text, valid during the call.
typedef int (*MsgTextCallback)(const char* text);

// A link's settings by name, four words in this order. get copies the value
// (cut to size - 1 characters, terminated) and answers 1 when it is not
// empty; write stores it for later runs; set keeps it for this run only.
typedef struct LinkSettingsCallbacks {
    void* store;
    int (*get)(void* store, const char* name, char* buffer, size_t size);
    int (*write)(void* store, const char* name, const char* value);
    int (*set)(void* store, const char* name, const char* value);
} LinkSettingsCallbacks;

// Link library "libsevro<type>9.so", all nine required.
typedef void (*MsgFiniLinkFn)(void* link);
typedef void* (*MsgInitLinkV2Fn)(const char* address, MsgTextCallback message_callback,
                                 LinkSettingsCallbacks* settings, const char* library_path);
typedef const char* (*MsgQueryValueFn)(const char* name);
typedef int (*MsgVerifySettingFn)(const char* name, const char* value);
typedef const char* (*MsgSupportedSettingsFn)(void);
typedef uint16_t (*MsgSendFn)(void* link, const char* address, const void* data, uint32_t length,
                              uint32_t message_number, uint32_t flags);
typedef int (*MsgReceiveFn)(void* link, void** message_id);
typedef int (*MsgContentFn)(void* link, void* message_id, const void** data, uint32_t* length);
typedef int (*MsgDeleteFn)(void* link, void* message_id);

// Encoding library ("libbrevika9.so" or a link's "encode_dll"), all four
// required. The last argument of EncodeMessage is the caller's and opaque.
typedef void* (*EncodeInitFn)(uint32_t max_length, uint32_t* limit, MsgTextCallback message_callback,
                              const char* text);
typedef void (*EncodeFiniFn)(void* encoder);
typedef int (*EncodeMessageFn)(void* encoder, const char* recipient, const void* frame, uint32_t length,
                               void* out, uint32_t out_size, uint32_t* out_length, void* caller_record);
typedef int (*DecodeMessageFn)(void* encoder, const void* data, uint32_t length, void* out, uint32_t out_size,
                               uint32_t* out_length);

// Statuses the agent gives a meaning; a link library may answer others.
enum {
    MSG_STATUS_OK = 0,
    MSG_STATUS_FAILED = 1,
    MSG_STATUS_NO_MEMORY = 2,
    MSG_STATUS_NO_MORE = 3,     // no message waiting
    MSG_STATUS_BAD = 8,         // a frame that does not decode
    MSG_STATUS_FULL = 9         // message full, or too big to decode

};

#ifdef __cplusplus
}
#endif
