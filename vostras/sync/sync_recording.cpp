// The statements that record a synchronisation's results in the catalogue
// (sync_database.h): progress, log-sent offsets, upload and download times
// and the generation number, each through the qv_sync_sub procedure (the
// older qv_sync where a database lacks it and the Part allows one) and a
// commit; and the partial download kept in a site's extended state.
#include <cstdio>
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"
#include "vostras/sync/sync_database_internal.h"
#include "vostras/sync/sync_ext_state.h"
#include "vostras/tool_common.h"
#include "vostras/tool_sql.h"

namespace {

// This is the one error code that lets record() try its fallback statement; other errors are
// reported at once.
constexpr int32_t kUnknownProcedure = -265;
// The format used in date_text yields 26 characters, so the terminator fits with room to spare.
constexpr size_t kDateTextSize = 32;

void report(SyncDatabase* db) {
    SyncDbNoteCode(db);
    (void)ToolReportSqlFailure(SYNC_MSG_SQL_FAILURE, &db->ca, db->error_callback);
}

// Executes one statement: false (reported) on an error.
bool execute(SyncDatabase* db, const char* text, SQLDA* input) {
    // Zero means that no statement exists, which lets the drop below be skipped when the prepare
    // produced none.
    int16_t number = 0;
    const bool prepared = ToolSqlPrepare(&db->ca, text, &number) != 0;
    if (prepared) (void)ToolSqlExecute(&db->ca, &number, input, 1);
    // The code is taken before the drop, which works on the same ca, and put back afterwards, so
    // that record() and report() see the outcome of the statement itself. A positive code, a
    // warning, still counts as success here.
    const int32_t code = db->ca.code;
    SyncDbNoteCode(db);
    if (number != 0) (void)ToolSqlDropStatement(&db->ca, &number);
    db->ca.code = code;
    return code >= 0;
}

// The statement, its fallback when the procedure is unknown (none when
// null); then the commit, unless a download is being applied: its own
// commit or rollback ends the statement with its rows. A warning after the
// commit (or of the statement, inside a download) sets the state.
bool record(SyncDatabase* db, const char* text, SQLDA* input, const char* fallback, SQLDA* fallback_input,
            uint16_t state) {
    if (!execute(db, text, input)) {
        // Without a fallback, or for an error other than the unknown procedure, a second statement
        // would not help, so the first error is the one reported.
        if (fallback == nullptr || db->ca.code != kUnknownProcedure) {
            report(db);
            return false;
        }
        if (!execute(db, fallback, fallback_input)) {
            report(db);
            return false;
        }
    }
    if ((db->update_bits & SYNC_DB_UPDATE_IN_DOWNLOAD) == 0) (void)ToolSqlCommit(&db->ca);
    // A negative code at this point can only come from the commit, because a failed statement has
    // already returned above.
    if (db->ca.code < 0) {
        report(db);
        return false;
    }
    // A warning makes the result false even though nothing was refused, so callers leave their
    // loaded records unchanged. Passing SYNC_DB_OK as the state means that db->state is left
    // alone.
    if (db->ca.code > 0) {
        report(db);
        if (state != SYNC_DB_OK) db->state = state;
        return false;
    }
    return true;
}

// The time as the text the procedure takes, by the database's own format.
bool date_text(SyncDatabase* db, const ut_dt_record* time, char (&text)[kDateTextSize]) {
    static const ToolSqlVarDesc kIn[] = {{SQLDA_TIMESTAMP_STRUCT, 16}};
    static const ToolSqlVarDesc kOut[] = {{SQLDA_TEXT | SQLDA_NULLABLE, kDateTextSize}};
    ToolStaticSqlda<1> in(kIn), out(kOut);
    // The copy gives the bind a writable object, since the caller's record is const.
    ut_dt_record value = *time;
    int16_t indicator = 0;
    text[0] = '\0';
    in.bind(0, &value);
    out.bind(0, text, &indicator);
    (void)ToolSqlSelectRow(&db->ca, "SELECT DATEFORMAT( :uldtTime, 'YYYY-MM-DD HH:NN:SS.SSSSSS' )\n ", in.get(),
                           out.get());
    text[kDateTextSize - 1] = '\0';
    // Anything but a plain success fails here, warnings included. A null result arrives with code
    // 0, so it is given code 100, the SQL code for no data, before report() reads it.
    if (db->ca.code != 0 || indicator < 0) {
        if (db->ca.code == 0) db->ca.code = 100;
        report(db);
        return false;
    }
    return true;
}

// Null site names and paths become empty text here, before they are copied into the bound buffers
// or the state.
const char* or_empty(const char* text) { return text != nullptr ? text : ""; }

// An offset through qv_sync_sub (and for progress qv_sync).
int store_offset(SyncDatabase* db, uint32_t publication_id, const char* site_name, uint64_t value, const char* text,
                 const char* fallback, uint16_t state) {
    static const ToolSqlVarDesc kIn[] = {{SQLDA_INT, 4}, {SQLDA_TEXT, SYNC_NAME_CAPACITY}, {SQLDA_UBIGINT, 8}};
    // The older procedure takes no site name, so its parameters are the publication and the value
    // only, and they need a descriptor of their own.
    static const ToolSqlVarDesc kFallbackIn[] = {{SQLDA_INT, 4}, {SQLDA_UBIGINT, 8}};
    ToolStaticSqlda<3> in(kIn);
    ToolStaticSqlda<2> fallback_in(kFallbackIn);
    // The id is bound as a signed 32-bit integer, so an id above 2147483647 reaches the procedure
    // as a negative number with the same bits.
    int32_t pid = static_cast<int32_t>(publication_id);
    char site[SYNC_NAME_CAPACITY];
    ut_str_copy(site, sizeof site, or_empty(site_name), nullptr, nullptr);
    uint64_t v = value;
    // The descriptors keep addresses, not values, so pid, site and v must stay alive until
    // record() has returned. The fallback's descriptor is bound even when there is no fallback
    // text; record() then never uses it.
    in.bind(0, &pid);
    in.bind(1, site);
    in.bind(2, &v);
    fallback_in.bind(0, &pid);
    fallback_in.bind(1, &v);
    return record(db, text, in.get(), fallback, fallback_in.get(), state) ? 1 : 0;
}

// The subscription of the publication and site, or null.
SyncSubscription* subscription_of(SyncDatabase* db, uint32_t publication_id, const char* site_name) {
    if (db->subscriptions == nullptr) return nullptr;
    for (uint32_t i = 0; i < db->subscriptions->count; ++i) {
        SyncSubscription& s = db->subscriptions->records[i];
        // A null name on either side matches nothing here, so after a store with a null site name
        // no loaded subscription is updated.
        if (s.publication_id == publication_id && s.site_name != nullptr && site_name != nullptr &&
            strcmp(s.site_name, site_name) == 0)
            return &s;
    }
    return nullptr;
}

// Stores the site's new extended state and reports the outcome.
int store_state(SyncDatabase* db, const char* site_name, const ExtendedState* state) {
    static const ToolSqlVarDesc kIn[] = {{SQLDA_TEXT, SYNC_NAME_CAPACITY},
                                        {SQLDA_TEXT, static_cast<int16_t>(SYNC_EXT_STATE_CAPACITY)}};
    ToolStaticSqlda<2> in(kIn);
    char site[SYNC_NAME_CAPACITY];
    char text[SYNC_EXT_STATE_CAPACITY];
    ut_str_copy(site, sizeof site, or_empty(site_name), nullptr, nullptr);
    ut_str_copy(text, sizeof text, ExtendedStateText(state), nullptr, nullptr);
    in.bind(0, site);
    in.bind(1, text);
    // The database makes the site's row when it has none; the loaded rows
    // follow, so that this run finds the state again.
    SyncSubscription* row = SyncDbSiteRow(db, site_name);
    // An empty state adds no row: clearing the state of a site that has none loaded changes
    // nothing in memory.
    if (row == nullptr && text[0] != '\0') row = SyncDbAddSiteRow(db, site_name);
    if (row != nullptr) {
        char* copy = nullptr;
        if (text[0] != '\0') {
            copy = static_cast<char*>(ut_try_alloc(strlen(text) + 1));
            if (copy != nullptr) memcpy(copy, text, strlen(text) + 1);
        }
        // The row owns its text, so the old one is freed before the new one takes its place. This
        // comes before the statement runs, so the loaded row has changed even if the store then
        // fails.
        ut_free(row->extended_state);
        row->extended_state = copy;
    }
    // The null publication marks the call as one for the site as a whole. No fallback is given, so
    // a database without qv_sync_sub cannot keep the state and the not-saved message follows.
    const bool ok = record(db, "CALL qv_sync_sub( NULL, :username, 'SET EXTENDED_STATE',\n :state )", in.get(),
                           nullptr, nullptr, SYNC_DB_OK);
    if (!ok) {
        ToolPrintMessage(db->warning_callback, SYNC_MSG_STATE_NOT_SAVED);
        return 0;
    }
    ToolPrintMessage(db->warning_callback, SYNC_MSG_STATE_SAVED);
    // Once the state is stored, download times recorded earlier in the run become the ones that
    // SyncDbRestoreDownloadTimes would go back to.
    if (db->update_bits & SYNC_DB_UPDATE_DOWNLOAD_TIME_STORED) SyncDbKeepDownloadTimes(db);
    return 1;
}

// A site without a loaded row is loaded from null, the same as a row whose extended_state is null.
void load_site_state(SyncDatabase* db, const char* site_name, ExtendedState* state) {
    const SyncSubscription* row = SyncDbSiteRow(db, site_name);
    LoadExtendedState(state, row != nullptr ? row->extended_state : nullptr);
}

}  // namespace

