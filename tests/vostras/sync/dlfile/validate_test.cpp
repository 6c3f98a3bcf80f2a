// Whether a download file may be applied, against the records of a real
// fenro9 server's database: each of the four steps per publication, the
// site's unconfirmed uploads and later upload times, and the answers of a
// validate_download_file hook procedure.
#include <cstring>
#include <functional>

#include "tests/vostras/sync/dlfile/dlfile_rig.h"
#include "utils/ut_alloc.h"
#include "utils/ut_dtpicture.h"
#include "vostras/sync/sync_hooks.h"
#include "vostras/sync/sync_sql.h"

namespace dlfile_test {
namespace validate {

ut_dt_stamp stamp_of(const ut_dt_record& r) {
    ut_dt_stamp s{};
    ut_dt_stamp_from_record(&r, &s);
    return s;
}
ut_dt_record record_of(const ut_dt_stamp& s) {
    ut_dt_record r{};
    ut_dt_stamp_to_record(&s, &r);
    return r;
}
std::string text_of(const ut_dt_stamp& s) {
    const ut_dt_record r = record_of(s);
    char text[40];
    const size_t n = ut_dt_format(&r, text, sizeof text - 1, "YYYY-MM-DD HH:NN:SS.Ssssss", nullptr);
    text[n] = '\0';
    return text;
}
ut_dt_stamp minutes_after(ut_dt_stamp s, int32_t minutes) {
    s.minute = (uint32_t)((int32_t)s.minute + minutes);
    return s;
}

// The download file was made from the download based on kBase and ending
// at kNext, created at kCreated; the database last downloaded at kBase and
// uploaded at kUploaded.
const ut_dt_stamp kBase = stamp_of(ut_dt_record{2026, 2, 0, 0, 1, 10, 0, 0, 0});
const ut_dt_stamp kNext = stamp_of(ut_dt_record{2026, 2, 0, 0, 2, 10, 0, 0, 0});
const ut_dt_stamp kCreated = stamp_of(ut_dt_record{2026, 2, 0, 0, 1, 12, 0, 0, 0});
const ut_dt_stamp kUploaded = stamp_of(ut_dt_record{2026, 1, 0, 0, 1, 8, 0, 0, 0});

// Answers from a table, so that one procedure serves every case.
const char kHook[] =
    "create procedure DBA.sp_hook_morvetta_validate_download_file() begin "
    "update #hook_dict set value = (select apply from hook_answers) where name = 'apply file'; "
    "update #hook_dict set value = (select check_gen from hook_answers) where name = 'check generation number' "
    "end";

class ValidateTest : public DlFileTest {
protected:
    void SetUp() override {
        DlFileTest::SetUp();
        with_database();
        publications_.push_back({9, "pub9", 0, 0});
        context_.ack.publications = publications_.data();
        context_.ack.record.generation_numbers = static_cast<uint32_t*>(ut_try_alloc(2 * sizeof(uint32_t)));
    }
    // Every record and the file as they agree, pub9 left out.
    void SetUpState() {
        for (uint32_t id : {1u, 2u, 7u}) {
            SyncSubscription* s = record(id);
            ASSERT_NE(s, nullptr) << id;
            s->last_download_time = record_of(kBase);
            s->last_upload_time = record_of(kUploaded);
            s->generation_number = 5;
            s->progress = s->log_sent = 100 * id;
        }
        context_.ack.publication_count = 2;
        SyncAckRecord& f = context_.ack.record;
        f.base_last_download = kBase;
        f.next_last_download = kNext;
        f.upload_time = kCreated;
        f.sets_generation_numbers = 0;
        ut_free(const_cast<char*>(f.file_publications));
        f.file_publications = nullptr;
        f.generation_numbers[0] = f.generation_numbers[1] = 5;
    }
    void TearDown() override {
        hooks_.destroy();
        DlFileTest::TearDown();
    }
    SyncSubscription* record(uint32_t id) { return SyncSubscriptionOf(db_, id, "alice"); }
    // A text the record owns (ut_free), in place of the one it held.
    static const char* copy(const char* text) {
        char* c = static_cast<char*>(ut_try_alloc(strlen(text) + 1));
        memcpy(c, text, strlen(text) + 1);
        return c;
    }
    // The hook procedure answering from hook_answers, loaded.
    void with_hook(const char* procedure = kHook) {
        {
            esqltest::ConnectedClient c(server());
            (void)c.code("drop procedure DBA.sp_hook_morvetta_validate_download_file");
            (void)c.code("create table hook_answers( apply varchar(8), check_gen varchar(8) )");
            c.run(procedure);
            c.commit();
        }
        parms_.error_callback = vostras_test::record_text;
        parms_.message_callback = sync_db_test::record_message;
        parms_.warning_callback = sync_db_test::record_warning;
        hooks_.destroy();
        hooks_ = SyncHookManager{};
        hooks_.init(&parms_, db_, &context_);
        ASSERT_EQ(hooks_.resetPublications(2), 1);
        ASSERT_EQ(hooks_.addPublication("pub1", 1), 1);
        ASSERT_EQ(hooks_.addPublication("pub2", 2), 1);
        ASSERT_EQ(hooks_.loadHooks(&parms_, nullptr), 1);
        context_.hooks = &hooks_;
        shown();
    }
    void answers(const char* apply, const char* check_gen) {
        esqltest::ConnectedClient c(server());
        (void)c.code("delete from hook_answers");
        c.run(std::string("insert into hook_answers values ('") + apply + "', '" + check_gen + "')");
        c.commit();
    }

