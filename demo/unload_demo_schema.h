/* The unload demo's database: two tables with keys, checks, defaults, a
 * comment, an index, a foreign key and rows; users with passwords, a group
 * with members and grants on the tables; and the code objects over them: a
 * view of another owner with a grant, a procedure with an execute grant, a
 * function of another owner and a trigger. The demo program makes it, and
 * the unload's end-point test makes the same database. The definitions are
 * written as a reload script writes them back (each name owner-qualified,
 * the first words capitalised), so that both compare as text. */
#ifndef ZRV_UNLOAD_DEMO_SCHEMA_H
#define ZRV_UNLOAD_DEMO_SCHEMA_H

static const char* const kUnloadDemoSchema[] = {
    "CREATE TABLE demo_parts (id INT NOT NULL, name VARCHAR(40) NOT NULL, price NUMERIC(10,2) DEFAULT 0 "
    "CHECK (price >= 0), PRIMARY KEY (id))",
    "CREATE TABLE \"order lines\" (\"order\" INT NOT NULL, line SMALLINT NOT NULL, part INT, "
    "amount INT DEFAULT 1, CONSTRAINT \"some parts\" CHECK (amount > 0), PRIMARY KEY (\"order\", line))",
    "COMMENT ON TABLE demo_parts IS 'the parts we sell'",
    "CREATE INDEX \"by name\" ON demo_parts (name DESC)",
    "ALTER TABLE \"order lines\" ADD FOREIGN KEY \"to parts\" (part) REFERENCES demo_parts (id)",
    "INSERT INTO demo_parts VALUES (1, 'bolt', 0.25), (2, 'it''s a nut', 0.10), (3, 'washer', NULL)",
    "INSERT INTO \"order lines\" VALUES (100, 1, 1, 20), (100, 2, 2, 20), (101, 1, 3, 5)",
    "GRANT CONNECT TO clerk IDENTIFIED BY 'counter'",
    "GRANT CONNECT TO buyer IDENTIFIED BY 'it''s mine'",
    "GRANT CONNECT TO sales",
    "GRANT GROUP TO sales",
    "GRANT MEMBERSHIP IN GROUP sales TO clerk, buyer",
    "GRANT RESOURCE TO buyer",
    "COMMENT ON USER clerk IS 'the front desk'",
    "GRANT SELECT ON demo_parts TO sales",
    "GRANT SELECT, INSERT ON \"order lines\" TO clerk WITH GRANT OPTION",
    "GRANT UPDATE(price) ON demo_parts TO buyer",
    "Create View buyer.\"cheap parts\" AS SELECT id, name, price FROM \"DBA\".demo_parts WHERE price < 0.20",
    "COMMENT ON VIEW buyer.\"cheap parts\" IS 'under twenty cents'",
    "GRANT SELECT ON buyer.\"cheap parts\" TO clerk",
    "Create Procedure \"DBA\".\"lines of\"(IN o INT) BEGIN SELECT line, part, amount FROM \"order lines\" "
    "WHERE \"order\" = o END",
    "GRANT EXECUTE ON \"DBA\".\"lines of\" TO sales",
    "Create Function buyer.\"line total\"(IN q INT, IN p NUMERIC(10,2)) RETURNS NUMERIC(12,2) BEGIN "
    "RETURN q * p END",
    "CREATE TRIGGER \"new line\" AFTER INSERT ON \"order lines\" FOR EACH ROW BEGIN SELECT 1; END",
    0};

#endif
