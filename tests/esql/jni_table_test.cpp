// The JNI exports called with a JNI function table of our own instead of a
// JVM's, for what a JVM does not let a test reach: a client that cannot
// start (a forked child) gives 0 before any function of the table is
// called; a class or method that is missing gives 0 and writes nothing;
// out arrays without an element are left alone; and stopDatabase with
// every allocation failing in turn is 1 only when the database was
// stopped, and leaves nothing behind.
//
// The fake JVM keeps its objects in one arena for the length of a test;
// references are pointers into it.
#include <gtest/gtest.h>
#include <jni.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "esql/esql.h"
#include "tests/esql/fail_loop.h"
#include "tests/esql/rig/esql_rig.h"

extern "C" {
// Declared by hand and called as plain functions. C linkage carries no parameter types, so a
// declaration that drifts from its definition still links and then passes wrong arguments.
jobject Java_com_palvex_zrv_logon_ZRVConnect_parseStart(JNIEnv*, jobject, jstring, jstring, jint, jobjectArray,
                                                        jobjectArray, jintArray, jbooleanArray);
jint Java_com_palvex_zrv_logon_ZRVConnect_findServers(JNIEnv*, jobject, jobject, jobject, jobject);
jint Java_com_palvex_zrv_logon_ZRVConnect_findDefaultEngine(JNIEnv*, jobject, jobjectArray, jobjectArray, jintArray);
jint Java_com_palvex_zrv_logon_ZRVConnect_shutdownEngine(JNIEnv*, jobject, jstring);
jint Java_com_palvex_zrv_logon_ZRVConnect_startEngine(JNIEnv*, jobject, jstring, jstring, jbooleanArray);
jint Java_com_palvex_zrv_logon_ZRVConnect_stopDatabase(JNIEnv*, jobject, jstring);
}

namespace {

using esqltest::Sandbox;
using esqltest::Server;

// One struct stands for each kind of Java object, and type says which field counts: length() picks
// the vector to measure by it. A class object carries its own name there, which new_object,
// get_method and throw_new read back.
struct Obj {
    std::string type;                // the class's name; for a class, its own name
    bool is_class = false;
    std::string bytes;               // a String's or a byte array's
    std::vector<jint> ints;          // an int array; an Integer's value
    std::vector<jboolean> booleans;  // a boolean array
    std::vector<Obj*> items;         // an object array; a Vector
};

// What a jmethodID points to. The call functions get no other hint of which method is meant, so
// they choose by name or signature.
struct Method {
    std::string type, name, signature;
};

// The table's functions receive only a JNIEnv, so they find their arena and the pending exception
// through current(). That is the instance built last: once a second one exists, an earlier one may
// be inspected but no longer called into.
class FakeJvm {
public:
    // Entries not assigned here stay null from the initialiser of table_, so code that starts
    // using another JNI function crashes until it is added. The calls that take arguments are the
    // A forms, whose jvalue array can be read by index.
    FakeJvm() {
        current() = this;
        table_.FindClass = find_class;
        table_.GetMethodID = get_method;
        table_.NewObjectA = new_object;
        table_.CallObjectMethodA = call_object;
        table_.CallVoidMethodA = call_void;
        table_.NewByteArray = new_bytes;
        table_.SetByteArrayRegion = set_bytes;
        table_.GetByteArrayElements = get_bytes;
        // Nothing to copy back: get_bytes hands out the object's own storage, so a write through
        // the pointer is already in the array. The int, boolean and string pairs work the same
        // way.
        table_.ReleaseByteArrayElements = [](JNIEnv*, jbyteArray, jbyte*, jint) {};
        table_.GetArrayLength = length;
        table_.GetStringUTFChars = [](JNIEnv*, jstring s, jboolean*) { return obj(s)->bytes.c_str(); };
        table_.ReleaseStringUTFChars = [](JNIEnv*, jstring, const char*) {};
        table_.ThrowNew = throw_new;
        // at() turns an index outside the array into an exception instead of a stray write; a
        // negative index becomes a huge size_t and is caught too.
        table_.SetObjectArrayElement = [](JNIEnv*, jobjectArray a, jsize i, jobject v) {
            obj(a)->items.at(static_cast<size_t>(i)) = obj(v);
        };
        // For an array of length 0 data() may be null and has no element behind it, so the caller
        // must check the length before writing.
        table_.GetIntArrayElements = [](JNIEnv*, jintArray a, jboolean*) { return obj(a)->ints.data(); };
        table_.ReleaseIntArrayElements = [](JNIEnv*, jintArray, jint*, jint) {};
        table_.GetBooleanArrayElements = [](JNIEnv*, jbooleanArray a, jboolean*) {
            return obj(a)->booleans.data();
        };
        table_.ReleaseBooleanArrayElements = [](JNIEnv*, jbooleanArray, jboolean*, jint) {};
        // An exception is pending as long as thrown_type is not empty. No function of the table
        // clears it, so each case that expects a fresh state needs a FakeJvm of its own.
        table_.ExceptionCheck = [](JNIEnv*) -> jboolean { return current()->thrown_type.empty() ? JNI_FALSE : JNI_TRUE; };
        table_.DeleteLocalRef = [](JNIEnv*, jobject) {};
        env_.functions = &table_;
    }
    ~FakeJvm() { current() = nullptr; }
    // A copy would keep env_.functions pointing into the table of the original, and current()
    // would still name the original.
    FakeJvm(const FakeJvm&) = delete;
    FakeJvm& operator=(const FakeJvm&) = delete;

