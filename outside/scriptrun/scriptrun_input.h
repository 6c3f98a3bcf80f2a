// INPUT INTO carried out by the script runner as a client application
// would: the table's columns described, the data file read record by
// record (scriptrun_data.h) and its rows inserted in arrays through one
// prepared INSERT. A value too long for one host variable is built up in a
// connection variable of the server's, piece by piece, and inserted from
// there, with its row alone.
#pragma once
#include <cstdint>
#include <string>

#include "outside/scriptrun/scriptrun_script.h"
#include "tamso9.h"

struct InputResult {
    bool ok = false;
    int64_t rows = 0;
    // On failure: what went wrong, and where in the data file (0: not in it).
    std::string error;
    size_t data_line = 0;
};

// On the connection current on the SQLCA; nothing is committed.
InputResult RunInput(SQLCA* ca, const InputStatement& input);

// The SQLCA's error as the server gave it, with its code.
std::string ServerError(SQLCA* ca);

// The connection's charset label as the server names it (the charset the
// server reads the statements in); empty when it gives none.
std::string ConnectionCharset(SQLCA* ca);
// The database's charset label; empty when it gives none.
std::string DatabaseCharset(SQLCA* ca);
