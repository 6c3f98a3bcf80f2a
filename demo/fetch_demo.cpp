// The fetch step of the main job: fills a table on the stand-in server,
// fetches it forward, backward and by absolute row numbers with prefetching
// (PrefetchRows 5), printing each row and the round trips the server
// counted for it (messages in its item log), then reads a long value in
// pieces and prints how they add up. The client runs as in the main job:
// libhorvats9.so linked, the client started through the request layer's
// facade.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_client.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_cursor_requests.h"
#include "cmdseq/cs_fetch.h"
#include "cmdseq/cs_small_requests.h"
#include "cmdseq/cs_statement.h"
#include "cmdseq/cs_status.h"
#include "cmdseq/cs_transaction.h"
#include "cmdseq/cs_values.h"
#include "tests/support/engine_process.h"

namespace {

// Shared by the name array, the insert loop and the printed count. The step list further down
// relies on it being 12: "absolute 10" and the step from the end both need those rows.
constexpr int kRows = 12;

// Messages the server has received so far (its item log ends each with "end").
size_t messages(const wire::StandInServer& server) {
    size_t n = 0;
    // The size test has to come first: for a line shorter than four characters, size() - 4 would
    // wrap around, as the type is unsigned. The whole log is counted again on each call, so
    // callers take the difference of two calls.
    for (const std::string& line : server.log_lines())
        if (line.size() >= 4 && line.compare(line.size() - 4, 4, " end") == 0) ++n;
    return n;
}

// Returns the number of failed requests counted, or 1 at once when the server, the client or the
// connection cannot be had. A fetch step that gives no row is printed but not counted, since one
// of the steps is meant to run past the end.
int run(const std::string& bin) {
    // Declared before the server, so it is destroyed after it: the database file in this folder
    // outlasts the process that uses it. The environment is also set first, so server and client
    // both start with it.
    testing_util::TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    setenv("QNTMP", home.path().c_str(), 1);
    setenv("QNLANG", "en", 1);
    unsetenv("SQLCONNECT");
    wire::StandInServer::Options options;
    options.program = bin + "/fenro9";
    wire::StandInServer server({"-n", "zrv_fetch", "-zr-create", home.file("fetch.db"), "-zr-lifetime", "60"},
                               options);
    if (!server.started()) {
        printf("stand-in server did not start (status %d)\n", server.start_status());
        return 1;
    }
    a_cmdseq_client client;
    if (i_cs_ClientStart(&client, CS_API_ESQL, nullptr) != CS_CLIENT_OK) return 1;
    // Built only after the server has started, because the port comes from it. The braces keep the
    // semicolons between the link options from ending the LINKS value.
    const std::string text = "UID=DBA;PWD=sql;ENG=zrv_fetch;PROWS=5;LINKS=tcpip{host=127.0.0.1:" +
                             std::to_string(server.port()) + ";DoBroadcast=NONE;LDAP=OFF}";
    a_cmdseq_conn* conn = nullptr;
    int failed = 0;
    if (i_cs_ClientConnect(&client, text.c_str(), &conn) != CS_REQ_OK || conn == nullptr) {
        printf("fetch: connect failed (%d)\n", client.status.code);
        (void)i_cs_ClientStop(&client);
        return 1;
    }
    // Points into the client, so the requests below that take a status report into the same record
    // as the client's own calls.
    a_cmdseq_status* status = &client.status;
    (void)i_cs_ClientExecute(&client, conn, "CREATE TABLE city(id INTEGER PRIMARY KEY, name VARCHAR(20), notes BLOB)");
    const char* names[kRows] = {"Aarhus", "Bergen", "Cork",  "Delft", "Espoo", "Faro",
                                "Graz",   "Haarlem", "Izmir", "Jena",  "Kotor", "Lund"};
    for (int k = 1; k <= kRows; ++k) {
        // Ids start at 1 and the array at 0, hence k - 1. Only row 7 gets a long value: k = 7
        // gives VALUES(7, 'Graz', zeroblob(1000)), which the piecewise read at the end depends on.
        const std::string sql = "INSERT INTO city VALUES(" + std::to_string(k) + ", '" + names[k - 1] + "', " +
                                (k == 7 ? "zeroblob(1000)" : "NULL") + ")";
        if (i_cs_ClientExecute(&client, conn, sql.c_str()) != CS_REQ_OK) ++failed;
    }
    uint32_t count = 0;
    (void)i_cs_Commit(conn, status, &count);
    printf("fetch: table city filled with %d rows; PrefetchRows 5\n", kRows);

    static const char kSql[] = "SELECT id, name, notes FROM city ORDER BY id";
    a_cmdseq_statement st{};
    // The length leaves out the terminating null that sizeof counts.
    a_cmdseq_statement_text sql{kSql, static_cast<int32_t>(sizeof kSql - 1), 0, 0};
    a_cmdseq_cursor cursor{};
    a_cmdseq_bind_set out{};
    // Initialised ahead of the branch because the clear at the end of the function also runs when
    // prepare fails, and then the allocation after the || is never reached.
    i_cs_BindSetInit(&out);
    int32_t id = 0, indicators[3] = {};
    char name[21] = {};
    uint32_t lengths[3] = {};
    if (i_cs_Prepare(conn, status, &st, &sql) != CS_REQ_OK || i_cs_BindSetAlloc(&out, 3, 1) != CS_BIND_OK) {
        printf("fetch: prepare failed (%d)\n", status->code);
        ++failed;
    } else {
        // The entries form a linked list in select-list order, so e moves from id to name and then
        // to notes. The buffers are the locals above, and each fetch writes its row over the
        // previous one.
        a_cmdseq_bind_entry* e = out.first;
        e->type = CS_HOST_INT;
        e->length = 4;
        e->row(0)->data = &id;
        e->row(0)->indicator = &indicators[0];
        e = e->next;
        e->type = CS_HOST_STRING;
        e->qualifier = 1;
        // Room for the 20 characters of the column and a terminating null.
        e->length = sizeof name;
        e->row(0)->data = name;
        e->row(0)->indicator = &indicators[1];
        e->row(0)->length = &lengths[1];
        // The long column is not bound: get data reads it.
        e->next->type = CS_HOST_LONG_BINARY;
        cursor.statement = st.handle;
        cursor.env = &client.env;
        a_cmdseq_open_req open;
        open.name = "cities";
        open.cursor = &cursor;
        if (i_cs_OpenCursor(conn, status, &open) != CS_REQ_OK) ++failed;
        struct Step {
            const char* what;
            int32_t offset;
            bool absolute;
        };
        // From before the first row, the steps land on 1 to 6, then 4, 3, 10, 11 and 12; the next
        // one runs past the end, and the last goes to 7. That last step must stay last, as the get
        // data loop reads from the current row.
        const Step steps[] = {{"next", 1, false},     {"next", 1, false},      {"next", 1, false},
                              {"next", 1, false},     {"next", 1, false},      {"next", 1, false},
                              {"back 2", -2, false},  {"back 1", -1, false},   {"absolute 10", 10, true},
                              {"next", 1, false},     {"from the end -1", -1, true}, {"next", 1, false},
                              {"absolute 7", 7, true}};
        for (const Step& s : steps) {
            const size_t before = messages(server);
            a_cmdseq_fetch_req f;
            f.cursor = &cursor;
            f.output = &out;
            f.offset = s.offset;
            f.rows = 1;
            f.flags = s.absolute ? CS_FETCH_REQ_ABSOLUTE : 0;
            // Cleared for each step, so that the code left by the step past row 12 is not still
            // there for "absolute 7".
            i_cs_StatusReset(status, conn);
            const int r = i_cs_Fetch(conn, status, &f);
            // A ping tells the server of the rows taken from the cache.
            (void)i_cs_Ping(conn, status);
            // The 1 taken off is the ping's own message. If the log had 20 messages before and has
            // 21 now, the fetch was answered from the cache and the step shows 0 round trips.
            const size_t trips = messages(server) - before - 1;
            if (r == CS_REQ_OK)
                printf("fetch: %-16s row %2d %-8s  round trips %zu\n", s.what, id, name, trips);
            else
                printf("fetch: %-16s code %d (result %d)  round trips %zu\n", s.what, status->code, r, trips);
        }
        // The current row is 7: its notes, 1000 bytes, in pieces of 300.
        std::vector<uint8_t> piece(300);
        int32_t indicator = 0;
        uint32_t length = 0;
        a_cmdseq_bind_set v{};
        i_cs_BindSetInit(&v);
        (void)i_cs_BindSetAlloc(&v, 1, 1);
        v.first->type = CS_HOST_LONG_BINARY;
        v.first->length = 300;
        // The entry holds a raw pointer into the vector, which must therefore keep its size while
        // the set is in use.
        v.first->row(0)->data = piece.data();
        v.first->row(0)->indicator = &indicator;
        v.first->row(0)->length = &length;
        uint32_t total = 0;
        // The loop has no bound of its own and ends only through the breaks. For 1000 bytes the
        // offsets 0, 300, 600 and 900 give 300, 300, 300 and 100 bytes, and the request at 1200
        // finds nothing left.
        for (uint32_t offset = 0;; offset += 300) {
            a_cmdseq_get_data_req g;
            g.cursor = &cursor;
            g.column = 3;
            g.offset = offset;
            g.value = v.first;
            i_cs_StatusReset(status, conn);
            const int r = i_cs_GetData(conn, status, &g);
            // Tested before the failure check, as this warning is the normal end. Other warnings
            // go on to be counted as pieces.
            if (r == CS_REQ_WARNING && status->code == CS_WARN_ROW_NOT_FOUND) break;
            if (r != CS_REQ_OK && r != CS_REQ_WARNING) {
                printf("fetch: get data failed: %d (result %d)\n", status->code, r);
                ++failed;
                break;
            }
            // The length word says what was left from the offset; the piece
            // is that, up to the variable (value 1 is the server's count).
            const uint32_t bytes = length < piece.size() ? length : static_cast<uint32_t>(piece.size());
            // With 700 bytes left at offset 300, length is 700 but only 300 fit, so 300 are added;
            // at 900 the remaining 100 are added.
            total += bytes;
            printf("fetch: notes of row 7 at %4u: %u bytes of %u\n", offset, bytes, g.out_length);
        }
        printf("fetch: the pieces add up to %u bytes\n", total);
        i_cs_BindSetClear(&v);
        a_cmdseq_close_req close{"cities", &cursor};
        (void)i_cs_CloseCursor(conn, status, &close);
        // Comes after the close request, which still uses the cursor.
        i_cs_ReleaseCursorResources(nullptr, &cursor);
    }
    // Taken down in reverse order of use: bindings, connection, client, and the server last, so
    // that it is still running when the client disconnects.
    i_cs_BindSetClear(&out);
    (void)i_cs_ClientDisconnect(&client, conn);
    (void)i_cs_ClientStop(&client);
    server.stop();
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s <program folder>\n", argv[0]);
        return 2;
    }
    std::string bin = argv[1];
    // realpath returns allocated memory, freed once copied. When the path cannot be resolved, the
    // argument is used as given.
    if (char* full = realpath(bin.c_str(), nullptr)) {
        bin = full;
        free(full);
    }
    return run(bin) == 0 ? 0 : 1;
}
