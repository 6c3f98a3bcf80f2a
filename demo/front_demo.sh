#!/usr/bin/env bash
# The driver front's demo step: unixODBC's odbcinst registers libcardel9.so as
# a driver and a data source for it, in a folder of the demo's own
# (ODBCSYSINI); isql runs one query through the front with
# ZRV_ODBCTRACE_VERBOSE=LOW, and the front's trace file is printed.
# Until the driver behind the front runs statements, the front is pointed at
# Debian's SQLite ODBC driver with ZRV_ODBCTRACE_DRIVER.
#   front_demo.sh BUILD_DIR
set -euo pipefail
build="$1"
sqlite_driver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT

export ODBCSYSINI="$dir" ODBCINI="$dir/user.odbc.ini" HOME="$dir"
: > "$ODBCSYSINI/odbcinst.ini"
: > "$ODBCSYSINI/odbc.ini"
cat > "$dir/driver.template" <<TEMPLATE
[ZRV front]
Description = the zrv ODBC driver front
Driver = $build/lib/libcardel9.so
Setup = $build/lib/libcardel9.so
TEMPLATE
cat > "$dir/dsn.template" <<TEMPLATE
[zrvdemo]
Driver = ZRV front
Database = $dir/demo.sqlite
TEMPLATE
odbcinst -i -d -f "$dir/driver.template" > /dev/null
odbcinst -i -s -l -f "$dir/dsn.template" > /dev/null
echo "front: registered with odbcinst: driver [ZRV front] = $build/lib/libcardel9.so, data source zrvdemo"

export ZRV_ODBCTRACE_DRIVER="$sqlite_driver" ZRV_ODBCTRACE_VERBOSE=LOW ZRV_ODBCTRACE_FILE="$dir/odbctrace"
echo "front: isql runs one query through it (behind it: $sqlite_driver)"
echo "SELECT 'through the front' AS via, 6 * 7 AS answer" | isql -b -m24 zrvdemo | sed 's/^/    /'
echo "front: its trace ($ZRV_ODBCTRACE_FILE):"
sed 's/^/    /' "$ZRV_ODBCTRACE_FILE"
