#!/usr/bin/env bash
# The driver front's demo step: the stand-in server is started with fenro9 on
# a free loopback port; unixODBC's odbcinst registers libcardel9.so as a
# driver and a data source for the server, in a folder of the demo's own
# (ODBCSYSINI); isql runs one query through the front, which loads the
# driver beside it by itself, with ZRV_ODBCTRACE_VERBOSE=LOW; the front's
# trace file is printed. Nothing outside the temporary folder is touched.
#   front_demo.sh LIB_DIR BIN_DIR
set -euo pipefail
lib="$1"
bin="$2"
. "$(dirname "$0")/demo_server.sh"
# The driver finds its shipped messages in the install folder QNDIR names,
# here the build's library folder.
export ODBCSYSINI="$work" ODBCINI="$work/user.odbc.ini" QNDIR="$lib"
unset ZRV_ODBCTRACE_DRIVER

demo_server zrvfront front "$work/zrvfront.db"

: > "$ODBCSYSINI/odbcinst.ini"
: > "$ODBCSYSINI/odbc.ini"
cat > "$work/driver.template" <<TEMPLATE
[ZRV front]
Description = the zrv ODBC driver front
Driver = $lib/libcardel9.so
Setup = $lib/libcardel9.so
TEMPLATE
cat > "$work/dsn.template" <<TEMPLATE
[zrvfront]
Driver = ZRV front
ServerName = zrvfront
CommLinks = tcpip{host=127.0.0.1:$port;DoBroadcast=NONE;LDAP=OFF}
DatabaseName = zrvfront
UID = DBA
TEMPLATE
odbcinst -i -d -f "$work/driver.template" > /dev/null
odbcinst -i -s -l -f "$work/dsn.template" > /dev/null
echo "front: registered with odbcinst: driver [ZRV front] = $lib/libcardel9.so, data source zrvfront"

export ZRV_ODBCTRACE_VERBOSE=LOW ZRV_ODBCTRACE_FILE="$work/odbctrace"
echo "front: isql runs one query through it (behind it: the driver it loads from $lib)"
answer="$(echo "SELECT 'through the front' AS via, 6 * 7 AS answer" | isql -b -m24 zrvfront DBA sql)"
sed 's/^/    /' <<<"$answer"
# isql reports a failed statement and still ends with 0.
if ! grep -q '| 42 ' <<<"$answer"; then
    echo "front: the query's row did not come back" >&2
    exit 1
fi
echo "front: its trace ($ZRV_ODBCTRACE_FILE):"
sed 's/^/    /' "$ZRV_ODBCTRACE_FILE"
