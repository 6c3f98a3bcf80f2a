// The six JNI exports of the logon functions (esql_jni.h). Each opens a
// client of its own on a private SQLCA (db_init; a client that cannot start
// gives 0 before the JVM is touched), does its work through the request
// layer and the endpoint resolution, and closes the client again
// (db_fini). Strings cross in the platform's default charset: getBytes on
// the way in, the "([BII)V" constructor on the way out. Every local
// reference made in a loop is deleted there, so no number of servers
// exhausts the JVM's local frame.
#include <jni.h>

#include <cstring>
#include <initializer_list>

#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_connect.h"
#include "cmdseq/cs_connparms.h"
#include "cmdseq/cs_debug_log.h"
#include "cmdseq/cs_engine.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_status.h"
#include "esql/esql.h"
#include "esql/esql_endpoint.h"
#include "esql/esql_jni.h"
#include "esql/esql_streams.h"
#include "utils/ut_alloc.h"
#include "utils/ut_connstr.h"
#include "utils/ut_keywords.h"
#include "utils/ut_serverlist.h"
#include "utils/ut_str.h"
#include "zrv_export.h"

namespace {

constexpr size_t kNameSize = 256;

// db_init and db_fini on a private SQLCA around one export, with a status
// block of the export's own.
class PrivateClient {
public:
    PrivateClient() {
        memset(&ca_, 0, sizeof ca_);
        ca_.code = 0;
        // A failed start registers no context, so there is nothing to end.
        started_ = db_init_sqlca(&ca_) != 0 && ca_.code == 0 && db_client_env() != nullptr;
        if (started_) i_cs_StatusInit(db_client_env(), &status_, &ca_);
    }
    ~PrivateClient() {
        if (!started_) return;
        i_cs_StatusReset(&status_, nullptr);
        i_cs_StatusFreeParms(&status_);
        (void)db_fini_sqlca(&ca_);
    }
    PrivateClient(const PrivateClient&) = delete;
    PrivateClient& operator=(const PrivateClient&) = delete;
    bool started() const { return started_; }
    a_cmdseq_env* env() const { return db_client_env(); }
    a_cmdseq_status* status() { return &status_; }

private:
    SQLCA ca_;
    a_cmdseq_status status_{};
    bool started_ = false;
};

// A native text copied from Java; it may hold a password, so it is wiped
// before it is freed.
struct NativeText {
    char* text = nullptr;
    NativeText() = default;
    ~NativeText() { i_cs_FreeConnString(text); }
    NativeText(const NativeText&) = delete;
    NativeText& operator=(const NativeText&) = delete;
};

// The JVM side of one export: java/lang/String and its methods, looked up
// first, and the conversions and out arrays built on them.
class Jni {
public:
    explicit Jni(JNIEnv* env) : env_(env) {
        string_ = env_->FindClass("java/lang/String");
        if (string_ == nullptr) return;
        init_empty_ = env_->GetMethodID(string_, "<init>", "()V");
        init_string_ = env_->GetMethodID(string_, "<init>", "(Ljava/lang/String;)V");
        init_bytes_ = env_->GetMethodID(string_, "<init>", "([BII)V");
        get_bytes_ = env_->GetMethodID(string_, "getBytes", "()[B");
    }
    bool ready() const {
        return string_ != nullptr && init_empty_ != nullptr && init_string_ != nullptr && init_bytes_ != nullptr &&
               get_bytes_ != nullptr;
    }
    JNIEnv* env() const { return env_; }

    // Java to native: NULL for a null string; false when the copy could not
    // be made (memory, or an exception in getBytes).
    bool native(jstring value, NativeText* out) {
        if (value == nullptr) return true;
        auto bytes = static_cast<jbyteArray>(env_->CallObjectMethodA(value, get_bytes_, nullptr));
        if (bytes == nullptr || env_->ExceptionCheck()) return false;
        const jsize n = env_->GetArrayLength(bytes);
        jbyte* elements = env_->GetByteArrayElements(bytes, nullptr);
        char* text = elements != nullptr ? static_cast<char*>(ut_try_alloc(static_cast<size_t>(n) + 1)) : nullptr;
        if (text != nullptr) {
            memcpy(text, elements, static_cast<size_t>(n));
            text[n] = '\0';
        }
        if (elements != nullptr) env_->ReleaseByteArrayElements(bytes, elements, JNI_ABORT);
        env_->DeleteLocalRef(bytes);
        out->text = text;
        return text != nullptr;
    }

