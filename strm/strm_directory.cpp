// The factory of the server directory (strm_directory.h): the one place that
// names the directory in use, so the TCP/IP location reaches the LDAP
// directory without including it.
#include "strm/strm_directory.h"

#include "strm/strm_ldap.h"

namespace {

strm_directory_factory g_directory_factory = strm_ldap_directory_create;

}  // namespace

void strm_set_directory_factory(strm_directory_factory factory) { g_directory_factory = factory; }

c_strm_directory* strm_directory_create(const char* settings_file) {
    return g_directory_factory != nullptr ? g_directory_factory(settings_file) : nullptr;
}
