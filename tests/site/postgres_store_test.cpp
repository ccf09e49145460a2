// What PostgresStore adds to the shared store tests: the same rows as SqliteStore for awkward
// values, several instances (as several processes) on one database, live publishing batches,
// the change listener across a dropped connection, concurrent schema setup and clean errors.
#include "site/gunzip.h"
#include "site/pg_copy.h"
#include "site/postgres_store.h"
#include "site/sqlite_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "site_test_util.h"
#include "test_stores.h"

using namespace ringolan::site;
using site_test::gzip;

namespace {

class PostgresStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!site_test::postgres_base()) GTEST_SKIP() << site_test::kNoPostgres;
        schema = std::make_unique<site_test::PgSchema>();
        store = std::make_unique<PostgresStore>(schema->uri());
        account = schema->name();
    }
    void load(SiteStore& s, std::string_view dump) {
        s.store_upload(account, gzip(dump));
        s.load_upload(account);
    }
    std::vector<std::vector<std::optional<std::string>>> texts(SiteStore& s, const std::string& table) {
        return s.rows(account, table, 1000).value().rows;
    }

    site_test::TempDir tmp;
    std::unique_ptr<site_test::PgSchema> schema;
    std::unique_ptr<PostgresStore> store;
    // The schema's name: NOTIFY reaches the listeners of every schema in the database.
    std::string account;
};

// Accounts reported by a store's listener, waited for.
class Changes {
public:
    std::function<void(const std::string&)> listener() {
        return [this](const std::string& account) {
            std::lock_guard guard(mutex_);
            seen_.insert(account);
            cv_.notify_all();
        };
    }
    bool wait_for(const std::string& account) {
        std::unique_lock lock(mutex_);
        const bool seen = cv_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_.count(account) > 0; });
        seen_.erase(account);
        return seen;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::set<std::string> seen_;
};

using Row = std::vector<std::optional<std::string>>;


}  // namespace

TEST_F(PostgresStoreTest, RowsAndTypedValuesEqualSqlites) {
    // Numbers in every form, text that array and COPY syntax must carry, Windows-1252 text,
    // bare NULLs, widening, and a row without values.
    const std::string dump =
        "#*iva#*'1','opt','',9.8,12345.0,-1.2346E+05);\r\n"
        "#*iva#*'2','x',1e20,1.5e-7,+5,-0.0);\r\n"
        "#*iva#*'3','q\\'uote','back\\slash','{brace},comma','NULL','\"dq\"');\r\n"
        "#*iva#*'4','tab\there','M\xfc\x80','Zwei\r\nZeilen',99999999999999999999,0.1);\r\n"
        "#*iva#*'5',' lead','trail ',,-9223372036854775808,123456789012345678);\r\n"
        "#*iz#*'1');\r\n#*iz#*'1','2','3',4.25);\r\n#*iz#);\r\n#*iz#*,,'x');\r\n"
        "#*iv#*'1','SV',,,,'far');\r\n";
    SqliteStore sqlite(tmp.path() / "sqlite");
    load(sqlite, dump);
    load(*store, dump);
    for (const char* table : {"veranstaltung", "zuordnung", "verein", "starter"}) {
        SCOPED_TRACE(table);
        const TableRows want = sqlite.rows(account, table, 100).value(), got = store->rows(account, table, 100).value();
        EXPECT_EQ(got.columns, want.columns);
        EXPECT_EQ(got.rows, want.rows);
        EXPECT_EQ(store->count(account, table), sqlite.count(account, table));
        EXPECT_EQ(store->rows(account, table, 2).value().rows.size(), sqlite.rows(account, table, 2).value().rows.size());
    }
    const AccountData want = sqlite.read_all(account), got = store->read_all(account);
    ASSERT_EQ(got.tables.size(), want.tables.size());
    for (std::size_t i = 0; i < want.tables.size(); ++i) {
        EXPECT_EQ(got.tables[i].name, want.tables[i].name);
        EXPECT_EQ(got.tables[i].columns, want.tables[i].columns);
        EXPECT_EQ(got.tables[i].rows, want.tables[i].rows) << want.tables[i].name;
    }
}