    // Native to Java: a new empty String for NULL; NULL when the JVM could
    // not make one (its exception is pending).
    jstring java(const char* text) {
        if (text == nullptr) return static_cast<jstring>(env_->NewObjectA(string_, init_empty_, nullptr));
        const auto n = static_cast<jsize>(strlen(text));
        jbyteArray bytes = env_->NewByteArray(n);
        if (bytes == nullptr) return nullptr;
        env_->SetByteArrayRegion(bytes, 0, n, reinterpret_cast<const jbyte*>(text));
        jvalue args[3];
        args[0].l = bytes;
        args[1].i = 0;
        args[2].i = n;
        auto made = static_cast<jstring>(env_->NewObjectA(string_, init_bytes_, args));
        env_->DeleteLocalRef(bytes);
        return made;
    }

    // Element 0 of an out array; an array without one is left alone.
    void put(jobjectArray out, const char* text) {
        if (!has_first(out)) return;
        jstring value = java(text);
        if (value == nullptr) return;
        env_->SetObjectArrayElement(out, 0, value);
        env_->DeleteLocalRef(value);
    }
    void put(jintArray out, jint value) {
        if (!has_first(out)) return;
        jint* elements = env_->GetIntArrayElements(out, nullptr);
        if (elements == nullptr) return;
        elements[0] = value;
        env_->ReleaseIntArrayElements(out, elements, 0);
    }
    void put(jbooleanArray out, jboolean value) {
        if (!has_first(out)) return;
        jboolean* elements = env_->GetBooleanArrayElements(out, nullptr);
        if (elements == nullptr) return;
        elements[0] = value;
        env_->ReleaseBooleanArrayElements(out, elements, 0);
    }

    // The status block's outcome for Java: an error is thrown (true); a
    // charset or language warning is made into an object for *warning.
    bool report(const a_cmdseq_status* status, jobject* warning) {
        char message[DB_JNI_MESSAGE_SIZE];
        const char* class_name = nullptr;
        int is_warning = 0;
        const int error = db_jni_exception(status, message, sizeof message, &class_name, &is_warning);
        if (!error && !is_warning) return false;
        jclass type = env_->FindClass(class_name);
        if (type == nullptr) return error != 0;
        jstring text = java(message);
        if (text != nullptr && error) {
            // ThrowNew takes modified UTF-8: the text as Java reads it.
            const char* utf = env_->GetStringUTFChars(text, nullptr);
            if (utf != nullptr) {
                env_->ThrowNew(type, utf);
                env_->ReleaseStringUTFChars(text, utf);
            }
        } else if (text != nullptr && warning != nullptr) {
            jmethodID init = env_->GetMethodID(type, "<init>", "(Ljava/lang/String;)V");
            jvalue args[1];
            args[0].l = text;
            if (init != nullptr) *warning = env_->NewObjectA(type, init, args);
        }
        if (text != nullptr) env_->DeleteLocalRef(text);
        env_->DeleteLocalRef(type);
        return error != 0;
    }

private:
    bool has_first(jarray out) { return out != nullptr && env_->GetArrayLength(out) >= 1; }

