/* The sanitizer build's test programs: the data that holds addresses fixed
   at link time (the sanitizers' records of every global and check site, and
   the like) in a segment of its own, which cmake/unscanned_data.py marks
   read-only in the program headers and tests/support/unscanned_data.cpp
   makes writable again at start. */
SECTIONS {
  zrv_unscanned_data : { *(.data.rel.local) }
} INSERT AFTER .rodata;