TEST_F(PostgresStoreTest, TwoInstancesShareDataVersionsAndChanges) {
    const std::unique_ptr<SiteStore> other = std::make_unique<PostgresStore>(schema->uri());
    Changes seen_by_other, seen_here;
    other->on_change(seen_by_other.listener());
    store->on_change(seen_here.listener());
    EXPECT_EQ(other->version(account), 0);

    load(*store, "#*iv#*'1','SV Eins');\r\n#*iv#*'2','SV Zwei');\r\n");
    EXPECT_TRUE(seen_by_other.wait_for(account));
    EXPECT_TRUE(seen_here.wait_for(account));  // a change of the same process is reported too
    EXPECT_EQ(other->count(account, "verein"), 2);
    EXPECT_EQ(texts(*other, "verein"), texts(*store, "verein"));
    const std::int64_t v1 = other->version(account);
    EXPECT_GT(v1, 0);
    EXPECT_EQ(store->version(account), v1);
    EXPECT_EQ(other->read_all(account).version, v1);

    // Posted to one instance, loaded by the other: the file waits in the database.
    store->store_upload(account, gzip("#*iv#*'3','SV Drei');\r\n"));
    other->load_upload(account);
    EXPECT_GT(store->version(account), v1);
    EXPECT_TRUE(seen_here.wait_for(account));
    EXPECT_EQ(store->count(account, "verein"), 3);

    other->delete_all(account);
    EXPECT_TRUE(seen_here.wait_for(account));
    EXPECT_EQ(store->count(account, "verein"), 0);
    EXPECT_EQ(store->version(account + "x"), 0);  // another account is untouched
}

TEST_F(PostgresStoreTest, LoadsOfOneAccountFromTwoInstancesDoNotInterleave) {
    const std::unique_ptr<SiteStore> other = std::make_unique<PostgresStore>(schema->uri());
    std::string dump;
    for (int i = 0; i < 200; ++i) dump += "#*iv#*'" + std::to_string(i) + "','x');\r\n";
    const std::string packed = gzip(dump);
    std::atomic<std::int64_t> loaded{0};
    std::atomic<int> failures{0};
    auto run = [&](SiteStore& s) {
        for (int i = 0; i < 8; ++i) {
            try {
                s.store_upload(account, packed);
                loaded += s.load_upload(account).at("verein");
            } catch (const NoUploadError&) {
                // The other instance loaded the file first: the classic protocol has one file an account.
            } catch (const std::exception&) {
                ++failures;
            }
        }
    };
    std::thread a([&] { run(*store); });
    run(*other);
    a.join();
    EXPECT_EQ(failures, 0);
    EXPECT_GT(loaded, 0);
    EXPECT_EQ(store->count(account, "verein"), loaded.load());
    // Arrival order holds across the loads: every file's rows in their order.
    const auto rows = texts(*store, "verein");
    for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i][0], std::to_string(i % 200)) << i;
}

namespace {

Statement line(const std::string& text) { return parse_statement(text); }

struct LiveStep {
    const char* what;
    ChangeBatch batch;
    ChangeOutcome outcome;
    std::vector<const char*> names;  // the club names in verein after the step, in order
};

}  // namespace