    JNIEnv* env_;
    jclass string_ = nullptr;
    jmethodID init_empty_ = nullptr;
    jmethodID init_string_ = nullptr;
    jmethodID init_bytes_ = nullptr;
    jmethodID get_bytes_ = nullptr;
};

// A parsed parameter set freed on every path.
struct Parms {
    a_cs_parms parms{};
    bool owned = false;
    ~Parms() {
        if (owned) i_cs_FreeParms(&parms);
    }
    bool parse(const char* text) {
        const int r = i_cs_ParseConnParms(text, &parms);
        owned = r != CS_PARSE_NO_MEMORY;
        return r == CS_PARSE_OK;
    }
};

struct Attrib {
    a_cmdseq_conn_attrib* attrib = nullptr;
    ~Attrib() { i_cs_ReleaseConnAttrib(attrib); }
};

struct ServerList {
    a_cs_server_list list{};
    bool made = false;
    ~ServerList() {
        if (made) i_cs_ServerListFree(&list);
    }
};

jint find_servers(JNIEnv* jenv, jobject names, jobject addresses, jobject ports) {
    PrivateClient client;
    if (!client.started()) return 0;
    Jni jni(jenv);
    if (!jni.ready()) return 0;
    jclass integer = jenv->FindClass("java/lang/Integer");
    jclass vector = jenv->FindClass("java/util/Vector");
    if (integer == nullptr || vector == nullptr) return 0;
    jmethodID add = jenv->GetMethodID(vector, "addElement", "(Ljava/lang/Object;)V");
    jmethodID make_integer = jenv->GetMethodID(integer, "<init>", "(I)V");
    jmethodID remove_all = jenv->GetMethodID(vector, "removeAllElements", "()V");
    if (add == nullptr || make_integer == nullptr || remove_all == nullptr) return 0;
    if (names == nullptr || addresses == nullptr || ports == nullptr) return 0;

    a_cmdseq_env* env = client.env();
    Parms p;
    if (!p.parse("CommLinks=TCPIP")) return 0;
    Attrib a{i_cs_NewConnAttrib(&p.parms, env, client.status())};
    if (a.attrib == nullptr || i_cs_EnvStartStreams(env, &p.parms) != CS_ENV_OK) return 0;
    const char* links = cs_given(&p.parms, CS_CONN_COMM_LINKS);
    if (links != nullptr) (void)db_start_links(env, links, a.attrib);
    ServerList servers;
    servers.made = i_cs_ServerListInit(&servers.list) != 0;
    if (!servers.made) return 0;
    (void)i_cs_LocateServers(env, &servers.list, 0);

    for (jobject v : {names, addresses, ports}) {
        jenv->CallVoidMethodA(v, remove_all, nullptr);
        if (jenv->ExceptionCheck()) return 0;
    }
    for (a_cs_server_entry* s = i_cs_ServerListFirst(&servers.list); s != nullptr;
         s = i_cs_ServerListNext(&servers.list)) {
        jvalue number[1];
        number[0].i = s->port;
        jobject port = jenv->NewObjectA(integer, make_integer, number);
        jstring name = jni.java(s->name);
        jstring address = jni.java(s->address_text);
        const jobject items[3][2] = {{ports, port}, {names, name}, {addresses, address}};
        bool ok = port != nullptr && name != nullptr && address != nullptr;
        for (int i = 0; i < 3 && ok; ++i) {
            jvalue item[1];
            item[0].l = items[i][1];
            jenv->CallVoidMethodA(items[i][0], add, item);
            ok = !jenv->ExceptionCheck();
        }
        for (jobject made : {port, static_cast<jobject>(name), static_cast<jobject>(address)})
            if (made != nullptr) jenv->DeleteLocalRef(made);
        if (!ok) return 0;
    }
    return 1;
}

jint find_default_engine(JNIEnv* jenv, jobjectArray name_out, jobjectArray host_out, jintArray port_out) {
    PrivateClient client;
    if (!client.started()) return 0;
    Jni jni(jenv);
    if (!jni.ready()) return 0;
    a_cmdseq_env* env = client.env();
    a_cmdseq_status* status = client.status();
    Attrib a{i_cs_NewEmptyConnAttrib()};
    if (a.attrib == nullptr) return 0;

    char name[kNameSize] = "";
    {
        a_db_found local;
        if (!db_jni_find_server(status, env, a.attrib, nullptr, nullptr, &local)) return 0;
        const char* answered = db_peer_server_name(local.conn);
        if (answered == nullptr || strlen(answered) >= sizeof name) return 0;
        strcpy(name, answered);
    }
    // "ENG=" and the name, quoted as the parser reads it back.
    char text[sizeof "ENG=" + 2 * kNameSize + 2];
    char* end = i_cs_PutItem(text, &i_cs_ConnKeywords[CS_CONN_SERVER_NAME], name);
    *end = '\0';
    Parms p;
    if (!p.parse(text) || i_cs_EnvStartStreams(env, &p.parms) != CS_ENV_OK) return 0;
    i_cs_ApplySessionParms(env, &p.parms);

    a_db_found over_tcpip;
    if (!db_jni_find_server(status, env, a.attrib, name, "TCPIP(LocalOnly=yes;timeout=2)", &over_tcpip)) return 0;
    char host[DB_JNI_HOST_SIZE];
    int32_t port = 0;
    if (!db_jni_take_peer(&over_tcpip, host, sizeof host, &port)) return 0;
    jni.put(port_out, port);
    jni.put(host_out, host);
    jni.put(name_out, name);
    return 1;
}

jint shutdown_engine(JNIEnv* jenv, jstring connection) {
    PrivateClient client;
    if (!client.started()) return 0;
    Jni jni(jenv);
    NativeText text;
    if (!jni.ready() || !jni.native(connection, &text)) return 0;
    a_cs_stop_engine_req request;
    request.env = client.env();
    request.connection_string = text.text != nullptr ? text.text : "";
    const int r = i_cs_StopEngine(client.status(), &request);
    return r == CS_REQ_OK || r == CS_REQ_LOST ? 1 : 0;
}

jint start_engine(JNIEnv* jenv, jstring server_name, jstring start_line, jbooleanArray started_out) {
    PrivateClient client;
    if (!client.started()) return 0;
    Jni jni(jenv);
    if (!jni.ready()) return 0;
    a_cmdseq_env* env = client.env();
    a_cmdseq_status* status = client.status();
    NativeText name;
    NativeText line;
    a_cs_parms parms{};
    Attrib a;
    if (!jni.native(server_name, &name) || !jni.native(start_line, &line)) {
        // An exception of the JVM's own goes to the caller as it is.
        if (jenv->ExceptionCheck()) return 0;
    }
    bool made = (server_name == nullptr || name.text != nullptr) && (start_line == nullptr || line.text != nullptr) &&
                i_cs_AllocParms(&parms, CS_CONN_ROWS) != 0;
    struct FreeParms {
        a_cs_parms* p;
        ~FreeParms() { i_cs_FreeParms(p); }
    } free_parms{&parms};
    if (made && name.text != nullptr) made = (parms.values[CS_CONN_SERVER_NAME] = ut_strdup(name.text)) != nullptr;
    if (made && line.text != nullptr && line.text[0] != '\0')
        made = (parms.values[CS_CONN_START_LINE] = ut_strdup(line.text)) != nullptr;
    if (made) made = (a.attrib = i_cs_NewConnAttrib(&parms, env, status)) != nullptr;
    if (made) made = i_cs_EnvStartStreams(env, &parms) == CS_ENV_OK;
    if (!made) {
        (void)i_cs_SetStatusCode(status, CS_ERR_OUT_OF_MEMORY);
        (void)jni.report(status, nullptr);
        return 0;
    }
    i_cs_ApplySessionParms(env, &parms);
    db_jni_log(a.attrib, env, DB_MSG_JNI_STARTING);
    char started_name[kNameSize] = "";
    int32_t found = 0;
    int32_t pid = 0;
    const int r =
        i_cs_AutoStartEngine(&parms, env, status, &found, started_name, sizeof started_name, nullptr, 1, 0, &pid);
    if (status->code < 0) {
        (void)jni.report(status, nullptr);
        return 0;
    }
    const jint result = r == CS_REQ_OK ? 1 : 0;
    if (result) db_jni_log(a.attrib, env, DB_MSG_JNI_STARTED);
    jni.put(started_out, result != 0 ? JNI_TRUE : JNI_FALSE);
    return result;
}

// 1 only when the connect and the stop both succeeded; whatever connection
// is left is ended and released on every path.
jint stop_database(JNIEnv* jenv, jstring connection) {
    PrivateClient client;
    if (!client.started()) return 0;
    Jni jni(jenv);
    NativeText text;
    if (!jni.ready() || !jni.native(connection, &text)) return 0;
    a_cmdseq_status* status = client.status();
    a_cmdseq_connect_req request;
    request.connection_string = text.text != nullptr ? text.text : "";
    request.env = client.env();
    a_cmdseq_conn* conn = nullptr;
    int retry = 0;
    const int connected = i_cs_Connect(&conn, status, &request, &retry, 0);
    if ((connected != CS_REQ_OK && connected != CS_REQ_WARNING) || conn == nullptr) return 0;
    a_db_found held;
    held.hold(conn, status);
    a_cs_database_req stop;
    stop.env = client.env();
    stop.connection_string = request.connection_string;
    a_cmdseq_conn* current = conn;
    const int stopped = i_cs_StopDatabase(&current, status, &stop);
    return (stopped == CS_REQ_OK || stopped == CS_REQ_WARNING) && status->code >= 0 ? 1 : 0;
}

jobject parse_start(JNIEnv* jenv, jstring parameters, jstring host, jint port, jobjectArray connection_out,
                    jobjectArray host_out, jintArray port_out, jbooleanArray started_out) {
    PrivateClient client;
    if (!client.started()) return nullptr;
    Jni jni(jenv);
    if (!jni.ready()) return nullptr;
    a_cmdseq_status* status = client.status();
    a_db_endpoint endpoint;
    int resolved = 0;
    {
        NativeText text;
        NativeText host_text;
        if (!jni.native(parameters, &text) || !jni.native(host, &host_text)) {
            // An exception of the JVM's own goes to the caller as it is.
            if (jenv->ExceptionCheck()) return nullptr;
            (void)i_cs_SetStatusCode(status, CS_ERR_OUT_OF_MEMORY);
        } else {
            endpoint.parameters = text.text;
            endpoint.host = host_text.text;
            endpoint.port = port;
            resolved = db_jni_resolve_endpoint(status, client.env(), &endpoint);
        }
    }
    if (resolved) {
        jni.put(port_out, endpoint.port_out);
        jni.put(host_out, endpoint.host_out);
        jni.put(connection_out, endpoint.connection);
    }
    jni.put(started_out, endpoint.started ? JNI_TRUE : JNI_FALSE);
    // The connection string holds the password.
    memset(endpoint.connection, 0, sizeof endpoint.connection);
    jobject warning = nullptr;
    if (jni.report(status, &warning)) return nullptr;
    return warning;
}

}  // namespace

