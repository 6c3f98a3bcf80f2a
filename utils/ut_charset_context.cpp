// The charset context: the library binding on demand, converter handles, and
// the single-byte tables built through the library when the conversion files
// do not have them.
#include "utils/ut_charset_context.h"

#include <cstring>

#include "utils/ut_path.h"
#include "utils/ut_product_file.h"

namespace {

// Frees a pair of handles and the library's converter cache when done.
class HandlePair {
public:
    explicit HandlePair(CharsetContext* context) : context_(context) {}
    // Runs on every return of the functions below, also when just one handle was opened, since
    // freeing a null handle does nothing.
    ~HandlePair() {
        (void)ut_unicode_handle_free(context_, a);
        (void)ut_unicode_handle_free(context_, b);
        if (context_->binding.library != nullptr) (void)context_->binding.CvtCacheClear();
    }
    // A copy would free the same two handles a second time.
    HandlePair(const HandlePair&) = delete;
    HandlePair& operator=(const HandlePair&) = delete;

    ut_uni_conv* a = nullptr;
    ut_uni_conv* b = nullptr;

private:
    CharsetContext* context_;
};

// The 128 bytes 128..255 and a NUL.
void upper_bytes(char text[129]) {
    for (int i = 0; i < 128; ++i) text[i] = static_cast<char>(128 + i);
    text[128] = 0;
}

// Substitution counts as success, so a charset with a few characters the library cannot map still
// gets a table, holding substitutes in those places.
bool whole_text_ok(int rc) { return rc == UT_UNI_OK || rc == UT_UNI_SUBSTITUTED; }

// Decodes the bytes 128..255 of a single-byte charset into exactly 128 units.
bool decode_upper(CharsetContext* context, ut_uni_conv* handle, uint16_t units[129]) {
    char text[129];
    upper_bytes(text);
    size_t count = 0;
    const int rc = context->binding.unistrFromS(handle, units, 129, text, &count);
    // The count includes the NUL, so 129 means one unit for each of the 128 bytes. With any other
    // count the entries would no longer line up with their byte values.
    return whole_text_ok(rc) && count == 129;
}

}  // namespace

CharsetContext::CharsetContext() = default;

CharsetContext::~CharsetContext() {
    releaseCaches();
    ut_unicode_release(&binding);
}

// Each list is a ring closed by its head, empty when the head points to itself. The loop ends only
// because freeing a pair also unlinks it.
void CharsetContext::clearPairs() {
    for (int i = 0; i < UT_CHARSET_COUNT; ++i) {
        c_utils_link& head = pairs[i];
        while (head.next != &head) ut_charset_pair_free(static_cast<ut_charset_pair*>(head.next), 1);
    }
}

// Goes through UTF-16: the source handle decodes bytes 128 to 255 into units and the target handle
// encodes those. out[i] belongs to source byte 128 + i and is written only after both steps
// succeed.
int CharsetContext::libraryUpperHalf(int target_index, int source_index, uint8_t out[128]) {
    const ut_charset_entry* source = ut_charset_by_index(source_index);
    const ut_charset_entry* target = ut_charset_by_index(target_index);
    if (source == nullptr || target == nullptr) return 0;
    if (ut_charset_load_gb18030(this) == nullptr) return 0;
    HandlePair handles(this);
    // Opening UTF-16 succeeds with a null handle, so the result alone is not enough; the null test
    // turns that charset away.
    if (ut_unicode_handle_open(this, source->id, &handles.a) != 1 || handles.a == nullptr) return 0;
    if (ut_unicode_handle_open(this, target->id, &handles.b) != 1 || handles.b == nullptr) return 0;
    uint16_t units[129];
    if (!decode_upper(this, handles.a, units)) return 0;
    char bytes[129];
    size_t count = 0;
    const int rc = binding.unistrToS(handles.b, bytes, sizeof bytes, units, &count);
    // Any count other than 128 bytes and the NUL means the target did not take one byte per
    // character, which a byte table cannot express.
    if (!whole_text_ok(rc) || count != 129) return 0;
    memcpy(out, bytes, 128);
    return 1;
}