TEST_F(PostgresStoreTest, LiveBatchesApplyInOrderOnce) {
    const auto club = [](const char* nr, const char* name) {
        return line("#*iv#*'" + std::string(nr) + "','" + name + "');\r\n");
    };
    using O = ChangeOutcome;
    const std::vector<LiveStep> steps = {
        {"a stream starts, replacing", {"s1", 0, 1, {{"v", true, {}, {club("1", "a"), club("2", "b")}}}}, O::applied, {"a", "b"}},
        {"more rows", {"s1", 1, 2, {{"v", false, {}, {club("2", "b"), club("3", "c")}}}}, O::applied, {"a", "b", "b", "c"}},
        {"sent again", {"s1", 1, 2, {{"v", false, {}, {club("9", "dup")}}}}, O::duplicate, {"a", "b", "b", "c"}},
        {"one of two equal rows goes", {"s1", 2, 3, {{"v", false, {club("2", "b")}, {}}}}, O::applied, {"a", "b", "c"}},
        {"a row equal on fewer values is not held", {"s1", 3, 4, {{"v", false, {line("#*iv#*'1');\r\n")}, {}}}},
         O::conflict, {"a", "b", "c"}},
        {"equal rows", {"s1", 3, 4, {{"v", false, {}, {club("2", "b"), club("2", "b")}}}}, O::applied, {"a", "b", "c", "b", "b"}},
        {"a row deleted twice: the first two equal rows go, before the inserts",
         {"s1", 4, 5, {{"v", false, {club("2", "b"), club("2", "b")}, {club("4", "d")}}}}, O::applied,
         {"a", "c", "b", "d"}},
        {"a deleted row not held: nothing changes",
         {"s1", 5, 6, {{"v", false, {club("4", "d"), club("4", "d")}, {club("5", "e")}}}}, O::conflict,
         {"a", "c", "b", "d"}},
        {"another stream not from 0", {"s2", 5, 6, {{"v", false, {}, {club("9", "x")}}}}, O::conflict, {"a", "c", "b", "d"}},
        {"a gap", {"s1", 6, 7, {{"v", false, {}, {club("9", "x")}}}}, O::conflict, {"a", "c", "b", "d"}},
        {"a new stream replaces", {"s2", 0, 1, {{"v", true, {}, {club("7", "z")}}}}, O::applied, {"z"}},
    };
    std::int64_t version = store->version(account);
    for (const LiveStep& step : steps) {
        SCOPED_TRACE(step.what);
        const ChangeResult r = store->apply_changes(account, step.batch);
        EXPECT_EQ(r.outcome, step.outcome);
        std::vector<std::optional<std::string>> names;
        for (const Row& row : texts(*store, "verein")) names.push_back(row[1]);
        EXPECT_EQ(names, std::vector<std::optional<std::string>>(step.names.begin(), step.names.end()));
        const std::int64_t now = store->version(account);
        EXPECT_EQ(now > version, step.outcome == O::applied);
        version = now;
        const LiveState state = store->live_state(account);
        EXPECT_EQ(state.stream, r.state.stream);
        EXPECT_EQ(state.sequence, r.state.sequence);
    }
    EXPECT_EQ(store->live_state(account).stream, "s2");

    // An unknown table code fails the whole batch.
    const ChangeBatch bad{"s2", 1, 2, {{"v", false, {}, {club("8", "y")}}, {"qq", false, {}, {line("#*iqq#*'1');")}}}};
    EXPECT_THROW(store->apply_changes(account, bad), DumpError);
    EXPECT_EQ(store->count(account, "verein"), 1);
    EXPECT_EQ(store->live_state(account).sequence, 1);

    // A classic load ends the stream; the next batch must start one.
    load(*store, "#*iv#*'8','classic');\r\n");
    EXPECT_EQ(store->live_state(account).stream, "");
    EXPECT_EQ(store->apply_changes(account, {"s2", 1, 2, {}}).outcome, O::conflict);
    EXPECT_EQ(store->apply_changes(account, {"s3", 0, 1, {}}).outcome, O::applied);
    store->delete_all(account);
    EXPECT_EQ(store->live_state(account).sequence, 0);
}

// A posted file is read into rows at once, which stay out of sight until its load hands them to
// the account's table: a new one, one emptied by a batch, or one with rows (then appended).
TEST_F(PostgresStoreTest, PostedRowsAreHandedOverByTheirLoadWhateverTheTableHolds) {
    const auto club = [](const std::string& name) { return "#*iv#*'1','" + name + "');\r\n"; };
    struct Case {
        const char* what;
        std::function<void()> before;
        std::vector<const char*> held;  // verein's names before the load
    } const cases[] = {
        {"no table", [&] {}, {}},
        {"a table emptied by a batch", [&] {
             load(*store, club("old"));
             ASSERT_EQ(store->apply_changes(account, {"s", 0, 1, {}}).outcome, ChangeOutcome::applied);
         }, {}},
        {"a table with rows", [&] { load(*store, club("old")); }, {"old"}},
    };
    const std::string rows_held = "SELECT count(*) FROM " + account + ".site_rows";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store->delete_all(account);
        c.before();
        store->store_upload(account, gzip(club("replaced")));  // a file posted again replaces the first
        // A row of another table between: each table's rows keep their order.
        store->store_upload(account, gzip(club("p1") + "#*is#*'7','M','H','LG','1','A',0);\r\n" + club("p2")));
        const std::int64_t version = store->version(account);
        EXPECT_EQ(store->count(account, "verein"), std::int64_t(c.held.size()));

        EXPECT_EQ(store->load_upload(account), (std::map<std::string, std::int64_t>{{"starter", 1}, {"verein", 2}}));
        EXPECT_GT(store->version(account), version);
        load(*store, club("next"));  // later rows come after the handed-over ones
        std::vector<std::optional<std::string>> names(c.held.begin(), c.held.end());
        for (const char* n : {"p1", "p2", "next"}) names.emplace_back(n);
        std::vector<std::optional<std::string>> got;
        for (const Row& row : texts(*store, "verein")) got.push_back(row[1]);
        EXPECT_EQ(got, names);
        EXPECT_EQ(store->count(account, "verein"), std::int64_t(names.size()));
        // No rows are left behind by the replaced file (the starter row is the one more).
        EXPECT_EQ(pg::exec(schema->admin(), rows_held).integer(0, 0), std::int64_t(names.size()) + 1);
        EXPECT_THROW(store->load_upload(account), NoUploadError);
    }
}

