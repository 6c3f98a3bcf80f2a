// The price of TLS on a round trip: pings of the request layer against one
// stand-in server (fenro9 with an RSA certificate made here by the openssl
// command), once over a plain TCP connection and once over an rsa_tls
// connection to the same server, reported as a ratio. The client loads the
// stand-in TLS library from the build's library folder.
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_client.h"
#include "bench/bench_ratio.h"

namespace {

using benchrig::Client;
using benchrig::Server;

// The server's certificate is made here; the client trusts it.
Server& server() {
    static Server s("tlsbench", {}, [](const std::string& dir, std::vector<std::string>& extra) {
        setenv("LD_LIBRARY_PATH", ZRV_LIB_DIR, 1);
        const std::string make = "openssl req -x509 -nodes -days 1 -newkey rsa:2048 -keyout " + dir +
                                 "/srv.key -out " + dir + "/srv.pem -subj /CN=tlsbench >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) return false;
        extra.insert(extra.end(), {"-zr-tls-cert", dir + "/srv.pem", "-zr-tls-key", dir + "/srv.key"});
        return true;
    });
    return s;
}

Client& client() {
    static Client c;
    return c;
}

void pings(benchmark::State& state, bool tls) {
    Server& s = server();
    Client& c = client();
    std::string text = s.tcp_string();
    if (tls) text += ";Encryption=rsa_tls(trusted_certificates=" + s.dir() + "/srv.pem)";
    a_cmdseq_conn* conn = c.connect(state, s, text);
    if (conn == nullptr) return;
    for (auto _ : state) {
        if (i_cs_ClientPing(&c.client, conn) != CS_REQ_OK) {
            state.SkipWithError("ping failed");
            break;
        }
    }
    c.disconnect(conn);
}

void BM_PingPlain(benchmark::State& state) { pings(state, false); }
void BM_PingTls(benchmark::State& state) { pings(state, true); }

}  // namespace

BENCHMARK(BM_PingPlain)->UseRealTime();
BENCHMARK(BM_PingTls)->UseRealTime();
ZRV_BENCH_RATIO(tls_ping, "BM_PingTls/real_time", "BM_PingPlain/real_time");
ZRV_BENCH_MAIN()
