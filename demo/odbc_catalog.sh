#!/usr/bin/env bash
# The ODBC catalog step of the demo: the stand-in server is started with
# fenro9 on a free loopback port (a second user owning a table, a remark on
# a column), the built driver and a data source for it are registered in a
# temporary ODBCSYSINI and ODBCINI, and a pyodbc script makes a few tables
# and a view, then lists the database's tables and the columns of one
# table, the primary key of one table and the foreign keys of another, and
# the data types, as the driver's catalog functions answer. Nothing outside the
# temporary folder is touched. Arguments: the library folder and the
# program folder.
set -euo pipefail
lib="$1"
bin="$2"
. "$(dirname "$0")/odbc_demo_server.sh"
odbc_demo_server zrvcat "odbc catalog" -zr-reply user.DBA=sql -zr-reply catalog.owner.notes=ann \
  -zr-reply "catalog.remarks.fruit.stock=pieces in the store"

echo "odbc catalog: pyodbc lists the tables, the columns and keys of fruit and orders, the data types"
cat > "$work/catalog.py" <<'PY'
import pyodbc
c = pyodbc.connect('DSN=zrvcat;PWD=sql', autocommit=True)
c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8')
c.setdecoding(pyodbc.SQL_WCHAR, encoding='utf-8')
c.setencoding(encoding='utf-8')
cur = c.cursor()
cur.execute('CREATE TABLE fruit(id INT PRIMARY KEY, name VARCHAR(20) NOT NULL, price NUMERIC(8,2), stock INT)')
cur.execute('CREATE VIEW cheap AS SELECT name FROM fruit WHERE price < 1')
cur.execute('CREATE TABLE notes(id INT, text LONG VARCHAR)')
print('tables (TABLE, VIEW):')
for t in cur.tables(tableType='TABLE,VIEW'):
    print('    %-6s %-6s %s' % (t.table_schem, t.table_name, t.table_type))
print('system tables: %d' % len(cur.tables(tableType='SYSTEM TABLE').fetchall()))
print('columns of fruit:')
for col in cur.columns(table='fruit'):
    print('    %-5s %-8s size %-3s nullable %s %s' % (col.column_name, col.type_name, col.column_size,
                                                      col.nullable, col.remarks or ''))
cur.execute('CREATE TABLE orders(id INT PRIMARY KEY, fruit INT REFERENCES fruit(id) ON DELETE CASCADE, qty INT)')
print('primary key of fruit:', ', '.join(k.column_name for k in cur.primaryKeys('fruit')))
print('foreign keys of orders:')
rules = {0: 'cascade', 1: 'no action', 2: 'set null', 3: 'restrict'}
for k in cur.foreignKeys(foreignTable='orders'):
    print('    %s.%s -> %s.%s (on update %s, on delete %s)' % (k.fktable_name, k.fkcolumn_name, k.pktable_name,
                                                            k.pkcolumn_name, rules[k.update_rule],
                                                            rules[k.delete_rule]))
print('data types:')
for t in cur.getTypeInfo():
    print('    %-18s %4d  size %s' % (t.type_name, t.data_type, t.column_size))
c.close()
PY
/usr/bin/python3 "$work/catalog.py" | sed 's/^/    /'
