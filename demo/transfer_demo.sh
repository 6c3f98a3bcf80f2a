#!/usr/bin/env bash
# The log-transfer step of the demo: the stand-in server is started with
# fenro9 on a free loopback port with a database whose table "items" its
# log marks replicated, and a C program (zrv_transfer_demo) changes the
# table as a client, then follows the database's log as a log-transfer
# agent with the four exports, printing the commands of the one committed
# transaction; the server's item log shows the truncation controls it
# sent. Nothing outside the temporary folder is touched.
# Arguments: the library folder and the program folder.
set -euo pipefail
lib="$1"
bin="$2"
. "$(dirname "$0")/demo_server.sh"

demo_server zrvlog transfer "$work/zrvlog.db" -zr-log-online -zr-log-replicate items -zr-item-log "$work/items.log"
LD_LIBRARY_PATH="$lib" "$bin/zrv_transfer_demo" "$connection"
sed -n 's/.*\(log control op=.*\)/transfer: the server: \1/p' "$work/items.log"
