// The rebuild's table-data copy from the source to the target connection,
// which stands for the reload script's data section (reload_execute.h).
// Until the copy lands here, a rebuild's tables come out empty: this one
// copies nothing and answers success.
#include "vostras/unload/reload_execute.h"

int CopyTableData(UnloadContext* context) {
    (void)context;
    return 1;
}
