// The client library's logon functions called from Java, as a logon dialog
// calls them: the servers that answer are listed, then the demo's
// connection string is resolved to the host and port a connection would
// reach and the connection string to use there. An embedded-SQL client held
// open first (ClientHold) starts the TCP/IP link on loopback, so the
// listing asks this machine only.
import com.palvex.zrv.logon.CharLangWarning;
import com.palvex.zrv.logon.ZRVConnect;
import java.util.Vector;
import zrvtest.ClientHold;

public class LogonDemo {
    public static void main(String[] args) throws Exception {
        String port = args[0];
        String connection = args[1];
        ClientHold.open("UID=DBA;PWD=sql;LINKS=tcpip{MyIP=127.0.0.1;Broadcast=127.255.255.255;ServerPort=" + port
                        + ";Timeout=1;LDAP=OFF}");
        ZRVConnect logon = new ZRVConnect();

        Vector<String> names = new Vector<>();
        Vector<String> addresses = new Vector<>();
        Vector<Integer> ports = new Vector<>();
        int listed = logon.findServers(names, addresses, ports);
        System.out.println("java: findServers gave " + listed + ", " + names.size() + " server(s) answering");
        for (int i = 0; i < names.size(); ++i)
            System.out.println("java:   " + names.get(i) + " at " + addresses.get(i) + ":" + ports.get(i));

        String[] resolved = {""};
        String[] host = {""};
        int[] resolvedPort = {0};
        boolean[] started = {false};
        CharLangWarning warning = logon.parseStart(connection, null, -1, resolved, host, resolvedPort, started);
        System.out.println("java: parseStart \"" + connection.replaceAll("PWD=[^;]*", "PWD=***") + "\"");
        System.out.println("java:   host " + host[0] + ", port " + resolvedPort[0] + ", engine started: "
                           + (started[0] ? "yes" : "no"));
        System.out.println("java:   connection string \"" + resolved[0].replaceAll("PWD=[^;]*", "PWD=***") + "\"");
        if (warning != null) System.out.println("java:   warning: " + warning.getMessage());
        ClientHold.close();
    }
}
