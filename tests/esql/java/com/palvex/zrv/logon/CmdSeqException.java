// A client error the logon functions throw (see ZRVConnect).
package com.palvex.zrv.logon;

public class CmdSeqException extends Exception {
    public CmdSeqException(String message) {
        super(message);
    }
}