// Accepts the download times held in memory, where SyncDbRestoreDownloadTimes undoes them. If a
// subscription has 10:00 as its last time and 09:00 as its saved one, keeping leaves 10:00 in both
// and restoring leaves 09:00 in both. Either call clears the bit that StoreDownloadTime sets, so
// one of them settles the pending times.
void SyncDbKeepDownloadTimes(SyncDatabase* db) {
    if (db->subscriptions != nullptr) {
        for (uint32_t i = 0; i < db->subscriptions->count; ++i) {
            SyncSubscription& s = db->subscriptions->records[i];
            s.saved_last_download_time = s.last_download_time;
        }
    }
    db->update_bits &= static_cast<uint8_t>(~SYNC_DB_UPDATE_DOWNLOAD_TIME_STORED);
}

void SyncDbRestoreDownloadTimes(SyncDatabase* db) {
    if (db->subscriptions != nullptr) {
        for (uint32_t i = 0; i < db->subscriptions->count; ++i) {
            SyncSubscription& s = db->subscriptions->records[i];
            s.last_download_time = s.saved_last_download_time;
        }
    }
    db->update_bits &= static_cast<uint8_t>(~SYNC_DB_UPDATE_DOWNLOAD_TIME_STORED);
}

// The loaded subscription's progress is not changed here, so a caller that goes on reading it has
// to update it. The fallback stores the progress for the publication without naming the site.
int StoreProgress(SyncDatabase* db, uint32_t publication_id, const char* site_name, uint64_t progress) {
    return store_offset(db, publication_id, site_name, progress,
                        "CALL qv_sync_sub( :uoPubId, :uoSiteName, 'SET PROGRESS', :uoProgress )",
                        "CALL qv_sync( :uoPubId, 'SET PROGRESS', :uoProgress )", SYNC_DB_PROGRESS_NOT_STORED);
}

