// Host identification: the host name and the operating-system description
// that the client reports to the server at connect and writes into packet
// dumps. Both fill a caller's buffer and never write past its size.
#pragma once
#include <cstddef>

// "<sysname> <release> <version> <machine>", cut to size - 1 characters; the
// whole buffer is cleared first. The two forms behave the same.
char* ut_os_description(char* buffer, size_t size);
char* ut_os_description2(char* buffer, size_t size);

// The host name (at most 63 characters), cut to size - 1 characters; empty
// when it cannot be read.
char* ut_host_name(char* buffer, size_t size);
