#!/usr/bin/env bash
# The ODBC connect step of the demo: the stand-in server is started with
# fenro9 on a free loopback port, the built driver and a data source for the
# server (ServerName, CommLinks with its port, DatabaseName, UID) are
# registered in a temporary ODBCSYSINI and ODBCINI, and isql connects
# through unixODBC's driver manager by data source (SQLConnect) and by
# connection string (SQLDriverConnect), is refused a wrong password with the
# driver's diagnostic, and disconnects; then a program linked with the
# driver manager connects and prints SQL_DBMS_NAME, SQL_DBMS_VER,
# SQL_DRIVER_VER and SQL_SERVER_NAME from SQLGetInfo and the SQLNativeSql
# translation of a statement holding a scalar function, an outer join and a
# date literal. Nothing outside the
# temporary folder is touched. Arguments: the library folder and the program
# folder.
set -euo pipefail
lib="$1"
bin="$2"
. "$(dirname "$0")/odbc_demo_server.sh"
odbc_demo_server zrvodbc "odbc connect"
echo "odbc connect: driver ZRV and data source zrvodbc registered in $work"

echo "odbc connect: isql -v zrvodbc DBA sql (SQLConnect)"
isql -v zrvodbc DBA sql </dev/null | sed '/^$/d; s/^/    /'
echo "odbc connect: isql -v -k \"DSN=zrvodbc;PWD=sql\" (SQLDriverConnect)"
isql -v -k "DSN=zrvodbc;PWD=sql" </dev/null | sed '/^$/d; s/^/    /'
echo "odbc connect: isql -v zrvodbc DBA wrong (refused)"
if isql -v zrvodbc DBA wrong </dev/null >"$work/refused" 2>&1; then
    echo "odbc connect: a wrong password was accepted"
    exit 1
fi
sed '/^$/d; s/^/    /' "$work/refused"
grep -q 28000 "$work/refused"
echo "odbc connect: what SQLGetInfo tells, and SQLNativeSql of a statement with escapes (zrv_odbc_info)"
"$bin/zrv_odbc_info" zrvodbc DBA sql \
  "SELECT {fn UCASE(t.name)}, {fn CURDATE()} FROM {oj t LEFT OUTER JOIN u ON t.id = u.id} WHERE t.born > {d '2001-02-03'}" \
  | sed 's/^/    /'
echo "odbc connect: done"