// There is no fallback, so an unknown procedure is reported as a failure like any other error.
int StoreLogSent(SyncDatabase* db, uint32_t publication_id, const char* site_name, uint64_t offset) {
    return store_offset(db, publication_id, site_name, offset,
                        "CALL qv_sync_sub( :ulsPubId, :ulsSiteName, 'SET LOG_SENT', :ulsProgress )", nullptr,
                        SYNC_DB_LOG_SENT_NOT_STORED);
}

// Runs up to two statements, the upload time and then the generation number. With a null time only
// the generation number is stored, and the loaded upload time stays as it was.
int StoreUploadTime(SyncDatabase* db, uint32_t publication_id, const char* site_name, const ut_dt_record* time,
                    uint32_t generation_number) {
    int32_t pid = static_cast<int32_t>(publication_id);
    char site[SYNC_NAME_CAPACITY];
    ut_str_copy(site, sizeof site, or_empty(site_name), nullptr, nullptr);
    if (time != nullptr) {
        char date[kDateTextSize];
        if (!date_text(db, time, date)) return 0;
        static const ToolSqlVarDesc kIn[] = {
            {SQLDA_INT, 4}, {SQLDA_TEXT, SYNC_NAME_CAPACITY}, {SQLDA_TEXT, static_cast<int16_t>(kDateTextSize)}};
        ToolStaticSqlda<3> in(kIn);
        in.bind(0, &pid);
        in.bind(1, site);
        in.bind(2, date);
        // This goes through execute() rather than record(), so it is not committed by itself: the
        // commit after the generation number covers both statements.
        if (!execute(db,
                     "CALL qv_sync_sub( :uldtPubId,\n :uldtSiteName,\n 'SET LASTUPLOADTIME',\n :datestr )",
                     in.get())) {
            report(db);
            return 0;
        }
    }
    static const ToolSqlVarDesc kIn[] = {{SQLDA_INT, 4}, {SQLDA_TEXT, SYNC_NAME_CAPACITY}, {SQLDA_INT, 4}};
    ToolStaticSqlda<3> in(kIn);
    int32_t generation = static_cast<int32_t>(generation_number);
    in.bind(0, &pid);
    in.bind(1, site);
    in.bind(2, &generation);
    if (!record(db, "CALL qv_sync_sub( :uldtPubId,\n :uldtSiteName,\n 'SET GENERATION_NUMBER',\n :gen_num )",
                in.get(), nullptr, nullptr, SYNC_DB_OK))
        return 0;
    // The loaded record follows only after the database has accepted the values. A subscription
    // that is not loaded is no failure.
    if (SyncSubscription* s = subscription_of(db, publication_id, site_name)) {
        if (time != nullptr) s->last_upload_time = *time;
        s->generation_number = generation_number;
    }
    return 1;
}

