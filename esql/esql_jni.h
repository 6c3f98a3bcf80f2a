// The JNI logon functions: six native methods of the Java class
// com.palvex.zrv.logon.ZRVConnect (esql_jni.cpp) that list servers, find
// the local default server, resolve where a logon would go
// (esql_endpoint.h), start and stop engines and stop databases. Each runs
// in a client of its own (db_init and db_fini on a private SQLCA) and
// reaches the Java virtual machine only through the JNI function table it
// is handed. This header holds what they share that needs no JVM: how a
// client error becomes a Java exception (esql_jni_report.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

struct a_cmdseq_status;

// The exception message: 300 bytes and a NUL.
constexpr size_t DB_JNI_MESSAGE_SIZE = 301;
// The status block's message parameters joined for the message, NULs
// included.
constexpr size_t DB_JNI_PARM_BLOCK_MAX = 120;

#define DB_JNI_PACKAGE "com/palvex/zrv/logon/"
constexpr const char* DB_JNI_CHAR_LANG_WARNING = DB_JNI_PACKAGE "CharLangWarning";

// The Java class (JNI name) that reports the code; NULL for 0.
const char* db_jni_exception_class(int32_t code);

// What the status block's code means for Java: nothing (0, empty message),
// an error to throw (1: the message and its class), or a charset or
// language warning to hand back (0 with *warning set: the message, the
// class DB_JNI_CHAR_LANG_WARNING). The message is the code's text from the
// error table with the block's parameters, or message 9378 with the code
// for a code the table lacks; the block's own messages format it, else its
// environment's.
int db_jni_exception(const a_cmdseq_status* status, char* message, size_t size, const char** class_name,
                     int* warning);
