// Fuzz target for the ODBC driver's client error texts: a connection's
// status block as a server reply may fill it (any code, any three states,
// any message parameters, any server text) is turned into the client text
// (256 bytes) and posted as a diagnostic, whose whole text (prefixes
// included, cut at 512 bytes) is read back into buffers of every size the
// input picks. Input: a flag byte (bit 0: the analytic server), the message
// buffer's length, the code (4 bytes, little-endian), the three states (5
// bytes each), then NUL-separated fields: the server text (empty: none) and
// the parameters. Each read must stay inside its exact-sized buffer, end in
// a NUL, and report the length the rules give.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmdseq/cs_status.h"
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_messages.h"
#include "odbc/odbc_driver.h"
#include "odbc/odbc_handle.h"
#include "utils/ut_alloc.h"
#include "utils/ut_msg.h"
#include "utils/ut_reader.h"

namespace odbc_client_text_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

// The shipped English texts when the build has them (the seed runs), so the
// error table's messages and their placeholders are exercised too. The
// driver's load runs first, as the library's constructor runs it: the fuzz
// build links the task library statically, whose own load-time work (which
// records this process as the one that loaded it) never runs.
UTMsgCatalog* english() {
    static const bool loaded = (odbc_module_load(), true);
    (void)loaded;
    return fuzz_english_texts();
}

void check_text(const std::vector<SQLCHAR>& buffer, size_t room, SQLSMALLINT length, SQLRETURN rc) {
    if (length < 0 || static_cast<size_t>(length) >= ODBC_MESSAGE_MAX) fail();
    const bool cut = static_cast<size_t>(length) >= room;
    if (rc != (cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS)) fail();
    if (room == 0) return;
    const size_t n = strnlen(reinterpret_cast<const char*>(buffer.data()), room);
    if (n == room || n != (cut ? room - 1 : static_cast<size_t>(length))) fail();
}

}  // namespace

ZRV_FUZZ_ENTRY(odbc_client_text)(const uint8_t* data, size_t size) {
    ut_reader in(data, size);
    uint8_t flags = 0, room = 0;
    uint32_t code = 0;
    const uint8_t* states = nullptr;
    if (!in.u8(&flags) || !in.u8(&room) || !in.u32le(&code) || !in.bytes(15, &states)) return 0;
    std::vector<std::string> fields(1);
    for (uint8_t c; in.u8(&c);) {
        if (c == 0) fields.emplace_back();
        else fields.back() += static_cast<char>(c);
    }

    UTMsgCatalog* messages = english();
    auto* env = odbc_handle_new(nullptr, ODBC_HANDLE_ENV);
    auto* dbc = static_cast<odbc_dbc*>(odbc_handle_new(env, ODBC_HANDLE_DBC));
    if (env == nullptr || dbc == nullptr) fail();
    dbc->flags = (flags & 1) != 0 ? ODBC_DBC_ANALYTIC_SERVER : 0;
    a_cmdseq_status& status = dbc->status;
    i_cs_StatusInit(nullptr, &status, nullptr);
    status.messages = messages;
    status.code = static_cast<int32_t>(code);
    for (int i = 0; i < 3; ++i) {
        char* state = i == 0 ? status.state : i == 1 ? status.state_odbc3 : status.state_odbc2;
        memcpy(state, states + 5 * i, 5);
        state[5] = '\0';
    }
    if (!fields[0].empty()) status.message_text = static_cast<char*>(ut_memdup(fields[0].c_str(), fields[0].size() + 1));
    for (size_t i = 1; i < fields.size(); ++i) i_cs_StatusAddParm(&status, fields[i].c_str());

    // The client text: terminated inside its block; a server text keeps
    // room for two bytes.
    char text[ODBC_CLIENT_TEXT_SIZE + 8];
    memset(text, 0x5A, sizeof text);
    odbc_client_message_text(dbc, text, ODBC_CLIENT_TEXT_SIZE);
    const size_t n = strnlen(text, ODBC_CLIENT_TEXT_SIZE);
    if (n == ODBC_CLIENT_TEXT_SIZE) fail();
    if (status.message_text != nullptr && n > ODBC_CLIENT_TEXT_SIZE - 2) fail();
    for (size_t i = ODBC_CLIENT_TEXT_SIZE; i < sizeof text; ++i)
        if (text[i] != 0x5A) fail();

    const SQLRETURN posted = odbc_diag_post_client(dbc);
    if (dbc->diag.count == 1) {
        if (posted != SQL_ERROR && posted != SQL_SUCCESS_WITH_INFO) fail();
        for (const size_t length : {static_cast<size_t>(room), ODBC_MESSAGE_MAX}) {
            std::vector<SQLCHAR> buffer(length == 0 ? 1 : length, 0x5A);
            SQLSMALLINT reported = -1;
            SQLINTEGER native = 0;
            SQLCHAR state[6];
            const SQLRETURN rc = odbc_get_diag_rec(SQL_HANDLE_DBC, dbc, 1, state, &native, buffer.data(),
                                                   static_cast<SQLSMALLINT>(length), &reported);
            if (native != static_cast<int32_t>(code) || state[5] != '\0') fail();
            check_text(buffer, length, reported, rc);
            std::vector<SQLCHAR> field(length == 0 ? 1 : length, 0x5A);
            SQLSMALLINT field_length = -1;
            const SQLRETURN frc = odbc_get_diag_field(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_MESSAGE_TEXT, field.data(),
                                                      static_cast<SQLSMALLINT>(length), &field_length);
            check_text(field, length, field_length, frc);
            if (field_length != reported || memcmp(field.data(), buffer.data(), field.size()) != 0) fail();
        }
    } else if (dbc->diag.count != 0) {
        fail();
    }

    i_cs_StatusFreeParms(&status);
    odbc_handle_free(dbc);
    odbc_handle_free(env);
    return 0;
}

}  // namespace odbc_client_text_fuzz
