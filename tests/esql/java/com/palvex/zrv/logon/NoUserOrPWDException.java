// A client error the logon functions throw (see ZRVConnect).
package com.palvex.zrv.logon;

public class NoUserOrPWDException extends Exception {
    public NoUserOrPWDException(String message) {
        super(message);
    }
}
