/* The sanitizer build's test programs: the data that holds addresses fixed
   at link time (the sanitizers' records of every global and check site, and
   the like) in a segment of its own, which cmake/unscanned_data.py marks
   read-only in the program headers and tests/support/unscanned_data.cpp
   makes writable again at start. A page left free on either side makes it
   a segment of its own with either linker: the GNU linker would otherwise
   share one segment with its neighbours. It also defines the section's
   start and stop symbols only for sections no script names. */
SECTIONS {
  . = ALIGN(CONSTANT(MAXPAGESIZE)) + CONSTANT(MAXPAGESIZE);
  zrv_unscanned_data : {
    PROVIDE(__start_zrv_unscanned_data = .);
    *(.data.rel.local)
    PROVIDE(__stop_zrv_unscanned_data = .);
  }
  . = ALIGN(CONSTANT(MAXPAGESIZE)) + CONSTANT(MAXPAGESIZE);
} INSERT AFTER .rodata;