int CharsetContext::libraryUtf16UpperHalf(int index, uint16_t out[128]) {
    const ut_charset_entry* row = ut_charset_by_index(index);
    // In a charset with longer characters an upper byte may be just the start of one, so it has no
    // unit of its own.
    if (row == nullptr || row->max_bytes != 1) return 0;
    if (ut_charset_load_gb18030(this) == nullptr) return 0;
    HandlePair handles(this);
    if (ut_unicode_handle_open(this, row->id, &handles.a) != 1 || handles.a == nullptr) return 0;
    uint16_t units[129];
    if (!decode_upper(this, handles.a, units)) return 0;
    memcpy(out, units, 128 * sizeof(uint16_t));
    return 1;
}

// A failed binding leaves loaded at 0, and the next call tries again. A missing data file is no
// failure: loaded stays 1, the file is not looked for again, and handles are opened with the
// options {1, 0, 0}.
ut_unicode_binding* ut_charset_load_gb18030(CharsetContext* context) {
    if (context == nullptr) return nullptr;
    if (context->loaded) return &context->binding;
    if (!ut_unicode_ensure(&context->binding)) return nullptr;
    context->loaded = 1;
    context->data_dir[0] = 0;
    context->handle_options[0] = 1;
    context->handle_options[1] = 0;
    context->handle_options[2] = 0;

    char path[UT_PATH_SIZE];
    size_t len = ut_find_product_file("charsets/unicode/gb18030.uct", path, sizeof path);
    if (len == 0 || len >= sizeof path) len = ut_find_product_file("gb18030.uct", path, sizeof path);
    if (len > 0 && len < sizeof path) {
        ut_path_dir_part(path);
        const size_t dir_len = strlen(path);
        // The directory must leave one unit for the closing 0, so at most 4096 bytes fit; a longer
        // one is ignored.
        if (dir_len > 0 && dir_len < UT_DATA_DIR_UNITS) {
            // The cast to an unsigned byte keeps a path byte such as 0xE9 at 0x00E9; a signed char
            // would widen to 0xFFE9.
            for (size_t i = 0; i < dir_len; ++i) context->data_dir[i] = static_cast<uint8_t>(path[i]);
            context->data_dir[dir_len] = 0;
            context->handle_options[2] = 2;
        }
    }
    return &context->binding;
}

int ut_unicode_handle_open(CharsetContext* context, int32_t id, ut_uni_conv** handle) {
    if (handle == nullptr) return -1;
    *handle = nullptr;
    if (id == -1) return 1;  // UTF-16 is what the library converts to and from
    ut_unicode_binding* b = ut_charset_load_gb18030(context);
    if (b == nullptr) return -1;
    ut_uni_conv* h = nullptr;
    int rc = b->HandleGetU(id, context->handle_options, context->data_dir, 0, &h);
    // The second attempt needs neither options nor directory, and its result is the one the caller
    // sees.
    if (rc != 1) {
        h = nullptr;
        rc = b->HandleGet(id, &h);
    }
    *handle = rc == 1 ? h : nullptr;
    return rc;
}

int ut_unicode_handle_open_status(CharsetContext* context, int32_t id, ut_uni_conv** handle) {
    const int rc = ut_unicode_handle_open(context, id, handle);
    if (rc == 1) return UT_HANDLE_OPENED;
    // The library could return -1 itself, so the binding is checked before the failure is put down
    // to a missing library.
    if (rc == -1 && (context == nullptr || context->binding.library == nullptr)) return UT_HANDLE_NO_LIBRARY;
    if (rc == UT_UNI_NO_CONVERTER) return UT_HANDLE_NO_CONVERTER;
    return UT_HANDLE_FAILED;
}

int ut_unicode_handle_free(CharsetContext* context, ut_uni_conv* handle) {
    // Does not load the library, unlike opening. This test precedes the one for a null handle, so
    // before loading even a null handle gives -1.
    if (context == nullptr || !context->loaded || context->binding.library == nullptr) return -1;
    if (handle == nullptr) return 1;
    return context->binding.HandleFree(handle);
}
