#!/usr/bin/env bash
# The tools' step of the demo: the stand-in server is started with fenro9 on
# a free loopback port with a database of its own, and a C program on the
# tools library (zrv_collations_demo) connects to it the tools' way
# (StartDatabaseWithCA), lists the database's collations with the
# collation-name exports, and extracts the database's default collation
# with DBCollate into a collation definition file whose header line it
# prints; then a second one (zrv_info_demo) prints the database's
# information with its page usage (DBInfo, DBInfoDump) and validates every
# table (DBValidate). Nothing outside the temporary folder is touched.
# Arguments: the library folder and the program folder.
set -euo pipefail
lib="$1"
bin="$2"
. "$(dirname "$0")/demo_server.sh"

demo_server zrvtools tools "$work/zrvtools.db"
LD_LIBRARY_PATH="$lib" "$bin/zrv_collations_demo" "$connection" "$work/zrvtools.col"
# The same database's information and page usage, then every table validated.
LD_LIBRARY_PATH="$lib" "$bin/zrv_info_demo" "$connection"
