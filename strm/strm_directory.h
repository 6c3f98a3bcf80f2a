// The server directory as the TCP/IP server location sees it: an abstract
// handle that is checked, asked for one server's addresses and for every
// server, and a factory that makes one for a settings file. This header is
// the seam between the two: the TCP/IP location (strm_tcp_locate.h) calls
// through it, the LDAP directory (strm_ldap.h) implements it, and neither
// includes the other. strm_directory.cpp keeps the factory in use, the LDAP
// one unless a test installs another.
#pragma once
#include "utils/ut_base.h"

struct a_cs_server_list;

// A server directory as the search uses it; its results are the
// directory's codes (0 done, 8 no directory library, 10 no settings file,
// and the rest the directory defines).
class c_strm_directory : public c_utils_base {
public:
    virtual ~c_strm_directory() = default;
    // 0 when the directory can be used; *entries_set_up says whether its
    // entries carry their time stamps.
    virtual int check(int* entries_set_up) = 0;
    // Adds the addresses registered for the server to the list.
    virtual int lookup(const char* server_name, a_cs_server_list* list) = 0;
    // Adds every server registered.
    virtual int enumerate(a_cs_server_list* list) = 0;
    virtual const char* settings_file() = 0;
    virtual const char* directory_name() = 0;
    virtual const char* error_text() = 0;
    virtual const char* last_operation() = 0;
};

// Makes a directory handle for the settings file (NULL: the default file).
// The LDAP directory (strm_ldap.h) is the one in use; a test may install
// another, and NULL makes every search answer as a directory whose library
// is not there (8).
using strm_directory_factory = c_strm_directory* (*)(const char* settings_file);
void strm_set_directory_factory(strm_directory_factory factory);
// A new handle from the factory in use; NULL when none is installed or
// memory is short.
c_strm_directory* strm_directory_create(const char* settings_file);
