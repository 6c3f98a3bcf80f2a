// zrv_scriptrun: runs a reload script against a database through
// libtamso9.so, as any client application would, to prove the script right
// end to end. Test and demo equipment, not a deliverable.
//
//   zrv_scriptrun [-q] <connection string> <script file>
//
// Each statement between "go" lines is sent by dbpp_execute_imm, except
// INPUT INTO, which the runner carries out itself (scriptrun_input.h), and
// CONNECT USING '<string>', which connects again with the string's items
// over those of the connection in use. The first statement that fails
// stops the run: its line and the server's text go to standard error, the
// work is rolled back, and the exit status is 1 (2 for a wrong command
// line). A run that gets through commits. Standard output gets each
// INPUT's row count, then the number of statements (not with -q).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "outside/scriptrun/scriptrun_input.h"
#include "outside/scriptrun/scriptrun_script.h"
#include "tamso9.h"
#include "utils/ut_charlen.h"
#include "utils/ut_charset.h"
#include "utils/ut_keywords.h"

namespace {

// The statement without the line end the script put before its "go" line:
// a definition's text is stored as sent, and would gain a line feed with
// every unload and reload.
std::string without_last_line_end(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

// A connection string parsed by the client, freed when it goes.
struct ConnectionItems {
    a_db_string_parms parms{};
    bool parsed = false;
    ~ConnectionItems() {
        if (parsed) db_free_string_parms(&parms);
    }
    bool parse(const std::string& text) {
        if (parsed) db_free_string_parms(&parms);
        parms = a_db_string_parms{};
        parsed = true;
        return db_parse_string_parms(text.c_str(), &parms) == 1;
    }
    // The charset the items ask for; empty when they name none.
    std::string charset() const {
        if (parms.values == nullptr || parms.count <= CS_CONN_CHARSET || parms.values[CS_CONN_CHARSET] == nullptr)
            return {};
        return parms.values[CS_CONN_CHARSET];
    }
    // The items `other` gives take the place of these ones; what they
    // replace goes with `other`, so each record frees its own values.
    void take_over(ConnectionItems& other) {
        for (uint16_t i = 0; i < parms.count && i < other.parms.count; ++i)
            if (other.parms.values[i] != nullptr) std::swap(parms.values[i], other.parms.values[i]);
    }
};

class Runner {
public:
    Runner(std::string script_name, bool quiet) : script_(std::move(script_name)), quiet_(quiet) {}
    ~Runner() {
        if (connected_) dbpp_disconnect(&ca_, nullptr);
        if (started_) db_fini(&ca_);
    }

    // `stated`: the charset the script says it is written in (empty: none).
    bool connect(const std::string& text, const std::string& stated) {
        stated_ = stated;
        started_ = db_init(&ca_) == 1;
        if (!started_) return failed(0, "the client library cannot be started");
        if (!own_.parse(text)) return failed(0, "the connection string cannot be read: " + text);
        // A script is run in the charset it is written in, or not at all.
        if (!stated_.empty()) {
            const std::string asked = own_.charset();
            if (asked.empty()) {
                if (!own_.parse(text + ";CS=" + stated_))
                    return failed(0, "the connection string cannot be read: " + text);
            } else if (ut_charset_label_is_none(asked.c_str()) == 0 && !CharsetsAgree(asked.c_str(), stated_.c_str())) {
                // Texts sent unconverted (NONE) are read in the database's
                // charset: the server's answer below decides for them.
                return failed(0, "the script is written in character set " + stated_ +
                                     ", and the connection string asks for " + asked);
            }
        }
        if (db_string_parms_connect(&ca_, &own_.parms) != 1 || ca_.code < 0)
            return failed(0, "cannot connect: " + ServerError(&ca_));
        connected_ = true;
        return reads_script(0);
    }

    bool run(const std::string& script) {
        size_t count = 0;
        for (const ScriptStatement& s : SplitScript(script, charset_.c_str())) {
            ++count;
            bool ok = false;
            switch (KindOfStatement(s.code)) {
                case StatementKind::input: ok = input(s); break;
                case StatementKind::connect: ok = reconnect(s); break;
                case StatementKind::plain:
                    dbpp_execute_imm(&ca_, without_last_line_end(s.text).c_str());
                    ok = ca_.code >= 0 || failed(s.line, ServerError(&ca_));
                    break;
            }
            if (!ok) {
                if (connected_) dbpp_rollback(&ca_, 0);
                return false;
            }
        }
        dbpp_commit(&ca_, DB_COMMIT);
        if (ca_.code < 0) return failed(0, "the commit at the end failed: " + ServerError(&ca_));
        if (!quiet_) printf("zrv_scriptrun: %zu statements\n", count);
        return true;
    }

private:
    bool failed(size_t line, const std::string& why) {
        if (line > 0)
            fprintf(stderr, "zrv_scriptrun: %s:%zu: %s\n", script_.c_str(), line, why.c_str());
        else
            fprintf(stderr, "zrv_scriptrun: %s: %s\n", script_.c_str(), why.c_str());
        return false;
    }

    // The charset the server reads the connection's texts in: the script's
    // when it states one (false, after a report, when it is another), else
    // the connection's.
    bool reads_script(size_t line) {
        std::string now = ConnectionCharset(&ca_);
        // Texts sent unconverted are read in the database's charset.
        if (now.empty() || ut_charset_label_is_none(now.c_str()) != 0) now = DatabaseCharset(&ca_);
        if (!stated_.empty() && !CharsetsAgree(stated_.c_str(), now.c_str()))
            return failed(line, "the script is written in character set " + stated_ +
                                    ", and the connection reads character set " + now);
        charset_ = stated_.empty() ? now : stated_;
        return true;
    }

    bool input(const ScriptStatement& s) {
        InputStatement in;
        std::string why;
        if (!ParseInput(s.code, &in, &why, charset_.c_str(), s.backslash)) return failed(s.line, why);
        const InputResult r = RunInput(&ca_, in);
        if (!r.ok) {
            std::string where = in.target();
            if (r.data_line > 0) where += " from line " + std::to_string(r.data_line) + " of " + in.file;
            return failed(s.line, "INPUT INTO " + where + ": " + r.error);
        }
        if (!quiet_) printf("zrv_scriptrun: input %s: %lld rows\n", in.target().c_str(), (long long)r.rows);
        return true;
    }

    bool reconnect(const ScriptStatement& s) {
        std::string text, why;
        if (!ParseConnectUsing(s.code, &text, &why, charset_.c_str(), s.backslash)) return failed(s.line, why);
        ConnectionItems asked;
        if (!asked.parse(text)) return failed(s.line, "the connection string cannot be read: " + text);
        const std::string other = asked.charset();
        if (!stated_.empty() && !other.empty() && ut_charset_label_is_none(other.c_str()) == 0 &&
            !CharsetsAgree(other.c_str(), stated_.c_str()))
            return failed(s.line, "CONNECT USING asks for character set " + other + ", and the script is written in " +
                                      stated_);
        own_.take_over(asked);
        // What ran before belongs to the connection that ends here.
        dbpp_commit(&ca_, DB_COMMIT);
        if (ca_.code < 0) return failed(s.line, ServerError(&ca_));
        dbpp_disconnect(&ca_, nullptr);
        connected_ = false;
        if (db_string_parms_connect(&ca_, &own_.parms) != 1 || ca_.code < 0)
            return failed(s.line, "CONNECT USING " + text + ": " + ServerError(&ca_));
        connected_ = true;
        return reads_script(s.line);
    }

    std::string script_;
    std::string stated_;
    std::string charset_;
    bool quiet_;
    SQLCA ca_{};
    bool started_ = false;
    bool connected_ = false;
    ConnectionItems own_;
};

bool read_script(const char* path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *out = s.str();
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    bool quiet = false;
    if (argc > 1 && strcmp(argv[1], "-q") == 0) {
        quiet = true;
        ++first;
    }
    if (argc - first != 2) {
        fprintf(stderr, "usage: zrv_scriptrun [-q] <connection string> <script file>\n");
        return 2;
    }
    std::string script;
    if (!read_script(argv[first + 1], &script)) {
        fprintf(stderr, "zrv_scriptrun: %s cannot be read\n", argv[first + 1]);
        return 1;
    }
    Runner runner(argv[first + 1], quiet);
    if (!runner.connect(argv[first], ScriptCharset(script))) return 1;
    return runner.run(script) ? 0 : 1;
}
