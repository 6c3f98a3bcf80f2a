// The depot's recipient (SendUser) and its offset actions (msg_depot.h):
// what a row of the remote-user cursor says, the header and name of each
// message, and what a sent message changes.
#include <cstring>

#include "vostras/remote/msg_depot.h"
#include "vostras/remote/msg_format.h"

namespace {

// Keeps each recipient's place in its chain of messages. A SendUser starts from its cursor row,
// writeHeader derives the next header from log_sent, serial and send_count, and messageSent moves
// these on and records them through the commune's catalogue. The two calls must alternate, since a
// second header without messageSent between them would repeat the previous offset and serial.
const DepotCatalogue kAgentCatalogue = {OpenRemoteUserCursor, FetchRemoteUser,     CloseRemoteUserCursor,
                                        ReadPublisher,        AgentCompression,    AgentSend5002,
                                        RecordSent,           MarkResendRequested, ResendWaitElapsed};
const DepotCatalogue* g_catalogue = &kAgentCatalogue;

void copy_text(char* out, size_t size, const char* text) {
    // At most size - 1 bytes of the source are looked at, so a longer text is cut and the result
    // always ends in a zero byte.
    const size_t n = strnlen(text, size - 1);
    memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

void DepotSetCatalogueForTests(const DepotCatalogue* catalogue) {
    g_catalogue = catalogue != nullptr ? catalogue : &kAgentCatalogue;
}

const DepotCatalogue* DepotCurrentCatalogue() { return g_catalogue; }

SendUser::SendUser(const AgentRemoteUser& row, bool all, SendUserCommune* commune)
    : user_id(static_cast<uint32_t>(row.user_id)),
      send_count(static_cast<uint32_t>(row.send_count)),
      resend_count(static_cast<uint32_t>(row.resend_count)),
      log_sent(row.log_sent),
      confirm_sent(row.confirm_sent),
      rereceive_count(static_cast<uint32_t>(row.rereceive_count)),
      log_received(row.log_received),
      confirm_received(row.confirm_received),
      consolidate(row.consolidate),
      interval(row.interval),
      due(row.due),
      window(row.window),
      confirm_needed(0),
      pending_commit(row.send_count == 0 ? 1 : 0),
      confirm_unknown(row.confirm_received == AGENT_NO_OFFSET ? 1 : 0),
      uncommitted(0),
      queue_failed(0),
      confirm_all(all ? 1 : 0),
      serial(0),
      commune_(commune) {
    copy_text(user_name, sizeof user_name, row.user_name);
    copy_text(link_type, sizeof link_type, row.type_name);
    copy_text(address, sizeof address, row.address);
    // With log_received 500, a confirm_received of 300 needs a confirmation and one of 500 does
    // not. The flag is set before the next line raises the value, so a user that is confirmed
    // everything still counts as needing it.
    confirm_needed = confirm_unknown != 0 || confirm_received < log_received ? 1 : 0;
    if (confirm_needed != 0 && confirm_all != 0) confirm_received = log_received;
}

void SendUser::receivedPosition(uint64_t* offset, uint32_t* count) const {
    *offset = log_received;
    *count = rereceive_count;
}

// The previous offset is 0 while serial equals send_count, as with 3 and 3; with 1 and 4 it is
// log_sent.
uint32_t SendUser::writeHeader(uint8_t revision, uint8_t type, uint64_t offset, char* header, char* name) {
    MsgHeader h;
    h.revision = revision;
    h.type = type;
    // While every message so far was a piece of the first chain, the chain
    // starts at 0.
    h.previous = serial == send_count ? 0 : log_sent;
    // Refreshed for each header, and messageSent later records the same value that the header
    // carried.
    if (confirm_all != 0) confirm_received = log_received;
    h.confirm = confirm_received;
    h.last = offset;
    h.serial = static_cast<uint16_t>(serial);
    h.resend_count = resend_count;
    MsgWriteHeader(h, header);
    MsgFormatName(h, nullptr, name, MSG_NAME_SIZE);
    // The count does not yet include this message; messageSent adds it.
    return send_count;
}

// The pointers lead into this object and are valid only as long as it lives.
void SendUser::linkRecord(const char** name, const char** type, const char** where) const {
    *name = user_name;
    *type = link_type;
    *where = address;
}

void SendUser::messageSent(AgentConnection* connection, uint8_t type, uint64_t offset, bool commit) {
    // With log_sent 100, an uncommitted message to 100 raises serial, while one to 150 makes
    // log_sent 150 and serial 0. A message of type MSG_TYPE_WITH_COMMIT restarts serial even at
    // 100.
    if (type == MSG_TYPE_WITH_COMMIT || offset > log_sent) {
        log_sent = offset;
        serial = 0;
    } else {
        ++serial;  // another piece after the same previous offset
    }
    if (commit) {
        uncommitted = 0;
        pending_commit = 0;
    } else {
        ++uncommitted;
    }
    ++send_count;
    due = 0;
    // The header just sent carried the confirmation, so none is owed now.
    confirm_needed = 0;
    confirm_unknown = 0;
    // This comes last so that the database gets the new log_sent. If it fails, the fields above
    // stay advanced and the commune's error flag is set.
    if (commune_ != nullptr && commune_->catalogue_->record_sent(connection, user_name, log_sent, confirm_received) != 0)
        commune_->error_ = 1;
}

int OffsetBasedAction::compare(const void* key) {
    const uint64_t k = *static_cast<const uint64_t*>(key);
    // An action at 100 compared with key 200 is SKIP_LIST_BEFORE; compared with key 50 it gives 0.
    if (offset_ == k) return SKIP_LIST_EQUAL;
    return offset_ < k ? SKIP_LIST_BEFORE : 0;
}

void SetUserActive::run(SendUserCommune* c) {
    if (!c->withdrawn_.test(user()) && !c->failed_.test(user())) c->active_.add(user());
}

void RemoveUserFromConfirmed::run(SendUserCommune* c) { c->confirmed_.remove(user()); }
