// The message system (msg_system.h): its links and encoders, the receive
// side with its cache, and the send side.
#include "vostras/remote/msg_system.h"

#include <cstdio>
#include <cstring>

#include "utils/ut_dl.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_product_file.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_time.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"

// One loaded encoding library and its started instance. Links that name the same library share it,
// so it belongs to the system's encoder list and is freed there, never through a link. The memory
// comes zeroed from ut_alloc_zeroed and no constructor runs, so members must stay plain data.
struct MsgEncoder {
    char name[MSG_ENCODER_NAME_SIZE];
    void* library;
    void* handle;
    EncodeInitFn init;
    EncodeFiniFn fini;
    EncodeMessageFn encode;
    DecodeMessageFn decode;
    MsgEncoder* next;
};

// One loaded link library, its started handle and its entry points. Like MsgEncoder it is zeroed
// memory without a constructor. It enters the system's list only when openLink has fully
// succeeded, so every listed link has a live handle and all nine entries bound.
struct MsgLink {
    char type[MSG_LINK_NAME_SIZE];
    char address[MSG_LINK_NAME_SIZE];
    void* library;
    // Owned by the link once openLink succeeds; before that it is still the caller's to free.
    LinkSettingsCallbacks* settings;
    void* handle;
    // Empty when the link takes frames without an encoder.
    char encoder_name[MSG_ENCODER_NAME_SIZE];
    MsgEncoder* encoder;  // shared with other links; null for none
    MsgFiniLinkFn fini;
    MsgInitLinkV2Fn init;
    MsgQueryValueFn query_value;
    MsgVerifySettingFn verify_setting;
    MsgSupportedSettingsFn supported_settings;
    MsgSendFn send;
    MsgReceiveFn receive;
    MsgContentFn content;
    MsgDeleteFn remove;
    MsgLink* next;
};

namespace {

// ---- Finding and binding libraries ---------------------------------------------------------------

size_t find_library(const char* file_name, char* path, size_t size) {
    return ut_find_product_file(file_name, path, size, UT_FIND_LIBRARY);
}

const MsgLibraryAccess kProductLibraries = {find_library, ut_dl_open, ut_dl_sym, ut_dl_close};
// Finding, opening, binding and closing all go through this one pointer. A library must be closed
// by the same set of functions that opened it, so it must not change while a system exists.
const MsgLibraryAccess* g_access = &kProductLibraries;

// The entry's type comes from the field it is stored in, and nothing can check the library's
// function against it: the typedefs in msg_link_abi.h are the only agreement. The field is written
// even when the symbol is missing, as null.
template <typename F>
[[nodiscard]] bool bind(void* library, const char* name, F* entry) {
    void* symbol = g_access->symbol(library, name);
    *entry = reinterpret_cast<F>(symbol);
    return symbol != nullptr;
}

// The library found and opened, with its path; null when it is not there or
// does not load.
void* open_library(const char* file_name, char* path, size_t size) {
    // The path found is left in the caller's buffer; openLink passes it on to the link library at
    // its start.
    if (g_access->find(file_name, path, size) == 0) return nullptr;
    return g_access->open(path);
}

template <typename T>
T* new_zeroed() {
    // No constructor runs, so this suits only types for which all zero bytes are a valid start.
    // The memory is given back with ut_free, not delete.
    return static_cast<T*>(ut_alloc_zeroed(sizeof(T)));
}

// Dump lines: the frame's characters from '!' to 0x7F, 80 to a line.
constexpr size_t kDumpLine = 80;

}  // namespace

// Null puts the product's own functions back.
void MsgSetLibraryAccessForTests(const MsgLibraryAccess* access) {
    g_access = access != nullptr ? access : &kProductLibraries;
}

// ---- Creating and destroying ---------------------------------------------------------------------

