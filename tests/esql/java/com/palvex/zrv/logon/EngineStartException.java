// A client error the logon functions throw (see ZRVConnect).
package com.palvex.zrv.logon;

public class EngineStartException extends Exception {
    public EngineStartException(String message) {
        super(message);
    }
}