    JNIEnv* env() { return &env_; }
    jstring string(const std::string& text) {
        Obj* s = make("java/lang/String");
        s->bytes = text;
        return reinterpret_cast<jstring>(s);
    }
    jobjectArray strings(size_t n) {
        Obj* a = make("[Ljava/lang/String;");
        a->items.assign(n, nullptr);
        return reinterpret_cast<jobjectArray>(a);
    }
    // Elements start at -2, so one that was not written can be told from one set to 0.
    jintArray ints(size_t n) {
        Obj* a = make("[I");
        a->ints.assign(n, -2);
        return reinterpret_cast<jintArray>(a);
    }
    jbooleanArray booleans(size_t n) {
        Obj* a = make("[Z");
        a->booleans.assign(n, JNI_FALSE);
        return reinterpret_cast<jbooleanArray>(a);
    }
    // Starts with one "unset" element, so that clearing the vector shows as well as adding to it:
    // untouched means size 1 with that text.
    jobject vector() {
        Obj* v = make("java/util/Vector");
        v->items.push_back(obj(string("unset")));
        return reinterpret_cast<jobject>(v);
    }
    // Valid only for references made by make(), since it just reinterprets the pointer. A null
    // reference gives a null Obj.
    static Obj* obj(const void* ref) { return const_cast<Obj*>(static_cast<const Obj*>(ref)); }

    std::set<std::string> missing;  // "class" or "class.method"
    std::string thrown_type, thrown_text;
    std::vector<std::string> classes_asked;

private:
    static FakeJvm*& current() {
        static FakeJvm* jvm = nullptr;
        return jvm;
    }
    Obj* make(const std::string& type) {
        objects_.emplace_back();
        objects_.back().type = type;
        return &objects_.back();
    }
    // Each lookup appends a new entry, so two lookups of one method give different ids; compare
    // names, not ids.
    const Method* method(const std::string& type, const char* name, const char* signature) {
        methods_.push_back({type, name, signature});
        return &methods_.back();
    }

