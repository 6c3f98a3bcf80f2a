#!/usr/bin/env bash
# The ODBC fetch step of the demo: the stand-in server is started with
# fenro9 on a free loopback port and the built driver and a data source for
# it are registered in a temporary ODBCSYSINI and ODBCINI; isql creates a
# table and fills it through unixODBC's driver manager; a program linked
# with the driver manager (zrv_odbc_fetch) fetches the rows with bound
# columns in rowsets and prints them, scrolls, and reads a column with
# SQLGetData; a second one (zrv_odbc_setpos) changes a fetched row through
# its bound buffer with SQLSetPos and isql prints the table again; then a
# short pyodbc script reads them again. Nothing outside the temporary
# folder is touched. Arguments: the library folder and the program folder.
set -euo pipefail
lib="$1"
bin="$2"
. "$(dirname "$0")/odbc_demo_server.sh"
odbc_demo_server zrvfetch "odbc fetch"

echo "odbc fetch: isql creates and fills a table of ten rows"
{
    echo "CREATE TABLE planets(id INTEGER PRIMARY KEY, name VARCHAR(20))"
    n=1
    for p in Mercury Venus Earth Mars Jupiter Saturn Uranus Neptune Pluto Ceres; do
        echo "INSERT INTO planets VALUES($n, '$p')"
        n=$((n + 1))
    done
} | isql -b zrvfetch DBA sql | sed '/^$/d; s/^/    /'

echo "odbc fetch: bound columns in rowsets (zrv_odbc_fetch)"
"$bin/zrv_odbc_fetch" zrvfetch DBA sql planets | sed 's/^/    /'

echo "odbc fetch: one fetched row updated with SQLSetPos (zrv_odbc_setpos), then the table again"
"$bin/zrv_odbc_setpos" zrvfetch DBA sql planets Terra | sed 's/^/    /'
echo "SELECT id, name FROM planets ORDER BY id" | isql -b zrvfetch DBA sql | sed '/^$/d; s/^/    /'

echo "odbc fetch: pyodbc reads them again"
/usr/bin/python3 - <<'PY' | sed 's/^/    /'
import pyodbc
c = pyodbc.connect('DSN=zrvfetch;PWD=sql', autocommit=True)
c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8', ctype=pyodbc.SQL_CHAR)
c.setdecoding(pyodbc.SQL_WCHAR, encoding='utf-8', ctype=pyodbc.SQL_CHAR)
c.setencoding(encoding='utf-8', ctype=pyodbc.SQL_CHAR)
k = c.cursor()
k.execute('SELECT id, name FROM planets ORDER BY id')
print('fetchone:', tuple(k.fetchone()))
print('fetchmany(3):', [tuple(r) for r in k.fetchmany(3)])
print('fetchall:', [tuple(r) for r in k.fetchall()])
c.close()
PY
echo "odbc fetch: done"
