// A client error the logon functions throw (see ZRVConnect).
package com.palvex.zrv.logon;

public class ParseException extends Exception {
    public ParseException(String message) {
        super(message);
    }
}