MsgSystem* MsgSystem::create(ToolMessageCallback error_callback, ToolMessageCallback message_callback,
                             LinkSettingsFactory* factory, const MsgLinkSpec* links, int link_count,
                             uint32_t max_length, size_t receive_cache_size, const char* encoder_text,
                             int compression_level, bool dump) {
    // Levels 0 to 9 are kept, and any negative level is stored as -1 below.
    if (compression_level >= 10) {
        ToolPrintMessage(error_callback, REMOTE_MSG_BAD_COMPRESSION, compression_level);
        return nullptr;
    }
    // A system with no links is allowed and needs no factory. It gets neither work buffer nor
    // codec, so receive answers MSG_STATUS_FAILED and begin returns null.
    if (link_count > 0 && (factory == nullptr || links == nullptr)) return nullptr;
    auto* system = new (std::nothrow) MsgSystem();
    if (system == nullptr) return nullptr;
    system->error_callback_ = error_callback;
    system->message_callback_ = message_callback;
    system->encoder_text_ = encoder_text;
    system->compression_level_ = compression_level < 0 ? -1 : compression_level;
    system->max_length_ = max_length;
    // Starts at the maximum and can only be lowered, by encoderFor, while the links are opened.
    system->length_limit_ = max_length;
    system->cache_size_ = receive_cache_size;
    system->dump_ = dump;

    for (int i = 0; i < link_count; ++i) {
        LinkSettings* store = factory->create(links[i].type);
        LinkSettingsCallbacks* settings = MakeLinkSettingsCallbacks(store);
        // Until the callbacks exist, the store is still this function's to delete; afterwards it
        // is released through FreeLinkSettingsCallbacks.
        if (settings == nullptr) {
            delete store;
            destroy(system);
            return nullptr;
        }
        // A failed openLink has not attached the settings to any link, so they are freed here.
        // Links opened in earlier rounds free theirs in destroy, and nothing is freed twice.
        if (!system->openLink(links[i], settings)) {
            FreeLinkSettingsCallbacks(settings);
            destroy(system);
            return nullptr;
        }
        char suppress[2];
        // Two characters are enough to tell an empty value from a set one. Done after the link has
        // started, so a value already present stands and only an empty one gets the default.
        store->get("suppress_dialogs", suppress, sizeof suppress);
        if (suppress[0] == '\0') store->set("suppress_dialogs", "On");
    }

    // The codec is built after all the links because their encoders may have lowered
    // length_limit_, and one codec serves every link.
    if (system->links_ != nullptr) {
        system->work_ = static_cast<uint8_t*>(ut_try_alloc(max_length));
        if (system->compressing()) {
            system->codec_ = MsgCodec::createCompressing(compression_level, system->length_limit_, max_length,
                                                         system->work_, max_length);
        } else {
            system->codec_ = MsgCodec::createPlain(system->length_limit_, max_length);
        }
        // A null work buffer is accepted only for a maximum length of 0, where the allocator may
        // return null without having failed.
        if ((system->work_ == nullptr && max_length != 0) || system->codec_ == nullptr) {
            destroy(system);
            return nullptr;
        }
    }
    return system;
}

// The order matters. Handles go first, while the cache lists they unlink from still exist; the
// codec goes before the work buffer it may have been given; links go before the encoders they
// point to. Also used by create to undo a partly built system, and null is accepted. Messages
// still held are not deleted from their link.
void MsgSystem::destroy(MsgSystem* system) {
    if (system == nullptr) return;
    while (system->live_ != nullptr) system->freeHandle(system->live_);
    delete system->codec_;
    ut_free(system->work_);
    for (MsgLink* link = system->links_; link != nullptr;) {
        MsgLink* next = link->next;
        // The library shuts down its handle while its settings are still there and its code is
        // still loaded; closing it first would leave fini pointing at unmapped code.
        link->fini(link->handle);
        FreeLinkSettingsCallbacks(link->settings);
        g_access->close(link->library);
        ut_free(link);
        link = next;
    }
    for (MsgEncoder* encoder = system->encoders_; encoder != nullptr;) {
        MsgEncoder* next = encoder->next;
        encoder->fini(encoder->handle);
        g_access->close(encoder->library);
        ut_free(encoder);
        encoder = next;
    }
    delete system;
}

