// The Java face of the client library's logon functions: six native methods
// bound by name to libtamso9.so's JNI exports.
package com.palvex.zrv.logon;

import java.util.Vector;

public class ZRVConnect {
    static {
        System.loadLibrary("tamso9");
    }

    // Where a connection with these parameters would go: element 0 of the
    // arrays gets the connection string, host and port (when resolved) and
    // whether an engine was started. A charset or language warning comes
    // back; errors are thrown.
    public native CharLangWarning parseStart(String parameters, String host, int port, String[] connection,
                                             String[] hostOut, int[] portOut, boolean[] started)
        throws EngineStartException, NoUserOrPWDException, CommException, ParseException, CmdSeqException;

    // The servers that answer on TCP/IP: 1, or 0 when the search could not run.
    public native int findServers(Vector<String> names, Vector<String> addresses, Vector<Integer> ports);

    // The local default server reached over TCP/IP: 1 with its name, host and port.
    public native int findDefaultEngine(String[] name, String[] host, int[] port);

    // Stops the server the connection string names: 1 when it stopped or none ran.
    public native int shutdownEngine(String connection);

    // Starts an engine by server name and start line: 1 when one was started.
    public native int startEngine(String serverName, String startLine, boolean[] started)
        throws EngineStartException, NoUserOrPWDException, CommException, ParseException, CmdSeqException;

    // Stops the database the connection string names: 1 when it stopped.
    public native int stopDatabase(String connection);
}
