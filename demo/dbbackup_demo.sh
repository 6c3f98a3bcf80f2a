#!/usr/bin/env bash
# The backup step of the demo: the stand-in server is started with fenro9 on
# a free loopback port with a database of its own, a C program on the tools
# library (zrv_dbbackup_demo) backs the database up into a folder with
# DBBackup, renaming the log, and truncates the log with DBTruncateLog; the
# copies in the backup folder and the logs beside the database are listed.
# Nothing outside the temporary folder is touched.
# Arguments: the library folder and the program folder.
set -euo pipefail
lib="$1"
bin="$2"
. "$(dirname "$0")/demo_server.sh"
mkdir "$work/db"

demo_server zrvbackup backup "$work/db/zrvbackup.db"
LD_LIBRARY_PATH="$lib" "$bin/zrv_dbbackup_demo" \
  "$connection" \
  "$work/backup"
echo "backup: the copies"
(cd "$work/backup" && ls -l | sed 's/^/backup:   /')
echo "backup: the server's logs"
(cd "$work/db" && ls -1 *.log | sed 's/^/backup:   /')