// Returns true with the link at the end of the list and owning the settings. On false every step
// taken so far is undone and the settings stay with the caller.
bool MsgSystem::openLink(const MsgLinkSpec& spec, LinkSettingsCallbacks* settings) {
    const char* type = spec.type != nullptr ? spec.type : "";
    const char* address = spec.address != nullptr ? spec.address : "";

    // A name cut to its field would load, or address, something else.
    char file_name[4096];
    // The type "file" gives "libsevrofile9.so"; lower-casing lets "FILE" find the same library.
    // Built before the length test so that a refusal can name it.
    snprintf(file_name, sizeof file_name, "libsevro%s9.so", type);
    ut_strlwr(file_name);
    const size_t type_length = strlen(type);
    if (type_length >= MSG_LINK_NAME_SIZE) {
        ToolPrintMessage(error_callback_, REMOTE_MSG_LIBRARY_NOT_LOADED, file_name);
        return false;
    }

    char path[4096];
    void* library = open_library(file_name, path, sizeof path);
    if (library == nullptr) {
        ToolPrintMessage(error_callback_, REMOTE_MSG_LIBRARY_NOT_LOADED, file_name);
        return false;
    }
    auto* link = new_zeroed<MsgLink>();
    if (link == nullptr) {
        g_access->close(library);
        return false;
    }
    // Binding stops at the first missing name, and the report names the link type rather than the
    // entry.
    const bool bound = bind(library, "MsgFiniLink", &link->fini) && bind(library, "MsgInitLinkV2", &link->init) &&
                       bind(library, "MsgQueryValue", &link->query_value) &&
                       bind(library, "MsgVerifySetting", &link->verify_setting) &&
                       bind(library, "MsgSupportedSettings", &link->supported_settings) &&
                       bind(library, "MsgSend", &link->send) && bind(library, "MsgReceive", &link->receive) &&
                       bind(library, "MsgContent", &link->content) && bind(library, "MsgDelete", &link->remove);
    if (!bound) {
        ToolPrintMessage(error_callback_, REMOTE_MSG_ENTRY_MISSING, type);
        ut_free(link);
        g_access->close(library);
        return false;
    }
    if (strlen(address) >= MSG_LINK_NAME_SIZE) {
        ToolPrintMessage(error_callback_, REMOTE_MSG_LINK_NOT_STARTED, type);
        ut_free(link);
        g_access->close(library);
        return false;
    }
    memcpy(link->type, type, type_length + 1);
    memcpy(link->address, address, strlen(address) + 1);
    link->library = library;
    // The library gets the link's own copy of the address, which lives as long as the handle,
    // rather than the caller's string.
    link->handle = link->init(link->address, message_callback_, settings, path);
    if (link->handle == nullptr) {
        ToolPrintMessage(error_callback_, REMOTE_MSG_LINK_NOT_STARTED, type);
        ut_free(link);
        g_access->close(library);
        return false;
    }

    // Read after init, which was handed the same settings, so a value the library stored while
    // starting counts. A named encoder wins; without one, the default encoder is used unless the
    // link answers "Yes", in any case, to "Accepts Binary". No answer counts as no.
    settings->get(settings->store, "encode_dll", link->encoder_name, sizeof link->encoder_name);
    if (link->encoder_name[0] == '\0') {
        const char* binary = link->query_value("Accepts Binary");
        if (binary == nullptr || ut_stricmp(binary, "Yes") != 0) {
            memcpy(link->encoder_name, MSG_DEFAULT_ENCODER, sizeof MSG_DEFAULT_ENCODER);
        }
    }
    if (link->encoder_name[0] != '\0') {
        link->encoder = encoderFor(link->encoder_name);
        if (link->encoder == nullptr) {
            // From here on the link is running, so undoing it needs fini before the library is
            // closed, unlike the failures above.
            link->fini(link->handle);
            ut_free(link);
            g_access->close(library);
            return false;
        }
    }

    // Ownership passes only now, after the last possible failure. Appending keeps the links in the
    // order given to create, which is the order receive asks them in.
    link->settings = settings;
    if (last_link_ != nullptr) {
        last_link_->next = link;
    } else {
        links_ = link;
    }
    last_link_ = link;
    ++link_count_;
    return true;
}

