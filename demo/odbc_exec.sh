#!/usr/bin/env bash
# The ODBC execution step of the demo: the stand-in server is started with
# fenro9 on a free loopback port, the built driver and a data source for it
# are registered in a temporary ODBCSYSINI and ODBCINI (and listed), and
# isql runs a short script through unixODBC's driver manager (a table
# created, rows inserted, updated and deleted, each statement's row count
# printed, the rows shown); then a pyodbc script inserts rows with
# parameters (one at a time, as an array, and a long text sent at execution
# in pieces), prints their row counts and reads them back with a parameter,
# and a second connection sees a first one's rows only once they are
# committed; last, what the server's database file holds is printed.
# Nothing outside the temporary folder is touched. Arguments: the library
# folder and the program folder.
set -euo pipefail
lib="$1"
bin="$2"
. "$(dirname "$0")/odbc_demo_server.sh"
odbc_demo_server zrvexec "odbc exec"
echo "odbc exec: driver and data source registered in $work:"
odbcinst -q -d | sed 's/^/    driver /'
odbcinst -q -s | sed 's/^/    data source /'

cat > "$work/script.sql" <<'SQL'
CREATE TABLE fruit(id INT, name VARCHAR(20), stock INT)
INSERT INTO fruit VALUES(1, 'apple', 10)
INSERT INTO fruit VALUES(2, 'pear', 5), (3, 'plum', 0)
UPDATE fruit SET stock = stock + 1 WHERE stock < 10
DELETE FROM fruit WHERE stock = 1
SELECT id, name, stock FROM fruit ORDER BY id
SQL
echo "odbc exec: isql -b zrvexec DBA sql < script.sql"
sed 's/^/    > /' "$work/script.sql"
isql -b zrvexec DBA sql <"$work/script.sql" | sed '/^$/d; s/^/    /'

echo "odbc exec: a pyodbc script inserting rows with parameters"
cat > "$work/insert.py" <<'PY'
import pyodbc
c = pyodbc.connect('DSN=zrvexec;PWD=sql', autocommit=True)
# The driver takes no wide characters: texts go as UTF-8.
c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8')
c.setdecoding(pyodbc.SQL_WCHAR, encoding='utf-8')
c.setencoding(encoding='utf-8')
cur = c.cursor()
cur.execute('INSERT INTO fruit VALUES(?, ?, ?)', 4, 'cherry', 12)
print('one row with parameters: rowcount', cur.rowcount)
cur.fast_executemany = True
cur.executemany('INSERT INTO fruit(id, stock) VALUES(?, ?)', [(i, i * 2) for i in range(10, 20)])
print('ten rows as one parameter array')
cur.fast_executemany = False
cur.execute('CREATE TABLE notes(id INT, text LONG VARCHAR)')
cur.execute('INSERT INTO notes VALUES(?, ?)', 1, 'x' * 300000)
print('a text of 300000 characters put at execution: rowcount', cur.rowcount)
cur.execute('UPDATE fruit SET stock = ? WHERE id >= ?', 0, 10)
print('update: rowcount', cur.rowcount)
cur.execute('SELECT id, name, stock FROM fruit WHERE id < ? ORDER BY id', 10)
print('read back with a parameter:', [tuple(r) for r in cur.fetchall()])

# A second connection, without autocommit: its rows are seen from the
# first only once committed.
w = pyodbc.connect('DSN=zrvexec;PWD=sql', autocommit=False)
w.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8')
w.setdecoding(pyodbc.SQL_WCHAR, encoding='utf-8')
w.setencoding(encoding='utf-8')
def seen():
    return [r[0] for r in cur.execute('SELECT name FROM fruit WHERE id BETWEEN 30 AND 39 ORDER BY id').fetchall()]
w.cursor().executemany('INSERT INTO fruit VALUES(?, ?, ?)', [(30, 'fig', 3), (31, 'kiwi', 8)])
before = seen()
print('second connection inserted fig and kiwi; seen before its commit:', before)
w.commit()
after = seen()
print('seen after its commit:', after)
assert before == [] and after == ['fig', 'kiwi']
w.close()
c.close()
PY
/usr/bin/python3 "$work/insert.py" | sed 's/^/    /'

echo "odbc exec: what the server's database file holds"
/usr/bin/python3 - "$work/zrvexec.db.store" <<'PY' | sed 's/^/    /'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for row in db.execute('SELECT id, name, stock FROM fruit ORDER BY id'):
    print(row)
print('notes:', db.execute('SELECT id, length(text) FROM notes').fetchall())
PY
echo "odbc exec: done"