    SyncHookManager hooks_{};
};

TEST_F(ValidateTest, EachStepRefusesWithItsMessages) {
    const std::string base = text_of(kBase), next = text_of(kNext), created = text_of(kCreated);
    const ut_dt_stamp later = minutes_after(kNext, 1), earlier = minutes_after(kBase, -1);
    const ut_dt_stamp after_creation = minutes_after(kCreated, 1);
    struct Case {
        const char* name;
        std::function<void()> change;
        int result;
        Strings errors;
    } cases[] = {
        {"applies", [] {}, 0, {}},
        {"equal times at both ends apply", [&] { context_.ack.record.next_last_download = kBase; }, 0, {}},
        {"no record", [&] { context_.ack.publication_count = 3; }, 1, {id_text(11281, {"pub9"})}},
        {"the database downloaded later", [&] { record(2)->last_download_time = record_of(later); }, 1,
         {id_text(11323, {"pub2", text_of(later), next}), id_text(11324), id_text(13336, {"pub2"})}},
        // Eight zero bytes: the time was never written into the file.
        {"next time never written", [&] { context_.ack.record.next_last_download = ut_dt_stamp{}; }, 1,
         {id_text(11323, {"pub1", base, text_of(ut_dt_stamp{})}), id_text(11324), id_text(13336, {"pub1"})}},
        {"the file does not cover the last download", [&] { record(1)->last_download_time = record_of(earlier); }, 1,
         {id_text(11317), id_text(11318, {base}), id_text(11319, {"pub1", text_of(earlier)}), id_text(11320)}},
        {"generation numbers differ", [&] { context_.ack.record.generation_numbers[1] = 6; }, 1,
         {id_text(11322, {"6", "pub2", "5"})}},
        {"the file sets the generation numbers",
         [&] {
             context_.ack.record.generation_numbers[1] = 6;
             context_.ack.record.sets_generation_numbers = 1;
         },
         0, {}},
        // The numbers read from a file are as many as the names it lists.
        {"a file listing one publication", [&] { context_.ack.record.file_publications = copy("pub1"); }, 1,
         {id_text(11322, {"0", "pub2", "5"})}},
        // pub7 is the site's, outside this synchronisation.
        {"an unconfirmed upload", [&] { record(7)->log_sent = 701; }, 1, {id_text(13658, {"pub7"})}},
        // Set back by a lost acknowledgement's recovery, and not sent again.
        {"a log-sent offset behind the progress", [&] { record(7)->log_sent = 699; }, 1, {id_text(13658, {"pub7"})}},
        {"an upload after the file was made", [&] { record(7)->last_upload_time = record_of(after_creation); }, 1,
         {id_text(13334, {"pub7", text_of(after_creation), created}), id_text(11277)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUpState();
        c.change();
        EXPECT_EQ(ValidateDownloadFile(&context_), c.result);
        EXPECT_EQ(shown(), c.errors);
    }
}

TEST_F(ValidateTest, TheHookDecides) {
    with_hook();
    struct Case {
        const char* apply;
        const char* check_gen;
        bool differ;
        int result;
        Strings errors;
    } cases[] = {
        {"TRUE", "TRUE", false, 0, {}},
        // Refused even though every other check passed.
        {"FALSE", "TRUE", false, 1, {id_text(11282)}},
        {"TRUE", "TRUE", true, 1, {id_text(11322, {"6", "pub1", "5"})}},
        {"TRUE", "FALSE", true, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.apply) + " " + c.check_gen + (c.differ ? " differ" : ""));
        SetUpState();
        answers(c.apply, c.check_gen);
        if (c.differ) context_.ack.record.generation_numbers[0] = 6;
        EXPECT_EQ(ValidateDownloadFile(&context_), c.result);
        EXPECT_EQ(shown(), c.errors);
    }
    // A hook that fails refuses the file.
    with_hook(
        "create procedure DBA.sp_hook_morvetta_validate_download_file() begin select * from no_such_table end");
    SetUpState();
    EXPECT_EQ(ValidateDownloadFile(&context_), 1);
    const Strings texts = shown();
    EXPECT_FALSE(texts.empty());
    for (const std::string& t : texts) EXPECT_EQ(t.find("ID 11282"), std::string::npos) << t;
}

}  // namespace validate
}  // namespace dlfile_test
