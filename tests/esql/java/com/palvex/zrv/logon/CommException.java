// A client error the logon functions throw (see ZRVConnect).
package com.palvex.zrv.logon;

public class CommException extends Exception {
    public CommException(String message) {
        super(message);
    }
}
