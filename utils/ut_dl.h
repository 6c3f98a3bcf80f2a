// Run-time binding of outside libraries; every binding of the system goes
// through these three calls.
#pragma once

void* ut_dl_open(const char* file);  // RTLD_NOW, local; NULL when not loadable
void* ut_dl_sym(void* handle, const char* name);
void ut_dl_close(void* handle);      // NULL ignored
