// The texts of the validation tool's statements (db_validate.h), written
// within the caller's buffer whatever the names hold.
#include <cstring>

#include "vostra9.h"
#include "vostras/db_validate.h"

namespace {

// Writes like snprintf, counting what the whole text needs.
class Writer {
public:
    Writer(char* out, size_t size) : out_(out), size_(size) {
        if (size_ > 0) out_[0] = '\0';
    }
    void put(char c) {
        if (n_ + 1 < size_) {
            out_[n_] = c;
            out_[n_ + 1] = '\0';
        }
        ++n_;
    }
    void put(const char* text, size_t length) {
        for (size_t i = 0; i < length; ++i) put(text[i]);
    }
    void put(const char* text) { put(text, strlen(text)); }
    // The part in double quotes when quoting; inner quotes doubled when
    // asked (a catalogue's raw name).
    void part(const char* text, size_t length, bool quote, bool double_quotes = false) {
        if (quote) put('"');
        for (size_t i = 0; i < length; ++i) {
            if (double_quotes && text[i] == '"') put('"');
            put(text[i]);
        }
        if (quote) put('"');
    }
    size_t length() const { return n_; }

private:
    char* out_;
    size_t size_;
    size_t n_ = 0;
};

}  // namespace

size_t ValidateOwnerObjectText(const char* owner, const char* table, char* out, size_t size) {
    Writer w(out, size);
    // Names from the catalogue are raw: quoted always, an inner quote
    // doubled, so any name reaches the server as itself.
    w.part(owner, strlen(owner), true, true);
    w.put('.');
    w.part(table, strlen(table), true, true);
    return w.length();
}

size_t ValidateListedObjectText(const char* name, char* out, size_t size) {
    Writer w(out, size);
    const bool quote = strchr(name, '"') == nullptr;
    const char* dot = strchr(name, '.');
    if (dot == nullptr) {
        w.put(name);
        return w.length();
    }
    w.part(name, static_cast<size_t>(dot - name), quote);
    w.put('.');
    const char* table = dot + 1;
    const char* second = strchr(table, '.');
    if (second == nullptr) {
        w.part(table, strlen(table), quote);
        return w.length();
    }
    w.part(table, static_cast<size_t>(second - table), quote);
    w.put('.');
    w.part(second + 1, strlen(second + 1), quote);
    return w.length();
}

size_t ValidateStatementText(bool index, const char* object, int32_t check, char* out, size_t size) {
    static const char* const kChecks[] = {"", "DATA", "INDEX", "EXPRESS", "FULL"};
    Writer w(out, size);
    w.put("VALIDATE ");
    w.put(index ? "INDEX " : "TABLE ");
    w.put(object);
    if (check >= DB_VALIDATE_DATA && check <= DB_VALIDATE_FULL) {
        w.put(" WITH ");
        w.put(kChecks[check]);
        w.put(" CHECK");
    }
    return w.length();
}
