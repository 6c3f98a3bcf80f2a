// The string ping of cs_small_requests.h: a server found (or connected to)
// by connection string through the connect driver (cs_connect.h) and left
// again at once.
#include "cmdseq/cs_connect.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_small_requests.h"
#include "cmdseq/cs_status.h"

namespace {

constexpr int kPingAttempts = 100;

}  // namespace

int i_cs_StringPing(a_cmdseq_status* status, const a_cmdseq_string_ping* ping) {
    a_cmdseq_connect_req request;
    request.connection_string = ping != nullptr ? ping->connection_string : nullptr;
    request.env = ping != nullptr ? ping->env : nullptr;
    request.auto_start = 1;
    request.database_start = 1;
    const int find_only = ping != nullptr && ping->full_connect ? 0 : 1;
    int result = CS_REQ_FAILED;
    a_cmdseq_conn* conn = nullptr;
    for (int attempt = 0; attempt < kPingAttempts; ++attempt) {
        i_cs_StatusReset(status, nullptr);
        int retry = 0;
        result = i_cs_Connect(&conn, status, &request, &retry, find_only);
        if (status->code != CS_ERR_DATABASE_ALREADY_RUNNING || conn != nullptr) break;
    }
    if ((result == CS_REQ_OK || result == CS_REQ_WARNING) && conn != nullptr) {
        (void)i_cs_DisconnectRequest(conn);
    } else if (result != CS_REQ_OK && status->code == 0) {
        i_cs_SetStatusCode(status, CS_ERR_SERVER_NOT_FOUND);
    }
    return result;
}