    // A missing name leaves an exception pending and returns null, as a JVM does. The result is a
    // new object on each call, so class references are not comparable either.
    static jclass find_class(JNIEnv*, const char* name) {
        FakeJvm* jvm = current();
        jvm->classes_asked.push_back(name);
        if (jvm->missing.count(name) != 0) {
            jvm->thrown_type = "java/lang/NoClassDefFoundError";
            return nullptr;
        }
        Obj* c = jvm->make(name);
        c->is_class = true;
        return reinterpret_cast<jclass>(c);
    }
    static jmethodID get_method(JNIEnv*, jclass type, const char* name, const char* signature) {
        FakeJvm* jvm = current();
        const std::string owner = obj(type)->type;
        // The key is class, dot, name and signature run together, such as
        // "java/lang/Integer.<init>(I)V", so one overload can be missing while the others are
        // found.
        if (jvm->missing.count(owner + "." + name + signature) != 0) {
            jvm->thrown_type = "java/lang/NoSuchMethodError";
            return nullptr;
        }
        return reinterpret_cast<jmethodID>(const_cast<Method*>(jvm->method(owner, name, signature)));
    }
    static const Method* m(jmethodID id) { return reinterpret_cast<const Method*>(id); }
    // The signature picks the constructor. One not listed, such as Vector's without arguments,
    // gives an object with empty contents.
    static jobject new_object(JNIEnv*, jclass type, jmethodID id, const jvalue* args) {
        FakeJvm* jvm = current();
        Obj* made = jvm->make(obj(type)->type);
        const std::string& signature = m(id)->signature;
        // The arguments are array, offset and length: "hello" with 1 and 3 gives "ell". A length
        // past the end is cut short, while an offset past the end throws.
        if (signature == "([BII)V") made->bytes = obj(args[0].l)->bytes.substr(args[1].i, args[2].i);
        else if (signature == "(Ljava/lang/String;)V") made->bytes = obj(args[0].l)->bytes;
        else if (signature == "(I)V") made->ints = {args[0].i};
        return reinterpret_cast<jobject>(made);
    }
    // A method other than getBytes fails the test but still returns the bytes. They are a copy, so
    // writing to the array leaves the string as it was.
    static jobject call_object(JNIEnv*, jobject target, jmethodID id, const jvalue*) {
        EXPECT_EQ(m(id)->name, "getBytes");
        Obj* bytes = current()->make("[B");
        bytes->bytes = obj(target)->bytes;
        return reinterpret_cast<jobject>(bytes);
    }
    // Any other void method is ignored without a failure, so a newly used one must be added here
    // to have an effect.
    static void call_void(JNIEnv*, jobject target, jmethodID id, const jvalue* args) {
        if (m(id)->name == "removeAllElements") obj(target)->items.clear();
        else if (m(id)->name == "addElement") obj(target)->items.push_back(obj(args[0].l));
    }
    static jbyteArray new_bytes(JNIEnv*, jsize n) {
        Obj* bytes = current()->make("[B");
        bytes->bytes.assign(static_cast<size_t>(n), '\0');
        return reinterpret_cast<jbyteArray>(bytes);
    }
    // Replaces n bytes by n bytes, so the array keeps its length as long as the range lies within
    // it.
    static void set_bytes(JNIEnv*, jbyteArray a, jsize start, jsize n, const jbyte* from) {
        obj(a)->bytes.replace(static_cast<size_t>(start), static_cast<size_t>(n), reinterpret_cast<const char*>(from),
                              static_cast<size_t>(n));
    }
    static jbyte* get_bytes(JNIEnv*, jbyteArray a, jboolean*) {
        return reinterpret_cast<jbyte*>(obj(a)->bytes.data());
    }
    static jsize length(JNIEnv*, jarray a) {
        const Obj* o = obj(a);
        if (o->type == "[B") return static_cast<jsize>(o->bytes.size());
        if (o->type == "[I") return static_cast<jsize>(o->ints.size());
        if (o->type == "[Z") return static_cast<jsize>(o->booleans.size());
        return static_cast<jsize>(o->items.size());
    }
    // A later throw overwrites the earlier one, so the tests see the last exception. The 0 tells
    // the caller that the throw succeeded.
    static jint throw_new(JNIEnv*, jclass type, const char* text) {
        current()->thrown_type = obj(type)->type;
        current()->thrown_text = text;
        return 0;
    }

