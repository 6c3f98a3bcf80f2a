/* The native half of zrvtest.ClientHold: a program's own use of the client
 * library beside the logon functions, through its public embedded-SQL
 * calls only. */
#include <jni.h>
#include <string.h>

#include "tamso9.h"

static SQLCA held;
static int is_open;

JNIEXPORT jint JNICALL Java_zrvtest_ClientHold_open(JNIEnv* env, jclass type, jstring connection) {
    (void)type;
    if (!is_open) {
        if (!db_init(&held)) return held.code != 0 ? held.code : -1;
        is_open = 1;
    }
    const char* text = (*env)->GetStringUTFChars(env, connection, NULL);
    if (text == NULL) return -1;
    (void)db_string_ping_server(&held, text, 0);
    (*env)->ReleaseStringUTFChars(env, connection, text);
    return held.code;
}

JNIEXPORT void JNICALL Java_zrvtest_ClientHold_close(JNIEnv* env, jclass type) {
    (void)env;
    (void)type;
    if (is_open) (void)db_fini(&held);
    is_open = 0;
}
