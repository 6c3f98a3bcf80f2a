// Runs the logon functions the way a logon dialog calls them, one command
// after another from the command line, and prints what each gave back (the
// out arrays, the result, the warning returned or the exception thrown) as
// one line, so that the test harness (jni_logon_test.cpp) reads the
// outcome. The arrays start with values no call writes, so a line also
// shows which ones a call left alone. Commands and their arguments ("-"
// stands for a null string):
//   hold <connection string>       keep an embedded-SQL client open (ClientHold)
//   parseStart <parameters> <host> <port>
//   findServers
//   findDefaultEngine
//   startEngine <server name> <start line>
//   shutdownEngine <connection string>
//   stopDatabase <connection string>
package zrvtest;

import com.palvex.zrv.logon.CharLangWarning;
import com.palvex.zrv.logon.ZRVConnect;
import java.util.Vector;

public class LogonScenario {
    private static final String UNSET = "unset";

    private static String arg(String text) {
        return text.equals("-") ? null : text;
    }

    private static String show(String text) {
        return text == null ? "(null)" : text.replace("\n", "\\n");
    }

    private static String thrown(Exception e) {
        return "threw=" + e.getClass().getSimpleName() + " message=" + show(e.getMessage());
    }

    public static void main(String[] args) throws Exception {
        ZRVConnect logon = new ZRVConnect();
        int i = 0;
        while (i < args.length) {
            String command = args[i++];
            String line;
            switch (command) {
                case "hold": {
                    line = "hold code=" + ClientHold.open(args[i++]);
                    break;
                }
                case "parseStart": {
                    String parameters = arg(args[i++]);
                    String host = arg(args[i++]);
                    int port = Integer.parseInt(args[i++]);
                    String[] connection = {UNSET};
                    String[] hostOut = {UNSET};
                    int[] portOut = {-2};
                    boolean[] started = {true};
                    String outcome;
                    try {
                        CharLangWarning warning =
                            logon.parseStart(parameters, host, port, connection, hostOut, portOut, started);
                        outcome = warning == null ? "returned=null" : "warning=" + show(warning.getMessage());
                    } catch (Exception e) {
                        outcome = thrown(e);
                    }
                    line = "parseStart " + outcome + " connection=" + show(connection[0]) + " host="
                        + show(hostOut[0]) + " port=" + portOut[0] + " started=" + started[0];
                    break;
                }
                case "findServers": {
                    Vector<String> names = new Vector<>();
                    Vector<String> addresses = new Vector<>();
                    Vector<Integer> ports = new Vector<>();
                    names.add(UNSET);
                    addresses.add(UNSET);
                    ports.add(-2);
                    int result = logon.findServers(names, addresses, ports);
                    StringBuilder b = new StringBuilder("findServers result=" + result + " count=" + names.size());
                    for (int k = 0; k < names.size(); ++k)
                        b.append("\nserver name=").append(show(names.get(k)))
                            .append(" address=").append(k < addresses.size() ? show(addresses.get(k)) : "(missing)")
                            .append(" port=").append(k < ports.size() ? ports.get(k) : "(missing)");
                    line = b.toString();
                    break;
                }
                case "findDefaultEngine": {
                    String[] name = {UNSET};
                    String[] host = {UNSET};
                    int[] port = {-2};
                    int result = logon.findDefaultEngine(name, host, port);
                    line = "findDefaultEngine result=" + result + " name=" + show(name[0]) + " host=" + show(host[0])
                        + " port=" + port[0];
                    break;
                }
                case "startEngine": {
                    String name = arg(args[i++]);
                    String startLine = arg(args[i++]);
                    boolean[] started = {false};
                    String outcome;
                    try {
                        outcome = "result=" + logon.startEngine(name, startLine, started);
                    } catch (Exception e) {
                        outcome = thrown(e);
                    }
                    line = "startEngine " + outcome + " started=" + started[0];
                    break;
                }
                case "shutdownEngine":
                    line = "shutdownEngine result=" + logon.shutdownEngine(arg(args[i++]));
                    break;
                case "stopDatabase":
                    line = "stopDatabase result=" + logon.stopDatabase(arg(args[i++]));
                    break;
                default:
                    System.out.println("unknown command " + command);
                    System.exit(2);
                    return;
            }
            System.out.println(line);
        }
        ClientHold.close();
        System.out.println("done");
    }
}