// Names are compared without case, so two links asking for the same library share one handle. Null
// means the library could not be found, bound or started, or memory ran out; nothing is kept in
// that case.
MsgEncoder* MsgSystem::encoderFor(const char* name) {
    for (MsgEncoder* e = encoders_; e != nullptr; e = e->next) {
        if (ut_stricmp(e->name, name) == 0) return e;
    }
    char path[4096];
    void* library = open_library(name, path, sizeof path);
    if (library == nullptr) {
        ToolPrintMessage(error_callback_, REMOTE_MSG_LIBRARY_NOT_LOADED, name);
        return nullptr;
    }
    auto* encoder = new_zeroed<MsgEncoder>();
    if (encoder == nullptr) {
        g_access->close(library);
        return nullptr;
    }
    const bool bound = bind(library, "EncodeInit", &encoder->init) && bind(library, "EncodeFini", &encoder->fini) &&
                       bind(library, "EncodeMessage", &encoder->encode) &&
                       bind(library, "DecodeMessage", &encoder->decode);
    if (!bound) {
        ToolPrintMessage(error_callback_, REMOTE_MSG_ENTRY_MISSING, name);
        ut_free(encoder);
        g_access->close(library);
        return nullptr;
    }
    // In and out: the encoder is offered the maximum and may answer with a smaller limit.
    uint32_t limit = max_length_;
    encoder->handle =
        encoder->init(max_length_, &limit, message_callback_, encoder_text_ != nullptr ? encoder_text_ : "");
    if (encoder->handle == nullptr) {
        // The library may have said why through the message callback; this
        // names the library.
        ToolPrintMessage(error_callback_, REMOTE_MSG_LIBRARY_NOT_LOADED, name);
        ut_free(encoder);
        g_access->close(library);
        return nullptr;
    }
    // The smallest limit holds for the whole system, since all links share one codec: with a
    // maximum of 50000, encoders answering 40000 and 30000 leave 30000. Without compression, send
    // does not use the encoder and its limit is ignored.
    if (compressing() && limit < length_limit_) length_limit_ = limit;
    ut_str_copy(encoder->name, sizeof encoder->name, name, nullptr, nullptr);
    encoder->library = library;
    encoder->next = encoders_;
    encoders_ = encoder;
    return encoder;
}

// The first link of the type wins, compared without case; addresses are not looked at.
MsgLink* MsgSystem::findLink(const char* type) const {
    for (MsgLink* link = links_; link != nullptr; link = link->next) {
        if (ut_stricmp(link->type, type) == 0) return link;
    }
    return nullptr;
}

// ---- Receiving -----------------------------------------------------------------------------------

int MsgSystem::receive(MsgHandle** handle) {
    *handle = nullptr;
    // Having no links is a failure, not "no more", so a caller can tell it from an empty queue.
    if (links_ == nullptr) return MSG_STATUS_FAILED;
    // Each call starts again at the first link, so a later link is reached only when those before
    // it have nothing waiting. Any status other than OK or no more ends the call without asking
    // the rest.
    for (MsgLink* link = links_; link != nullptr; link = link->next) {
        void* id = nullptr;
        const int status = link->receive(link->handle, &id);
        if (status == MSG_STATUS_NO_MORE) continue;
        if (status != MSG_STATUS_OK) return status;
        MsgHandle* made = new (std::nothrow) MsgHandle(link, id);
        if (made == nullptr) return MSG_STATUS_NO_MEMORY;
        // Put at the head of the live list, through which destroy finds handles that were never
        // given back.
        made->live_next_ = live_;
        if (live_ != nullptr) live_->live_prev_ = made;
        live_ = made;
        ++live_count_;
        *handle = made;
        return MSG_STATUS_OK;
    }
    return MSG_STATUS_NO_MORE;
}