int StoreDownloadTime(SyncDatabase* db, uint32_t publication_id, const char* site_name, const ut_dt_record* time) {
    // A null time returns 0 without any message.
    if (time == nullptr) return 0;
    char date[kDateTextSize];
    if (!date_text(db, time, date)) return 0;
    int32_t pid = static_cast<int32_t>(publication_id);
    char site[SYNC_NAME_CAPACITY];
    ut_str_copy(site, sizeof site, or_empty(site_name), nullptr, nullptr);
    ut_dt_record value = *time;
    static const ToolSqlVarDesc kIn[] = {
        {SQLDA_INT, 4}, {SQLDA_TEXT, SYNC_NAME_CAPACITY}, {SQLDA_TEXT, static_cast<int16_t>(kDateTextSize)}};
    // The fallback takes the time as a timestamp structure rather than as text, which is why both
    // date and value are prepared.
    static const ToolSqlVarDesc kFallbackIn[] = {{SQLDA_INT, 4}, {SQLDA_TIMESTAMP_STRUCT, 16}};
    ToolStaticSqlda<3> in(kIn);
    ToolStaticSqlda<2> fallback_in(kFallbackIn);
    in.bind(0, &pid);
    in.bind(1, site);
    in.bind(2, date);
    fallback_in.bind(0, &pid);
    fallback_in.bind(1, &value);
    if (!record(db, "CALL qv_sync_sub( :uldtPubId,\n :uldtSiteName,\n 'SET LASTDOWNLOADTIME',\n :datestr )",
                in.get(), "CALL qv_sync( :uldtPubId,\n 'SET LASTDOWNLOADTIME',\n :uldtTime )", fallback_in.get(),
                SYNC_DB_DOWNLOAD_TIME_NOT_STORED))
        return 0;
    if (SyncSubscription* s = subscription_of(db, publication_id, site_name)) s->last_download_time = *time;
    // The bit marks times that are newer than the saved copies, until they are kept or restored.
    db->update_bits |= SYNC_DB_UPDATE_DOWNLOAD_TIME_STORED;
    return 1;
}

int GetSavedDownload(SyncDatabase* db, const char* site_name, char* path, size_t capacity, uint32_t* kept) {
    if (SyncDbSiteRow(db, site_name) == nullptr) return 0;
    ExtendedState state;
    load_site_state(db, site_name, &state);
    uint32_t amount = 0;
    char* file = nullptr;
    // Both keys must be present for a kept download to count. The text is fetched last because it
    // is allocated: when the amount is missing, nothing has to be freed. The caller's path and
    // kept are written only on success.
    if (!GetStateInt(&state, SYNC_STATE_DOWNLOAD_KEPT, &amount) ||
        !GetStateText(&state, SYNC_STATE_DOWNLOAD_FILE, &file))
        return 0;
    if (path != nullptr && capacity > 0) ut_str_copy(path, capacity, file, nullptr, nullptr);
    ut_free(file);
    if (kept != nullptr) *kept = amount;
    return 1;
}

int ClearSavedDownload(SyncDatabase* db, const char* site_name) {
    ExtendedState state;
    load_site_state(db, site_name, &state);
    // Each removal has its own statement, so the second runs whatever the first returned; joined
    // by || it would be skipped after a success.
    const int removed_file = RemoveStateKey(&state, SYNC_STATE_DOWNLOAD_FILE);
    const int removed_kept = RemoveStateKey(&state, SYNC_STATE_DOWNLOAD_KEPT);
    // With neither key present there is nothing to store, so this succeeds without a statement or
    // a message.
    if (!removed_file && !removed_kept) return 1;
    return store_state(db, site_name, &state);
}

int SaveDownloadState(SyncDatabase* db, const char* site_name, const char* path, uint32_t kept) {
    ExtendedState state;
    // The present state is loaded first so that its other keys survive; only the two download keys
    // are replaced.
    load_site_state(db, site_name, &state);
    (void)RemoveStateKey(&state, SYNC_STATE_DOWNLOAD_FILE);
    (void)RemoveStateKey(&state, SYNC_STATE_DOWNLOAD_KEPT);
    // If either value cannot be set, nothing is written, and both the database and the loaded row
    // keep the earlier state.
    if (!SetStateText(&state, SYNC_STATE_DOWNLOAD_FILE, or_empty(path)) ||
        !SetStateInt(&state, SYNC_STATE_DOWNLOAD_KEPT, kept)) {
        ToolPrintMessage(db->warning_callback, SYNC_MSG_STATE_NOT_SAVED);
        return 0;
    }
    return store_state(db, site_name, &state);
}
