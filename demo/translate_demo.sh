#!/usr/bin/env bash
# The log translation step of the demo: the stand-in server is started with
# fenro9 on a free loopback port with a database of its own (its log's clock
# fixed, so the script's times are too), and a C program on the tools
# library (zrv_translate_demo) does a little work on two connections and
# translates the database's log through the server with DBTranslateLog,
# printing the script. Nothing outside the temporary folder is touched.
# Arguments: the library folder and the program folder.
set -euo pipefail
lib="$1"
bin="$2"
. "$(dirname "$0")/demo_server.sh"

demo_server zrvlog translate "$work/zrvlog.db" -zr-log-clock 1765558320 -zr-log-online
LD_LIBRARY_PATH="$lib" "$bin/zrv_translate_demo" "$connection" "$work/zrvlog.sql"
