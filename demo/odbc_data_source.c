/* The ODBC data-source step of the demo: an installer client adds a data
 * source for the stand-in server through SQLConfigDataSource, which loads
 * the driver registered as "ZRV" as its setup library and calls its
 * ConfigDSN, and then asks the installer for the property list the driver
 * offers a setup form (ODBCINSTGetProperties). odbc_data_source.sh
 * registers the driver and shows the result. */
#include <stdio.h>

#include <odbcinst.h>
#include <odbcinstext.h>

static void print_installer_errors(void) {
    for (WORD i = 1; i <= 8; ++i) {
        DWORD code = 0;
        char text[512] = "";
        WORD length = 0;
        if (SQLInstallerError(i, &code, text, sizeof text, &length) != SQL_SUCCESS) break;
        printf("odbc: installer error %lu: %s\n", (unsigned long)code, text);
    }
}

int main(int argc, char** argv) {
    const char* server = argc > 1 ? argv[1] : "zrv_demo";
    char attributes[512];
    int n = snprintf(attributes, sizeof attributes,
                     "DSN=zrv_demo%cServerName=%s%cCommLinks=tcpip{host=127.0.0.1}%cDescription=The stand-in server%c",
                     0, server, 0, 0, 0);
    if (n < 0 || (size_t)n + 1 >= sizeof attributes) return 2;
    attributes[n] = '\0';
    if (!SQLConfigDataSource(NULL, ODBC_ADD_DSN, "ZRV", attributes)) {
        printf("odbc: SQLConfigDataSource failed\n");
        print_installer_errors();
        return 1;
    }
    printf("odbc: data source zrv_demo added through the driver's ConfigDSN\n");

    HODBCINSTPROPERTY first = NULL;
    if (ODBCINSTConstructProperties((char*)"ZRV", &first) != ODBCINST_SUCCESS) {
        printf("odbc: no property list\n");
        return 1;
    }
    int count = 0;
    printf("odbc: the driver's setup properties:");
    for (HODBCINSTPROPERTY p = first; p != NULL; p = p->pNext, ++count)
        if (count >= 3) printf(" %s%s%s", p->szName, p->szValue[0] != '\0' ? "=" : "", p->szValue);
    printf("\n");
    ODBCINSTDestructProperties(&first);
    return 0;
}
