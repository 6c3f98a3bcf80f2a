#!/usr/bin/env bash
# The unload step of the demo: the stand-in server is started with fenro9 on
# a free loopback port with a database of its own, and a C program on the
# tools library (zrv_unload_demo) makes a table in it, unloads the database
# with DBUnload into a reload script and a data folder, and prints the
# script's header and the titles of its sections. Nothing outside the
# temporary folder is touched. Arguments: the library folder and the
# program folder.
set -euo pipefail
lib="$1"
bin="$2"
. "$(dirname "$0")/demo_server.sh"

demo_server zrvunload unload "$work/zrvunload.db"
LD_LIBRARY_PATH="$lib" "$bin/zrv_unload_demo" "$connection" "$work/reload.sql" "$work/data"
