// The client library's low-memory hook.
#pragma once

int db_reclaim_memory();
