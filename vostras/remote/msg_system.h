// The message system: the agent's only way to the outside. It loads one
// link library per link type the remote users use ("libsevro<type>9.so")
// and, per link, an encoding library when the link needs one, gives the
// message builder its writers (msg_codec.h) and sends what they frame, and
// hands the receive round and the message dump the messages waiting on the
// links, decoded, keeping released contents in a receive cache of bounded
// size until they are wanted again or deleted.
//
// The calls between it and the libraries are msg_link_abi.h; each link gets
// a settings store from the caller's factory (link_settings.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

#include "utils/ut_alloc.h"
#include "vostras/remote/link_settings.h"
#include "vostras/remote/msg_codec.h"
#include "vostras/remote/msg_link_abi.h"
#include "vostra9.h"

// Field sizes of a link's names, the terminator included.
constexpr size_t MSG_LINK_NAME_SIZE = 40;
constexpr size_t MSG_ENCODER_NAME_SIZE = 200;
// The encoder a link that cannot carry binary frames gets by default.
constexpr char MSG_DEFAULT_ENCODER[] = "libbrevika9.so";

// One link to open: its type and the publisher's address on it.
struct MsgLinkSpec {
    const char* type;
    const char* address;
};

struct MsgLink;
struct MsgEncoder;
class MsgSystem;

// A received message: its link's id of it and, once fetched, its decoded
// content (header and operations), which may lie in the receive cache.
class MsgHandle {
public:
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
    static void operator delete(void* block) noexcept { ut_free(block); }

private:
    friend class MsgSystem;
    MsgHandle(MsgLink* link, void* id) : link_(link), id_(id) {}

    MsgLink* link_;
    void* id_;
    uint8_t* content_ = nullptr;
    size_t length_ = 0;
    bool has_content_ = false;
    // Place in the receive cache, oldest first; both null when not cached.
    MsgHandle* cache_prev_ = nullptr;
    MsgHandle* cache_next_ = nullptr;
    bool cached_ = false;
    // Place among the system's living handles.
    MsgHandle* live_prev_ = nullptr;
    MsgHandle* live_next_ = nullptr;
};

class MsgSystem {
public:
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
    static void operator delete(void* block) noexcept { ut_free(block); }

    // Compression level 0-9 gives the compressing framing, a negative level
    // the plain one; 10 or more is refused (message 6731). Each link is
    // opened in order with a store of the factory's; a failure of any kind
    // undoes everything and gives null (reported through the error callback
    // where the cause is the libraries'). `encoder_text` is what EncodeInit
    // is given (the publisher's name). With `dump`, every frame sent is shown
    // through the message callback.
    static MsgSystem* create(ToolMessageCallback error_callback, ToolMessageCallback message_callback,
                             LinkSettingsFactory* factory, const MsgLinkSpec* links, int link_count,
                             uint32_t max_length, size_t receive_cache_size, const char* encoder_text,
                             int compression_level, bool dump);
    // Frees every handle still living (its message stays on its link),
    // ends every link (MsgFiniLink), frees its settings and closes its
    // library, ends every encoder and closes its library.
    static void destroy(MsgSystem* system);

    // The next waiting message, asking the links in order: 0 with a new
    // handle; 3 when no link has one; 1 without links; 2 when memory runs
    // out; any other status of a link as it came.
    [[nodiscard]] int receive(MsgHandle** handle);
    // The decoded content, which stays the handle's: 0; 2; 8 (bad frame);
    // 9 (too long); or the link's status.
    [[nodiscard]] int content(MsgHandle* handle, const uint8_t** data, size_t* length);
    // Puts the handle's content in the receive cache; when the cache then
    // holds more than its size, the oldest content in it is freed (a later
    // content call fetches and decodes that message again).
    void release(MsgHandle* handle);
    // Drops the content, deletes the message on its link and frees the
    // handle, whatever the link's status: that status.
    [[nodiscard]] int remove(MsgHandle* handle);
    // Done with a message that stays on its link: drops the content and
    // frees the handle. A link hands a message out once, so a handle kept
    // for a message left there would only be freed with the system, and a
    // continuous run that leaves messages would grow by one every message.
    void leave(MsgHandle* handle);

    // A new writer for the builder; null without links or when memory runs out.
    [[nodiscard]] MsgWriter* begin();
    static void releaseWriter(MsgWriter* writer) { delete writer; }
    // Finishes the writer with the header and sends the frame to the address
    // over the link of that type (any case): the link's status; 1 when no
    // link of the type is open or the encoder fails (message 6732).
    [[nodiscard]] int send(const char* user_name, const char* link_type, const char* address, const char* header,
                           MsgWriter* writer, uint32_t message_number);

    // Bytes held by open writers.
    size_t heldBytes() const { return codec_ != nullptr ? codec_->heldBytes() : 0; }
    // Bytes of decoded content in the receive cache.
    size_t cachedBytes() const { return cache_bytes_; }
    // Handles given out and not yet removed or left.
    size_t liveHandles() const { return live_count_; }
    uint32_t maxLength() const { return max_length_; }
    // What a compressing writer may hold (0 without links).
    uint32_t contentLimit() const { return codec_ != nullptr ? codec_->limit() : 0; }
    bool compressing() const { return compression_level_ >= 0; }
    int linkCount() const { return link_count_; }

private:
    MsgSystem() = default;
    ~MsgSystem() = default;

    // Opens the link of the spec with its settings record, which it takes
    // on success: false, reported, otherwise.
    [[nodiscard]] bool openLink(const MsgLinkSpec& spec, LinkSettingsCallbacks* settings);
    // The link's encoder by name, shared or loaded: null, reported, when it
    // cannot be loaded or started.
    MsgEncoder* encoderFor(const char* name);
    MsgLink* findLink(const char* type) const;
    void dumpFrame(const uint8_t* frame, size_t length) const;
    // The link's bytes to header and content: 0, 2, 8 or 9.
    int decode(MsgLink* link, const uint8_t* data, size_t length, uint8_t** content, size_t* content_length);
    void uncache(MsgHandle* handle);
    void dropContent(MsgHandle* handle);
    void freeHandle(MsgHandle* handle);

    ToolMessageCallback error_callback_ = nullptr;
    ToolMessageCallback message_callback_ = nullptr;
    MsgLink* links_ = nullptr;  // in the order given
    MsgLink* last_link_ = nullptr;
    int link_count_ = 0;
    MsgEncoder* encoders_ = nullptr;
    const char* encoder_text_ = nullptr;
    int compression_level_ = -1;
    uint32_t max_length_ = 0;
    uint32_t length_limit_ = 0;  // the maximum, lowered by encoders for compressed frames
    size_t cache_size_ = 0;
    bool dump_ = false;
    MsgCodec* codec_ = nullptr;
    uint8_t* work_ = nullptr;  // max_length bytes
    MsgHandle* cache_first_ = nullptr;
    MsgHandle* cache_last_ = nullptr;
    size_t cache_bytes_ = 0;
    MsgHandle* live_ = nullptr;
    size_t live_count_ = 0;
};

// Where the message system finds, opens and binds its libraries. The
// default is the product-file search for a library and ut_dl; tests and the
// fuzz programs put libraries of their own in memory behind it.
struct MsgLibraryAccess {
    size_t (*find)(const char* file_name, char* path, size_t size);
    void* (*open)(const char* path);
    void* (*symbol)(void* library, const char* name);
    void (*close)(void* library);
};
// Null restores the default.
void MsgSetLibraryAccessForTests(const MsgLibraryAccess* access);
