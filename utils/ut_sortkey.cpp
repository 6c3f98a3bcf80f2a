// Sort orders and sort contexts (see ut_sortkey.h). Every failure of the
// library leaves the context's previous sort handle in place.
#include "utils/ut_sortkey.h"

#include <cstring>

#include "utils/ut_reader.h"
#include "utils/ut_str.h"

// Turns a choice of order, by id, by name or by tailoring text, into an open sort handle, and then
// builds binary keys for texts through it. The table maps an id or name to the id the library
// knows; both setters look a row up there and share one opening routine. A context is first tied
// to a charset context, then given an order, and only then yields keys. Its handles are freed
// through that charset context's binding, which therefore has to outlive them.
const ut_sort_order ut_sort_order_table[UT_SORT_ORDER_COUNT + 1] = {
    {0, 0, "default", "Default Unicode MultiLingual ordering"},
    {50, 50, "binary", "Unicode UTF-16 binary sort"},
    {51, 51, "dict", "Latin-1 English dictionary"},
    {52, 52, "nocase", "Latin-1 English no case"},
    {53, 53, "nocasep", "Latin-1 English no case preference"},
    {54, 54, "noaccent", "Latin-1 English no accent"},
    {55, 55, "espdict", "Latin-1 Spanish dictionary"},
    {56, 56, "espnocs", "Latin-1 Spanish no case"},
    {57, 57, "espnoac", "Latin-1 Spanish no accents"},
    {45, 45, "altdict", "CP850 alt: lower-case first"},
    {39, 39, "altnoacc", "CP850 alt: no accent"},
    {46, 46, "altnocsp", "CP850 alt: no case preference"},
    {47, 47, "scandict", "CP850 Scandinavian dict"},
    {48, 47, "scannocp", "CP850 Scandinavian no case preference"},
    {58, 58, "rusdict", "8859-5 Russian dictionary"},
    {59, 59, "rusnocs", "8859-5 Russian no case"},
    {63, 63, "cyrdict", "8859-5 Cyrillic dictionary"},
    {64, 64, "cyrnocs", "8859-5 Cyrillic no case"},
    {65, 65, "elldict", "8859-7 Greek dictionary"},
    {69, 69, "hundict", "8859-2 Hungarian dictionary"},
    {70, 70, "hunnoac", "8859-2 Hungarian no accents"},
    {71, 71, "hunnocs", "8859-2 Hungarian no case"},
    {72, 72, "turdict", "8859-9 Turkish dictionary"},
    {73, 73, "turnoac", "8859-9 Turkish no accents"},
    {74, 74, "turnocs", "8859-9 Turkish no case"},
    {1, 257, "thaidict", "CP874 Thai dictionary"},
    {22, 258, "14651", "ISO 14651 ordering standard"},
    {24, 260, "utf8bin", "Unicode UTF-8 binary sort"},
    {179, 259, "sjisbin", "SJIS binary order"},
    {192, 261, "eucjisbn", "EUCJIS binary order"},
    {137, 262, "gb2312bn", "GB2312 binary order"},
    {129, 263, "cp932bin", "CP932MS binary order"},
    {194, 264, "big5bin", "Big 5 binary order"},
    {161, 265, "euckscbn", "EUCKSC binary order"},
    {163, -2, "gbpinyin", "GB Pinyin"},
    {-1, -3, nullptr, nullptr},
};