TEST_F(PostgresStoreTest, ListenerAndPoolSurviveEndedSessions) {
    Changes seen;
    store->on_change(seen.listener());
    load(*store, "#*iv#*'1','a');\r\n");
    ASSERT_TRUE(seen.wait_for(account));
    // Ends every session of this schema's store: the listener's and the pooled ones.
    const std::string name = schema->name();
    const ringolan::site::pg::Result ended = ringolan::site::pg::exec(
        schema->admin(), "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = $1", {{name}});
    ASSERT_GE(ended.rows(), 2);
    load(*store, "#*iv#*'2','b');\r\n");
    EXPECT_TRUE(seen.wait_for(account));
    EXPECT_EQ(store->count(account, "verein"), 2);
}

TEST_F(PostgresStoreTest, SchemaIsSetUpOnceByProcessesStartingTogether) {
    site_test::PgSchema fresh;
    std::atomic<int> failures{0};
    std::vector<std::thread> starting;
    for (int i = 0; i < 4; ++i)
        starting.emplace_back([&] {
            try {
                PostgresStore s(fresh.uri());
            } catch (const std::exception&) {
                ++failures;
            }
        });
    for (std::thread& t : starting) t.join();
    EXPECT_EQ(failures, 0);
    const auto r = ringolan::site::pg::exec(fresh.admin(), "SELECT version FROM " + fresh.name() + ".ringolan_schema");
    ASSERT_EQ(r.rows(), 1);
    EXPECT_GE(r.integer(0, 0), 1);

    ringolan::site::pg::exec(fresh.admin(), "UPDATE " + fresh.name() + ".ringolan_schema SET version = 999");
    try {
        PostgresStore s(fresh.uri());
        FAIL() << "no error";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("newer than this program's"), std::string::npos) << e.what();
    }
}

TEST(PostgresStoreErrors, MessagesLeaveOutThePassword) {
    for (const char* uri : {"postgresql://user:pw-s3cret@/ringolan?host=/nonexistent-folder",
                            "postgres://user:pw-s3cret@127.0.0.1:1/ringolan?connect_timeout=2",
                            "postgresql://user:pw-s3cret@/ringolan?bogus=pw-s3cret"}) {
        try {
            open_store(uri, "/nonexistent");
            ADD_FAILURE() << "no error for " << uri;
        } catch (const StoreError& e) {
            const std::string what = e.what();
            EXPECT_TRUE(what.starts_with("PostgreSQL: cannot connect: ")) << what;
            EXPECT_EQ(what.find("s3cret"), std::string::npos) << what;
        }
    }
    EXPECT_THROW(open_store("mysql://x", "/nonexistent"), StoreError);
}

// The rows of a COPY are sent on a thread of their own; what goes wrong there reaches the
// caller as StoreError, and nothing hangs: a session ended by the server while rows are sent,
// and a row the server refuses.
TEST_F(PostgresStoreTest, FailedCopiesEndInStoreErrors) {
    namespace pg = ringolan::site::pg;
    struct Case {
        const char* what;
        bool end_session;
        const char* line;
    } const cases[] = {{"session ended", true, "1\tx\n"}, {"row refused", false, "1\tx\textra\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pg::ConnHandle conn = pg::connect(schema->uri());
        pg::exec(conn.get(), "CREATE TEMP TABLE copied (n int, t text)");
        const std::string pid = std::string(pg::exec(conn.get(), "SELECT pg_backend_pid()").text(0, 0));
        bool failed = false;
        try {
            pg::CopyWriter copy(conn.get(), "COPY copied FROM STDIN");
            if (c.end_session) pg::exec(schema->admin(), "SELECT pg_terminate_backend($1::int)", {{pid}});
            for (int i = 0; i < 200000; ++i) {
                copy.buffer() += c.line;
                copy.maybe_flush();
            }
            copy.finish();
        } catch (const StoreError& e) {
            failed = true;
            EXPECT_NE(std::string(e.what()).find("PostgreSQL"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(failed);
    }
}
