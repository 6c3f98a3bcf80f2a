// An embedded-SQL client of the test's own in the Java process: db_init on
// an SQLCA that stays open, and one ping with the connection string given.
// While it is open the client library keeps its environment, so the TCP/IP
// link that ping started, with the loopback options of that string, is the
// one every later call of the logon functions searches with.
package zrvtest;

public class ClientHold {
    static {
        System.loadLibrary("zrvjavatest");
    }

    // The SQLCA's code after the ping.
    public static native int open(String connection);

    public static native void close();
}