namespace {

constexpr size_t kTailoringUnits = 4096;
constexpr size_t kKeyTextUnits = UT_SORT_TEXT_MAX + 1;

// The handle for the texts' charset; UTF-16 texts need none.
bool ensure_conv_handle(ut_sort_context* sc) {
    // With UTF-16 texts this reports success while conv_handle stays null, so callers must test
    // charset_id before they use the handle.
    if (sc->conv_handle != nullptr || sc->charset_id == -1) return true;
    return ut_unicode_handle_open_status(sc->context, sc->charset_id, &sc->conv_handle) == UT_HANDLE_OPENED;
}

// A tailoring text as UTF-16: through the texts' charset, or widened byte by
// byte when the texts are UTF-16 themselves.
bool tailoring_units(ut_sort_context* sc, ut_unicode_binding* b, const char* text, uint16_t* out) {
    if (sc->charset_id == -1) {
        // At most 4095 bytes are taken, so the terminator still lands inside the 4096 units.
        const size_t n = ut_strnlen(text, kTailoringUnits - 1);
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(text[i]);
        out[n] = 0;
        return true;
    }
    size_t count = 0;
    // Only a full conversion counts here: a replaced or cut character would alter the tailoring,
    // whereas ut_sort_key accepts both.
    return b->unistrFromS(sc->conv_handle, out, kTailoringUnits, text, &count) == UT_UNI_OK;
}

// Opens a sort handle for the library's sort id, with the tailoring when the
// id alone is not enough, and keeps it in place of the previous one.
bool open_sort_handle(ut_sort_context* sc, int32_t sort_id, const char* tailoring) {
    ut_unicode_binding* b = ut_charset_load_gb18030(sc->context);
    if (b == nullptr) return false;
    CharsetContext* ctx = sc->context;
    ut_uni_sort* handle = nullptr;
    // The plain id is tried first, without tailoring; text is converted only if the library turns
    // the id down.
    int rc = b->SortGetById(sort_id, ctx->handle_options, ctx->data_dir, nullptr, &handle);
    if (rc != UT_UNI_OK) {
        handle = nullptr;
        if (!ensure_conv_handle(sc)) return false;
        uint16_t units[kTailoringUnits];
        if (!tailoring_units(sc, b, tailoring != nullptr ? tailoring : "", units)) return false;
        rc = b->SortGetById(sort_id, ctx->handle_options, ctx->data_dir, units, &handle);
        // Last resort: sort id -2 asks for an order made from the tailoring. It is skipped when -2
        // was the id just tried, as the call would be the same.
        if (rc != UT_UNI_OK && sort_id != -2) {
            handle = nullptr;
            rc = b->SortGetById(-2, ctx->handle_options, ctx->data_dir, units, &handle);
        }
        if (rc != UT_UNI_OK) return false;
    }
    if (handle == nullptr) return false;
    // The old handle is released only once the new one is open, so after a failing return above
    // the context can still build keys in its former order.
    if (sc->sort_handle != nullptr) (void)b->SortFree(sc->sort_handle);
    sc->sort_handle = handle;
    return true;
}

}  // namespace

// Passes 0 because the object is already being destroyed; a 1 would delete it again.
ut_sort_context::~ut_sort_context() { ut_sort_context_free(this, 0); }

int ut_sort_order_by_name(const char* name) {
    if (name == nullptr) return -1;
    // The closing row lies beyond this bound; its null name must not reach ut_stricmp, which reads
    // its arguments unchecked.
    for (int i = 0; i < UT_SORT_ORDER_COUNT; ++i)
        if (ut_stricmp(ut_sort_order_table[i].name, name) == 0) return i;
    return -1;
}

int ut_sort_order_by_id(int32_t id) {
    if (id < 0) return -1;
    // Compares the id column, not the library's sort id: 48 gives row 13, whose sort_id is 47.
    for (int i = 0; i < UT_SORT_ORDER_COUNT; ++i)
        if (ut_sort_order_table[i].id == id) return i;
    return -1;
}

void ut_sort_context_init(ut_sort_context* sc, CharsetContext* context, int32_t charset_id) {
    if (sc == nullptr) return;
    // Must come before the new context is stored, since the old handles are freed through the old
    // one's binding. It reads the members, so sc has to be a constructed object.
    ut_sort_context_free(sc, 0);
    sc->context = context;
    sc->charset_id = charset_id;
    sc->set_by_id = 0;
    sc->current_id = -1;
    sc->name[0] = 0;
}

void ut_sort_context_free(ut_sort_context* sc, int delete_context) {
    if (sc == nullptr) return;
    ut_unicode_binding* b = sc->context != nullptr && sc->context->loaded ? &sc->context->binding : nullptr;
    if (b != nullptr && b->library != nullptr) {
        if (sc->sort_handle != nullptr) (void)b->SortFree(sc->sort_handle);
        if (sc->conv_handle != nullptr) (void)b->HandleFree(sc->conv_handle);
    }
    // Nulling makes a second call find nothing to free, and one does follow: delete sc runs the
    // destructor, which comes back here.
    sc->sort_handle = nullptr;
    sc->conv_handle = nullptr;
    if (delete_context) delete sc;
}