// Tries the data as a compressed frame first, through the link's encoder if it has one, and then
// as plain text. On success the content is a block of its own that dropContent frees with ut_free;
// it never points into work_.
int MsgSystem::decode(MsgLink* link, const uint8_t* data, size_t length, uint8_t** content, size_t* content_length) {
    int status = MSG_STATUS_BAD;
    if (link->encoder != nullptr) {
        uint32_t decoded = 0;
        // A failed decode leaves the status at MSG_STATUS_BAD and falls through to the text
        // attempt. The reported length is checked as well, because unframing reads that many bytes
        // from work_, which holds max_length_.
        if (link->encoder->decode(link->encoder->handle, data, (uint32_t)length, work_, max_length_, &decoded) == 0 &&
            decoded <= max_length_) {
            status = MsgUnframeCompressed(work_, decoded, max_length_, content, content_length);
        }
    } else {
        status = MsgUnframeCompressed(data, length, max_length_, content, content_length);
    }
    // A frame that unframed but found memory short is no reason to try it as text.
    if (status == MSG_STATUS_OK || status == MSG_STATUS_NO_MEMORY) return status;

    // Not a compressed frame: the link's own bytes as text.
    auto* out = static_cast<uint8_t*>(ut_try_alloc(max_length_));
    if (out == nullptr) return MSG_STATUS_NO_MEMORY;
    size_t n = 0;
    // Works from the link's original bytes, not from whatever the encoder left in work_.
    status = MsgPlainDecode(data, length, out, max_length_, &n);
    if (status != MSG_STATUS_OK) {
        ut_free(out);
        return status;
    }
    // Shrunk to what it holds; a failed shrink keeps the larger block.
    auto* shrunk = static_cast<uint8_t*>(ut_try_alloc(n != 0 ? n : 1));
    // At least one byte is asked for, so that null here means only that memory was short.
    if (shrunk != nullptr) {
        memcpy(shrunk, out, n);
        ut_free(out);
        out = shrunk;
    }
    *content = out;
    *content_length = n;
    return MSG_STATUS_OK;
}

int MsgSystem::content(MsgHandle* handle, const uint8_t** data, size_t* length) {
    // Fetched and decoded on first use, or again after the cache has dropped it. A failure stores
    // nothing in the handle, so a later call starts over.
    if (!handle->has_content_) {
        const void* raw = nullptr;
        uint32_t raw_length = 0;
        MsgLink* link = handle->link_;
        const int fetched = link->content(link->handle, handle->id_, &raw, &raw_length);
        if (fetched != MSG_STATUS_OK) return fetched;
        uint8_t* decoded = nullptr;
        size_t decoded_length = 0;
        const int status = decode(link, static_cast<const uint8_t*>(raw), raw != nullptr ? raw_length : 0,
                                  &decoded, &decoded_length);
        if (status != MSG_STATUS_OK) return status;
        handle->content_ = decoded;
        handle->length_ = decoded_length;
        handle->has_content_ = true;
    } else if (handle->cached_) {
        // Content in use must not sit in the cache, where the release of another message could
        // drop it and leave the caller's pointer dangling. The pointer holds until this handle is
        // released, left or removed.
        uncache(handle);
    }
    *data = handle->content_;
    *length = handle->length_;
    return MSG_STATUS_OK;
}

void MsgSystem::uncache(MsgHandle* handle) {
    if (!handle->cached_) return;
    (handle->cache_prev_ != nullptr ? handle->cache_prev_->cache_next_ : cache_first_) = handle->cache_next_;
    (handle->cache_next_ != nullptr ? handle->cache_next_->cache_prev_ : cache_last_) = handle->cache_prev_;
    handle->cache_prev_ = handle->cache_next_ = nullptr;
    handle->cached_ = false;
    // Takes off the same length that release added, so length_ must not change while the handle is
    // cached.
    cache_bytes_ -= handle->length_;
}

void MsgSystem::dropContent(MsgHandle* handle) {
    // Must come before length_ is cleared, or the cache's byte count would keep the dropped bytes.
    uncache(handle);
    ut_free(handle->content_);
    handle->content_ = nullptr;
    handle->length_ = 0;
    handle->has_content_ = false;
}

