// The run's publication records (sync_scan_context.h): the search and the
// ordered insertion, the offset test the scan handler and the replay ask,
// the raise of the sets' kept offsets, and the scan ranges.
#include <cstring>

#include "utils/ut_alloc.h"
#include "vostras/logscan/scan_range.h"
#include "vostras/sync/sync_database.h"
#include "vostras/sync/sync_scan_context.h"

// The binary search relies on context->publications being in ascending publication_id order, which
// SyncInsertPublication keeps. It searches from low up to but not including high, so an empty
// array gives null without a read. Equal ids are allowed, and any of them may come back: with ids
// 3, 5, 5, 9, a search for 5 looks at index 2 first and returns the second 5.
SyncPublicationRecord* SyncFindPublication(const SyncContext* context, uint32_t publication_id) {
    uint32_t low = 0, high = context->publication_count;
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        SyncPublicationRecord* r = context->publications[mid];
        if (r->publication_id == publication_id) return r;
        if (r->publication_id < publication_id) low = mid + 1;
        else high = mid;
    }
    return nullptr;
}

// An unknown publication gives the same value that SyncPublicationScanRange leaves in a record
// without a matching subscription, so the result alone does not tell the two cases apart.
uint64_t SyncPublicationStartOffset(const SyncContext* context, uint32_t publication_id) {
    const SyncPublicationRecord* r = SyncFindPublication(context, publication_id);
    return r != nullptr ? r->start_offset : SYNC_ALL_ONES;
}

// The array holds pointers, so growing it moves no record. On false the array, count and capacity
// are as they were and the record is not in the array.
bool SyncInsertPublication(SyncPublicationRecord*** array, uint32_t* count, uint32_t* capacity,
                           SyncPublicationRecord* record) {
    if (*count == *capacity) {
        const uint32_t grown = *capacity + 5;
        auto* bigger = static_cast<SyncPublicationRecord**>(ut_try_alloc(sizeof(SyncPublicationRecord*) * grown));
        if (bigger == nullptr) return false;
        if (*count > 0) memcpy(bigger, *array, sizeof(SyncPublicationRecord*) * *count);
        ut_free(*array);
        *array = bigger;
        *capacity = grown;
    }
    // After every record of an equal id.
    uint32_t low = 0, high = *count;
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        if ((*array)[mid]->publication_id <= record->publication_id) low = mid + 1;
        else high = mid;
    }
    // The ranges overlap, hence memmove. Inserting 5 into 3, 5, 5, 9 ends with low at 3, so only
    // the 9 moves up.
    memmove(*array + low + 1, *array + low, sizeof(SyncPublicationRecord*) * (*count - low));
    (*array)[low] = record;
    ++*count;
    return true;
}

// Sets stay in the order they were added, which matters because SyncPublicationCovers reads
// sets[0]. A failed growth leaves the record unchanged.
bool SyncAddPublicationSet(SyncPublicationRecord* record, UploadTableSet* set) {
    if (record->set_count == record->set_capacity) {
        const uint32_t grown = record->set_capacity == 0 ? 2 : record->set_capacity * 2;
        auto* bigger = static_cast<UploadTableSet**>(ut_try_alloc(sizeof(UploadTableSet*) * grown));
        if (bigger == nullptr) return false;
        if (record->set_count > 0) memcpy(bigger, record->sets, sizeof(UploadTableSet*) * record->set_count);
        ut_free(record->sets);
        record->sets = bigger;
        record->set_capacity = grown;
    }
    record->sets[record->set_count++] = set;
    return true;
}

// The start is exclusive and the end inclusive: with 100 and 200, offset 100 is refused while 101
// and 200 pass. If the first set's last_transaction_end is 150, 151 is refused as well.
bool SyncPublicationCovers(const SyncPublicationRecord* record, uint64_t offset) {
    if (offset <= record->start_offset || offset > record->end_offset) return false;
    if (record->set_count == 0) return true;
    return offset <= record->sets[0]->last_transaction_end;
}

// Offsets only move up. A set kept at 100 whose first publication ends at 500 goes to 300 for
// offset 300, but stays at 100 for offset 600. Sets without publications are skipped.
void SyncRaiseKeptOffsets(SyncContext* context, uint64_t offset) {
    for (UploadTableSet* set = context->table_sets; set != nullptr; set = set->next) {
        if (set->last_transaction_end >= offset) continue;
        if (set->publication_count == 0 || set->publications[0]->end_offset < offset) continue;
        set->last_transaction_end = offset;
    }
}

namespace {

// A null on either side matches, so a subscription without a site name belongs to every user.
bool same_site(const SyncSubscription& s, const char* user) {
    return user == nullptr || s.site_name == nullptr || strcmp(s.site_name, user) == 0;
}

}  // namespace

void SyncGroupScanRange(const SyncContext* context, const char* range, const char* user, uint64_t* start,
                        uint64_t* end) {
    if (range != nullptr) {
        LogScanParseRange(context->message_callback, range, start, end);
        return;
    }
    // The scan must begin early enough for the subscription furthest behind: progress values 900
    // and 400 give a start of 400.
    uint64_t lowest = SYNC_ALL_ONES;
    const SyncSubscriptionList* list = context->db != nullptr ? context->db->subscriptions : nullptr;
    for (uint32_t i = 0; list != nullptr && i < list->count; ++i) {
        const SyncSubscription& s = list->records[i];
        if (same_site(s, user) && s.progress < lowest) lowest = s.progress;
    }
    *start = lowest;
    *end = SYNC_ALL_ONES;
}

void SyncPublicationScanRange(const SyncContext* context, const char* range, const char* user,
                              SyncPublicationRecord* record) {
    if (range != nullptr) {
        LogScanParseRange(context->message_callback, range, &record->start_offset, &record->end_offset);
        return;
    }
    // These values stand when no subscription matches; the loop below never changes end_offset.
    record->start_offset = SYNC_ALL_ONES;
    record->log_sent = SYNC_ALL_ONES;
    record->end_offset = SYNC_ALL_ONES;
    const SyncSubscriptionList* list = context->db != nullptr ? context->db->subscriptions : nullptr;
    for (uint32_t i = 0; list != nullptr && i < list->count; ++i) {
        const SyncSubscription& s = list->records[i];
        if (s.publication_id != record->publication_id || !same_site(s, user)) continue;
        record->start_offset = s.progress;
        record->log_sent = s.log_sent;
        return;
    }
}
