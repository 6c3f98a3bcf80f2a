// The charset or language warning that parseStart hands back instead of
// throwing: the connection works, in another charset or language.
package com.palvex.zrv.logon;

public class CharLangWarning extends Exception {
    public CharLangWarning(String message) {
        super(message);
    }
}
