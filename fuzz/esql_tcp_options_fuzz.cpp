// Fuzz target for the option scan of the logon endpoint resolution's TCP/IP
// element: the input (up to its first NUL) is the text inside the
// element's brackets.
// - The host is always terminated inside its buffer; a host marked too long
//   leaves it empty, and one that fits is there whole (no blanks at its ends).
// - A port is DB_JNI_NO_PORT or 1 to 65535.
// - Scanning the same text twice gives the same answer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "esql/esql_endpoint.h"
#include "utils/ut_str.h"

#include "fuzz/fuzz_entry.h"

namespace esql_tcp_options_fuzz {

ZRV_FUZZ_ENTRY(esql_tcp_options)(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    a_db_tcp_address out;
    db_jni_scan_tcp_options(text.c_str(), &out);
    const size_t n = strnlen(out.host, sizeof out.host);
    if (n == sizeof out.host) abort();
    if (out.host_too_long && n != 0) abort();
    if (!out.host_given && (n != 0 || out.host_too_long)) abort();
    if (n != 0 && (ut_is_blank(out.host[0]) || ut_is_blank(out.host[n - 1]))) abort();
    if (n != 0 && strstr(text.c_str(), out.host) == nullptr) abort();
    if (out.port != DB_JNI_NO_PORT && (out.port < 1 || out.port > 65535)) abort();
    a_db_tcp_address again;
    db_jni_scan_tcp_options(text.c_str(), &again);
    if (strcmp(out.host, again.host) != 0 || out.port != again.port || out.host_given != again.host_given) abort();
    return 0;
}

}  // namespace esql_tcp_options_fuzz
