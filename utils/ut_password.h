// Password scrambling: the hexadecimal text a connection string carries as
// EncryptedPassword ("ENP") and back. The connection-string decoder is the
// client's user; both results come from the guarded allocator (ut_free).
#pragma once

// Two lowercase hex digits per byte of the password and its NUL, or NULL for
// a NULL password.
[[nodiscard]] char* ut_password_scramble_hex(const char* password);
// The restored bytes (half as many as the text has digits) followed by one
// extra NUL, so the result is a terminated string even when the text did not
// end in a scrambled NUL. NULL for a NULL text or a text of odd length.
[[nodiscard]] char* ut_password_unscramble_hex(const char* hex);