// The content stays in memory and joins the end of the cache, so the front is the one released
// longest ago. A handle without content, or one released twice, is left as it is.
void MsgSystem::release(MsgHandle* handle) {
    if (!handle->has_content_ || handle->cached_) return;
    handle->cache_prev_ = cache_last_;
    handle->cache_next_ = nullptr;
    (cache_last_ != nullptr ? cache_last_->cache_next_ : cache_first_) = handle;
    cache_last_ = handle;
    handle->cached_ = true;
    // With a size of 100 and contents of 60 and 30 cached, releasing 50 makes 140; dropping the 60
    // at the front leaves 80. A content larger than the whole cache, released into an empty one,
    // is itself the front and goes at once.
    cache_bytes_ += handle->length_;
    // One per release: the cache comes back under its size over the next
    // releases rather than emptying at once.
    if (cache_bytes_ > cache_size_) dropContent(cache_first_);
}

// Drops the content, which also takes the handle off the cache list, then unlinks it from the live
// list. The handle is invalid afterwards.
void MsgSystem::freeHandle(MsgHandle* handle) {
    dropContent(handle);
    (handle->live_prev_ != nullptr ? handle->live_prev_->live_next_ : live_) = handle->live_next_;
    if (handle->live_next_ != nullptr) handle->live_next_->live_prev_ = handle->live_prev_;
    --live_count_;
    delete handle;
}

void MsgSystem::leave(MsgHandle* handle) { freeHandle(handle); }

int MsgSystem::remove(MsgHandle* handle) {
    // Both are copied out because the handle is gone before the link is called. It is freed
    // whatever the link answers, so a failed delete cannot be retried with it.
    MsgLink* link = handle->link_;
    void* id = handle->id_;
    freeHandle(handle);
    return link->remove(link->handle, id);
}

// ---- Sending -------------------------------------------------------------------------------------

MsgWriter* MsgSystem::begin() { return codec_ != nullptr ? codec_->begin() : nullptr; }

// The byte count is that of the whole frame, while spaces, control characters and bytes above 0x7F
// are left out of the lines. With 85 printable characters, one line of 80 and one of 5 follow.
void MsgSystem::dumpFrame(const uint8_t* frame, size_t length) const {
    ToolPrintf(message_callback_, "\nMessage (%1!lu! bytes)", (unsigned long)length);
    char line[kDumpLine + 1];
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        if (frame[i] < '!' || frame[i] > 0x7F) continue;
        line[n++] = (char)frame[i];
        if (n == kDumpLine) {
            line[n] = '\0';
            ToolPrintf(message_callback_, "%1", line);
            n = 0;
        }
    }
    // Prints the last, shorter line; a count that is an exact multiple of 80 has nothing left
    // here.
    if (n != 0) {
        line[n] = '\0';
        ToolPrintf(message_callback_, "%1", line);
    }
    ToolPrintf(message_callback_, "");
}

int MsgSystem::send(const char* user_name, const char* link_type, const char* address, const char* header,
                    MsgWriter* writer, uint32_t message_number) {
    const uint8_t* frame = nullptr;
    size_t length = 0;
    // Finishing comes before the link is looked up, so the writer is finished even when there is
    // no link to send by.
    const int finished = writer->finish(header, &frame, &length);
    if (finished != MSG_STATUS_OK) return finished;
    if (dump_) dumpFrame(frame, length);

    // A remote user of a link type added while the agent runs has no
    // library: the message is not sent, and the builder records nothing.
    MsgLink* link = findLink(link_type);
    if (link == nullptr) return MSG_STATUS_FAILED;

    const void* data = frame;
    uint32_t data_length = (uint32_t)length;
    // Without compression, or for a link without an encoder, the frame goes out as it is.
    if (compressing() && link->encoder != nullptr) {
        uint32_t encoded = 0;
        // The result goes into the shared work_ buffer, which decode also writes to, so it is good
        // only until the next message is decoded or encoded. The user name serves the encoder and
        // the error report; the link itself gets only the address.
        if (link->encoder->encode(link->encoder->handle, user_name, frame, (uint32_t)length, work_, max_length_,
                                  &encoded, link->encoder) != 0 ||
            encoded > max_length_) {
            ToolPrintMessage(error_callback_, REMOTE_MSG_ENCODE_FAILED, user_name);
            return MSG_STATUS_FAILED;
        }
        data = work_;
        data_length = encoded;
    }
    // The library's status is returned unchanged, so it may be one that msg_link_abi.h does not
    // list.
    return link->send(link->handle, address, data, data_length, message_number, 0);
}
