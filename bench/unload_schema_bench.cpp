// The schema unload's cost per table: DBUnload through libvostra9.so
// without data (the table, column, constraint, index and foreign-key
// queries per table and the reload script written) of 1000 tables of 20
// columns with named checks, a named primary key, a named unique
// constraint, an index and a foreign key each, beside a plain SELECT through
// libtamso9.so of the same catalogue rows (tables, columns, constraints,
// indexes with their columns, keys with their columns) in a few whole
// queries, in the same run against the same stand-in server; tables per
// second, and the ratio shows what the per-table and per-column queries
// cost.
#include <cstdio>
#include <string>

#include "bench/bench_client.h"
#include "bench/bench_ratio.h"
#include "tamso9.h"
#include "vostra9.h"

namespace {

using benchrig::Server;

// Both benchmarks report this number as the items of one iteration, so their rates are tables per
// second and can be compared directly.
constexpr int kTables = 1000;
// The keys and the index use c01 to c05, so at least five columns are needed. With 20, each of the
// four column types occurs five times and c05, c10, c15 and c20 get a check.
constexpr int kColumns = 20;

// Callback for every kind of message the unload sends; it drops the text, so no printing is
// counted in the measured time.
int quiet(const char*) { return 0; }

std::string table_name(int t) {
    char name[16];
    snprintf(name, sizeof name, "t%04d", t);
    return name;
}

// Builds one table's statement. For t = 7 the fifth column becomes "c05" integer NOT NULL with the
// constraint "t0007 c05 check". Since 5 % 4 is 1, c05 has the same type as c01, which lets it
// serve as the foreign key to another table's primary key.
std::string create_table(int t) {
    const std::string n = table_name(t);
    std::string s = "CREATE TABLE \"DBA\".\"" + n + "\" (";
    for (int c = 1; c <= kColumns; ++c) {
        char col[8];
        snprintf(col, sizeof col, "c%02d", c);
        if (c > 1) s += ", ";
        s += std::string("\"") + col + "\" ";
        switch (c % 4) {
            case 1: s += "integer NOT NULL"; break;
            case 2: s += "varchar(40) NULL DEFAULT 'x'"; break;
            case 3: s += "numeric(10,2) NULL DEFAULT 0"; break;
            default: s += "timestamp NULL"; break;
        }
        // The name holds both table and column, so no two checks in the schema share one.
        if (c % 5 == 0)
            s += std::string(" CONSTRAINT \"") + n + " " + col + " check\" CHECK (\"" + col + "\" IS NOT NULL)";
    }
    s += ", CONSTRAINT \"" + n + " pk\" PRIMARY KEY (\"c01\")";
    s += ", CONSTRAINT \"" + n + " uq\" UNIQUE (\"c02\")";
    return s + ")";
}

// Constructed at the first call and shared by both benchmarks, so they read the same database; it
// lives until the program ends.
Server& server() {
    static Server s("unlschema", {}, benchrig::with_database("schema.db"));
    return s;
}

// A connection bound to its scope: the destructor disconnects only what was connected, but calls
// db_fini in either case.
struct Connection {
    SQLCA ca{};
    bool connected = false;
    Connection() {
        connected = db_init(&ca) == 1 && db_string_connect(&ca, server().tcp_string().c_str()) == 1;
    }
    ~Connection() {
        if (connected) dbpp_disconnect(&ca, nullptr);
        db_fini(&ca);
    }
    bool run(const std::string& sql) {
        dbpp_execute_imm(&ca, sql.c_str());
        // Positive codes are warnings and count as success; a negative code alone is a failure.
        return ca.code >= 0;
    }
};

// The schema, made once through the server's own statements so the side
// store has the constraints' names.
bool schema_ready() {
    // The initializer runs once per process and its result is kept, a failure too, so a second
    // caller neither builds the tables again nor retries.
    static const bool ready = [] {
        if (server().port() == 0) return false;
        Connection c;
        if (!c.connected) return false;
        for (int t = 0; t < kTables; ++t) {
            const std::string n = table_name(t);
            if (!c.run(create_table(t))) return false;
            if (!c.run("CREATE INDEX \"" + n + " ix\" ON \"DBA\".\"" + n + "\" (\"c04\" DESC, \"c03\")")) return false;
            // Each table refers to the one made just before it, so the target already exists. The
            // first table has none before it, which leaves 999 foreign keys for 1000 tables.
            if (t > 0 && !c.run("ALTER TABLE \"DBA\".\"" + n + "\" ADD FOREIGN KEY \"" + n + " fk\" (\"c05\") " +
                                "REFERENCES \"DBA\".\"" + table_name(t - 1) + "\" (\"c01\") ON DELETE CASCADE"))
                return false;
        }
        // Committed before the connection goes out of scope, since the benchmarks read the schema
        // through connections of their own.
        dbpp_commit(&c.ca, 0);
        return true;
    }();
    return ready;
}

void BM_SchemaUnload(benchmark::State& state) {
    ToolInitParms init{quiet};
    // The order matters: the tools are initialized only once the schema stands, so this early
    // return leaves no successful VostrasInit without its VostrasFini.
    if (!schema_ready() || VostrasInit(&init) != TOOL_OK) {
        state.SkipWithError("no schema");
        return;
    }
    // Both strings are kept outside the loop because the parameter block holds just pointers into
    // them.
    const std::string connection = server().tcp_string();
    const std::string reload = server().dir() + "/reload.sql";
    int result = TOOL_OK;
    for (auto _ : state) {
        // Value-initialized in each iteration, so fields not set below are zero and nothing
        // carries over from an earlier unload.
        UnloadParms block{};
        block.version = VOSTRAS_INTERFACE_VERSION;
        block.connection_string = connection.c_str();
        block.reload_file_name = reload.c_str();
        block.error_callback = quiet;
        block.message_callback = quiet;
        block.status_callback = quiet;
        block.unload_type = DB_UNLOAD_NO_DATA;
        block.options = DB_UNLOAD_NO_CONFIRM;
        result = DBUnload(&block);
    }
    if (result != TOOL_OK) state.SkipWithError("unload failed");
    state.SetItemsProcessed(state.iterations() * kTables);
    VostrasFini(&init);
}

// The catalogue rows the unload reads, each in one query.
struct CatalogueQuery {
    // Must equal the number of items in the query's select list, as it sets how many SQLDA
    // variables are bound, and must not exceed kMaxColumns.
    int columns;
    const char* text;
};
// The index and key queries join in their column tables and give one row per key column: an index
// on c04 and c03 comes back as two rows.
const CatalogueQuery kCatalogue[] = {
    {13, "SELECT table_id, table_name, user_name, user_id, view_def, SYS.SYSTABLE.file_id, dbspace_name, table_type,"
    " last_page, SYS.SYSTABLE.remarks, replicate, remote_location, primary_hash_limit FROM SYS.SYSUSERPERM,"
    " SYS.SYSTABLE, SYS.SYSFILE WHERE SYS.SYSUSERPERM.user_id = SYS.SYSTABLE.creator AND SYS.SYSTABLE.file_id ="
    " SYS.SYSFILE.file_id AND user_id <> 0 AND table_type IN ('BASE','GBL TEMP','LCL TEMP') ORDER BY table_id"},
    {10, "SELECT column_name, domain_name, width, scale, nulls, pkey, column_id, \"default\", remarks, column_type"
    " FROM SYS.SYSCOLUMN c, SYS.SYSDOMAIN WHERE c.domain_id = SYS.SYSDOMAIN.domain_id ORDER BY table_id, column_id"},
    {6, "SELECT constraint_name, check_defn, table_id, column_id, index_id, fkey_id FROM SYS.SYSCONSTRAINT cns"
    " LEFT JOIN SYS.SYSCHECK chk ON chk.check_id = cns.constraint_id"},
    {7, "SELECT index_name, i.index_id, i.table_id, \"unique\", hash_limit, x.column_id, \"order\" FROM SYS.SYSINDEX i,"
    " SYS.SYSIXCOL x WHERE i.table_id = x.table_id AND i.index_id = x.index_id ORDER BY i.table_id, i.index_id,"
    " sequence"},
    {7, "SELECT \"role\", k.foreign_key_id, primary_table_id, check_on_commit, hash_limit, foreign_column_id,"
    " primary_column_id FROM SYS.SYSFOREIGNKEY k, SYS.SYSFKCOL f WHERE k.foreign_table_id = f.foreign_table_id"
    " AND k.foreign_key_id = f.foreign_key_id"},
};

void BM_PlainCatalogueSelect(benchmark::State& state) {
    if (!schema_ready()) {
        state.SkipWithError("no schema");
        return;
    }
    Connection c;
    if (!c.connected) {
        state.SkipWithError("no connection");
        return;
    }
    // The widest query, the one on tables, has 13 columns; a wider one needs this raised, as it
    // sizes the buffers and the SQLDA alike.
    constexpr int kMaxColumns = 13;
    constexpr int16_t kLength = 256;
    // The two extra bytes hold the length that precedes the text in a VARTEXT value.
    static char values[kMaxColumns][kLength + 2];
    static int16_t indicators[kMaxColumns];
    SQLDA* out = alloc_sqlda(kMaxColumns);
    int64_t rows = 0;
    for (auto _ : state) {
        for (const CatalogueQuery& q : kCatalogue) {
            const char* query = q.text;
            // Receives the statement's number from the prepare; the declare and the drop below
            // both refer to the statement by it.
            int16_t n = 0;
            dbpp_prepare_describe(&c.ca, nullptr, nullptr, &n, query, nullptr, nullptr, 3, 0);
            dbpp_declare(&c.ca, "cat", nullptr, nullptr, &n, 4096);
            dbpp_open(&c.ca, "cat", nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
            if (c.ca.code < 0) {
                state.SkipWithError("catalogue query failed");
                break;
            }
            // Every column the query has, as text.
            const int columns = q.columns;
            // The one SQLDA has room for 13 variables and is reused, so its count is set to the
            // current query's columns.
            out->count = (int16_t)columns;
            for (int i = 0; i < columns; ++i) {
                out->var[i].type = SQLDA_VARTEXT | SQLDA_NULLABLE;
                out->var[i].length = kLength;
                out->var[i].data = values[i];
                out->var[i].indicator = &indicators[i];
            }
            for (;;) {
                dbpp_fetch(&c.ca, "cat", DB_FETCH_RELATIVE, 1, out, 0, 0);
                // Code 0 means a row was delivered; any other code, the end of the rows included,
                // ends the walk.
                if (c.ca.code != 0) break;
                ++rows;
            }
            dbpp_close(&c.ca, "cat");
            // Every pass prepares the query anew, so the statement is dropped here; otherwise they
            // would pile up on the connection.
            dbpp_dropstmt(&c.ca, nullptr, nullptr, &n);
        }
    }
    benchmark::DoNotOptimize(rows);
    // The total over all iterations divided by their number, which gives the rows of one pass
    // through the five queries.
    state.counters["rows"] = (double)rows / (double)state.iterations();
    // Counts tables, not rows, to match the unload's rate.
    state.SetItemsProcessed(state.iterations() * kTables);
    free_sqlda(out);
}

}  // namespace

BENCHMARK(BM_PlainCatalogueSelect)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SchemaUnload)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
// The names include the iteration counts registered above, so changing Iterations(1) or
// Iterations(3) means changing the text here as well.
ZRV_BENCH_RATIO(schema_unload, "BM_SchemaUnload/iterations:1/real_time",
                "BM_PlainCatalogueSelect/iterations:3/real_time");
ZRV_BENCH_MAIN()