int ut_sort_context_set_id(ut_sort_context* sc, int32_t id) {
    if (sc == nullptr || id < 0) return 0;
    // Asking again for the active id keeps the handle. An order set by name does not count, even
    // for the same row, because set_by_id is then 0.
    if (sc->set_by_id && sc->current_id == id && sc->sort_handle != nullptr) return 1;
    const int row = ut_sort_order_by_id(id);
    if (row < 0) return 0;
    if (!open_sort_handle(sc, ut_sort_order_table[row].sort_id, ut_sort_order_table[row].name)) return 0;
    sc->set_by_id = 1;
    sc->current_id = id;
    return 1;
}

int ut_sort_context_set_name(ut_sort_context* sc, const char* name) {
    if (sc == nullptr || name == nullptr || name[0] == 0) return 0;
    char cut[UT_SORT_NAME_MAX + 1];
    const size_t n = ut_strnlen(name, UT_SORT_NAME_MAX);
    memcpy(cut, name, n);
    cut[n] = 0;
    // Compares the cut text, so names that share their first 32 bytes count as the same order.
    // Case matters here: DICT after dict finds the same row but opens a handle again.
    if (!sc->set_by_id && sc->sort_handle != nullptr && strcmp(sc->name, cut) == 0) return 1;
    const int row = ut_sort_order_by_name(cut);
    bool opened;
    if (row >= 0) {
        opened = open_sort_handle(sc, ut_sort_order_table[row].sort_id, cut) ||
                 open_sort_handle(sc, ut_sort_order_table[row].sort_id, ut_sort_order_table[row].name);
    } else {
        opened = open_sort_handle(sc, -2, cut);
    }
    if (!opened) return 0;
    sc->set_by_id = 0;
    sc->current_id = -1;
    memcpy(sc->name, cut, n + 1);
    return 1;
}

int ut_sort_key(ut_sort_context* sc, uint8_t* key, size_t key_size, size_t* key_length, const char* text,
                size_t text_length) {
    if (key_length != nullptr) *key_length = 0;
    if (sc == nullptr || sc->sort_handle == nullptr || key_length == nullptr) return 0;
    if (key == nullptr) key_size = 0;
    ut_unicode_binding* b = ut_charset_load_gb18030(sc->context);
    if (b == nullptr) return 0;
    if (text == nullptr) text_length = 0;
    const size_t n = text_length < UT_SORT_TEXT_MAX ? text_length : UT_SORT_TEXT_MAX;
    // The conversion below is given no length, so it needs a terminated copy of the text.
    char copy[UT_SORT_TEXT_MAX + 1];
    if (n > 0) memcpy(copy, text, n);
    copy[n] = 0;

    uint16_t units[kKeyTextUnits + 1];
    if (sc->charset_id == -1) {
        // Whole units only: an odd last byte is dropped, so 7 bytes give 3 units, and the full 254
        // bytes give 127.
        size_t u = n / 2;
        ut_reader in(copy, 2 * u);
        for (size_t i = 0; i < u; ++i) (void)in.u16le(&units[i]);
        // A pair cut by the length limit loses its first half too.
        if (u > 0 && units[u - 1] >= 0xD800 && units[u - 1] <= 0xDBFF) --u;
        units[u] = 0;
    } else {
        if (!ensure_conv_handle(sc)) return 0;
        size_t count = 0;
        const int rc = b->unistrFromS(sc->conv_handle, units, kKeyTextUnits, copy, &count);
        // A character cut by the length limit, and bytes that are no
        // character (replaced), still give a key.
        if (rc != UT_UNI_OK && rc != UT_UNI_INCOMPLETE && rc != UT_UNI_SUBSTITUTED) return 0;
        // The terminator's index is held to 254, inside the array's 256 units, even if the
        // reported count is larger.
        units[count < UT_SORT_TEXT_MAX ? count : UT_SORT_TEXT_MAX] = 0;
    }
    size_t length = 0;
    if (b->SortKey(sc->sort_handle, units, key, key_size, &length) != UT_UNI_OK) return 0;
    *key_length = length;
    return 1;
}
