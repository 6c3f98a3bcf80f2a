// The setup property list: the data-source properties unixODBC's installer
// tools ask a driver's setup library for (ODBCINSTGetProperties) to draw a
// form for a data source. The driver and its front answer with the same
// list, so odbc_setup_props.cpp stands alone: the system's malloc, unixODBC's
// published record layout, no state and nothing else of either library.
#pragma once
#include <cstddef>

#pragma GCC visibility push(default)
#include <odbcinstext.h>
#pragma GCC visibility pop

// The fifteen records, linked, with their texts, into *head, in blocks of
// `allocate` (which must hand out blocks free() takes: the installer frees
// them). 1; 0 when a block could not be had, and then nothing is stored and
// nothing is left allocated.
int odbc_setup_property_list(ODBCINSTPROPERTY** head, void* (*allocate)(size_t));