// The exports, under the names the JVM binds the native methods by.

ZRV_EXPORT jobject JNICALL Java_com_palvex_zrv_logon_ZRVConnect_parseStart(
    JNIEnv* env, jobject, jstring parameters, jstring host, jint port, jobjectArray connection_out,
    jobjectArray host_out, jintArray port_out, jbooleanArray started_out) {
    return parse_start(env, parameters, host, port, connection_out, host_out, port_out, started_out);
}

ZRV_EXPORT jint JNICALL Java_com_palvex_zrv_logon_ZRVConnect_findServers(JNIEnv* env, jobject, jobject names,
                                                                        jobject addresses, jobject ports) {
    return find_servers(env, names, addresses, ports);
}

ZRV_EXPORT jint JNICALL Java_com_palvex_zrv_logon_ZRVConnect_findDefaultEngine(JNIEnv* env, jobject,
                                                                              jobjectArray name_out,
                                                                              jobjectArray host_out,
                                                                              jintArray port_out) {
    return find_default_engine(env, name_out, host_out, port_out);
}

ZRV_EXPORT jint JNICALL Java_com_palvex_zrv_logon_ZRVConnect_shutdownEngine(JNIEnv* env, jobject,
                                                                           jstring connection) {
    return shutdown_engine(env, connection);
}

ZRV_EXPORT jint JNICALL Java_com_palvex_zrv_logon_ZRVConnect_startEngine(JNIEnv* env, jobject, jstring server_name,
                                                                        jstring start_line,
                                                                        jbooleanArray started_out) {
    return start_engine(env, server_name, start_line, started_out);
}

ZRV_EXPORT jint JNICALL Java_com_palvex_zrv_logon_ZRVConnect_stopDatabase(JNIEnv* env, jobject,
                                                                         jstring connection) {
    return stop_database(env, connection);
}