    JNINativeInterface_ table_{};
    JNIEnv env_{};
    // Deques, because appending to one leaves the addresses of its elements valid. In a vector,
    // growth would move the objects and break each reference already handed out.
    std::deque<Obj> objects_;
    std::deque<Method> methods_;
};

std::string text_of(const Obj* o) { return o != nullptr ? o->bytes : "(null)"; }

TEST(JniTable, AClientThatCannotStartGivesZeroBeforeTheJvmIsTouched) {
    Sandbox sandbox;
    SQLCA parent{};
    ASSERT_EQ(db_init(&parent), 1);
    // Empties the stdio buffers, so the child does not inherit pending output that it could print
    // a second time.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // A forked child of a started client may not start one: every call
        // of the table would crash, and none may be made.
        JNINativeInterface_ nothing{};
        JNIEnv_ env{};
        env.functions = &nothing;
        // Counts the wrong results for the exit status, because a gtest failure recorded in the
        // child would not reach the parent.
        int bad = 0;
        bad += Java_com_palvex_zrv_logon_ZRVConnect_parseStart(&env, nullptr, nullptr, nullptr, -1, nullptr, nullptr,
                                                               nullptr, nullptr) != nullptr;
        bad += Java_com_palvex_zrv_logon_ZRVConnect_findServers(&env, nullptr, nullptr, nullptr, nullptr) != 0;
        bad += Java_com_palvex_zrv_logon_ZRVConnect_findDefaultEngine(&env, nullptr, nullptr, nullptr, nullptr) != 0;
        bad += Java_com_palvex_zrv_logon_ZRVConnect_shutdownEngine(&env, nullptr, nullptr) != 0;
        bad += Java_com_palvex_zrv_logon_ZRVConnect_startEngine(&env, nullptr, nullptr, nullptr, nullptr) != 0;
        bad += Java_com_palvex_zrv_logon_ZRVConnect_stopDatabase(&env, nullptr, nullptr) != 0;
        // Leaves without running the exit handlers and destructors inherited from the parent,
        // whose client and sandbox are still in use.
        _exit(bad);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A call through the empty table ends the child by a signal, which shows here as not exited.
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(db_fini(&parent), 1);
}

TEST(JniTable, AMissingClassOrMethodGivesZeroAndWritesNothing) {
    Sandbox sandbox;
    for (const char* missing : {"java/util/Vector", "java/lang/Integer", "java/util/Vector.addElement(Ljava/lang/Object;)V",
                                "java/util/Vector.removeAllElements()V", "java/lang/Integer.<init>(I)V",
                                "java/lang/String.getBytes()[B", "java/lang/String.<init>([BII)V"}) {
        FakeJvm jvm;
        jvm.missing.insert(missing);
        jobject names = jvm.vector();
        jobject addresses = jvm.vector();
        jobject ports = jvm.vector();
        EXPECT_EQ(Java_com_palvex_zrv_logon_ZRVConnect_findServers(jvm.env(), nullptr, names, addresses, ports), 0)
            << missing;
        // An intact "unset" in all three vectors shows that every lookup comes before the first
        // removeAllElements.
        for (jobject v : {names, addresses, ports}) {
            ASSERT_EQ(FakeJvm::obj(v)->items.size(), 1u) << missing;
            EXPECT_EQ(text_of(FakeJvm::obj(v)->items[0]), "unset") << missing;
        }
        // The exception the lookup left is the caller's; nothing else was thrown.
        EXPECT_NE(jvm.thrown_type, "") << missing;
        // The pending exception must still be the lookup's own, not one of the logon classes
        // thrown over it.
        EXPECT_EQ(jvm.thrown_type.find("com/palvex"), std::string::npos) << missing;
    }
}

TEST(JniTable, OutArraysWithoutAnElementAreLeftAloneAndTheErrorIsThrown) {
    Sandbox sandbox;
    FakeJvm jvm;
    jbooleanArray started = jvm.booleans(0);
    // The string has a user but no password, which gives code -205. The two arrays of length 0 and
    // the empty boolean array are passed so that the error path meets them.
    jobject warning = Java_com_palvex_zrv_logon_ZRVConnect_parseStart(
        jvm.env(), nullptr, jvm.string("UID=DBA;ENG=x"), nullptr, -1, jvm.strings(0), nullptr, jvm.ints(0), started);
    EXPECT_EQ(warning, nullptr);
    EXPECT_EQ(jvm.thrown_type, "com/palvex/zrv/logon/NoUserOrPWDException");
    EXPECT_EQ(jvm.thrown_text, "Database error -205");
    EXPECT_TRUE(FakeJvm::obj(started)->booleans.empty());

    // Null arrays, and one of each kind with room: only these are written.
    FakeJvm again;
    jbooleanArray one = again.booleans(1);
    // Set to true first, so that the false expected below proves the call wrote it.
    FakeJvm::obj(one)->booleans[0] = JNI_TRUE;
    (void)Java_com_palvex_zrv_logon_ZRVConnect_parseStart(again.env(), nullptr, again.string("UID=DBA;PWD=x;Bogus=1"),
                                                          nullptr, -1, nullptr, nullptr, nullptr, one);
    EXPECT_EQ(FakeJvm::obj(one)->booleans[0], JNI_FALSE);
    EXPECT_EQ(again.thrown_type, "com/palvex/zrv/logon/ParseException");
    EXPECT_EQ(again.thrown_text, "Parse error: Unknown keyword 'Bogus'");
}

TEST(JniTable, StopDatabaseIsOneOnlyWhenTheDatabaseStoppedWhateverAllocationFails) {
    Sandbox sandbox;
    // kLied is a result of 1 without the server's log line to back it. kBroken is a failed setup,
    // a result other than 0 or 1, or a client that did not close properly.
    enum { kStopped = 10, kNotStopped = 11, kLied = 30, kBroken = 31 };
    // Every allocation in the soak; every third in an ordinary run, each
    // with a server of its own.
    const int stride = testing_util::loop_count(3, 1);
    const std::vector<int> codes =
        esqltest::each_failed_allocation(testing_util::loop_count(3000, 20000), [&](int at) {
            // A server of the run's own, whose database a run may stop; the
            // environment is built before the count starts.
            Server server("jnifail");
            SQLCA outer{};
            if (!server.started() || db_init(&outer) != 1) return static_cast<int>(kBroken);
            FakeJvm jvm;
            jstring connection = jvm.string(server.dba("DBN=jnifail"));
            int result = -1;
            bool reached = false;
            {
                // The scope limits the failing allocation to stopDatabase; the log check and
                // db_fini after it run with allocation back to normal.
                cmdseq_test::FailAt fail(at);
                result = Java_com_palvex_zrv_logon_ZRVConnect_stopDatabase(jvm.env(), nullptr, connection);
                reached = fail.reached();
            }
            int code = kBroken;
            if (result == 1)
                code = server.process().wait_for_log("database stopped name=jnifail", 2000) ? kStopped : kLied;
            else if (result == 0)
                code = kNotStopped;
            // Checked last and overrides the verdict, so a call that reported correctly but upset
            // the client's state still fails.
            if (db_fini(&outer) != 1) code = kBroken;
            // When stopDatabase finished before the chosen allocation, nothing was made to fail,
            // so the run's own code is dropped.
            return reached ? code : esqltest::kNotReached;
        }, stride);
    ASSERT_FALSE(codes.empty());
    // Entry i belongs to allocation i * stride + 1: with a stride of 3, entry 2 is allocation 7.
    for (size_t i = 0; i < codes.size(); ++i)
        EXPECT_TRUE(codes[i] == esqltest::kFatalExit || codes[i] == kStopped || codes[i] == kNotStopped)
            << "allocation " << i * stride + 1 << " gave " << codes[i];
    // At least one run must give 0, or the failures never affected the call and the loop above
    // proved nothing.
    EXPECT_NE(std::find(codes.begin(), codes.end(), static_cast<int>(kNotStopped)), codes.end());
}

}  // namespace
