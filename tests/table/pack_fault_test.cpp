// Failed and interrupted disk operations during pack, zap, the structure
// change, reindex, memo pack and the text transfer. Each operation runs
// once for every write, flush and rename it makes: once with that operation
// failing (ENOSPC or EIO), once with the process ending there; and once for
// every open, create and lock it makes, with that one refused. Afterwards the table opens,
// holds either its records as before or the operation's complete result
// (table and memo file as a pair), both indexes match the table, and no
// file of the operation is left beside it.
//
// The next open of a table settles an interrupted switch; these tests open
// the table once before they look.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/environment.h"
#include "pack_fixture.h"
#include "support/fault_injection.h"
#include "table/table_struct.h"

namespace {

using vdb::test::FaultInjection;
using vdb::test::Op;
using vdbtest::RawTable;
using vdbtest::files_in;

using Files = std::map<std::string, std::vector<uint8_t>>;

struct Operation {
    const char *name;
    const char *fields;                                  // of the table made first
    std::function<int16_t(VDBHANDLE, const std::string &dir)> run;
};

class RewriteFaults : public ::testing::TestWithParam<Operation> {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        ASSERT_TRUE(copies_.ok());
        dir_ = scratch_.path();
        make_fixture();
        original_ = snapshot();
        // The complete result, from a run without faults.
        {
            Session s(*this);
            ASSERT_EQ(GetParam().run(s.env, dir_), 0);
        }
        result_ = snapshot();
        restore(original_);
    }
    std::string path(const std::string &n) const { return dir_ + "/" + n; }

    // An environment with the table and its two indexes open.
    struct Session {
        VDBHANDLE env = 0;
        explicit Session(RewriteFaults &t) {
            DBINITDLL(4, 0, 0, 1, 8, 0, 0, &env);
            DBUSEDLL(env, t.path("t.dbf").c_str());
            DBUSEINDEXDLL(env, (t.path("t1.ntx") + " " + t.path("t2.ntx")).c_str());
        }
        ~Session() { DBTHEENDDLL(&env); }
    };

    void make_fixture() {
        VDBHANDLE env = 0;
        ASSERT_EQ(DBINITDLL(4, 0, 0, 1, 8, 0, 0, &env), 0);
        ASSERT_EQ(DBCREATEDLL(env, path("t").c_str(), GetParam().fields), 0);
        ASSERT_EQ(DBUSEDLL(env, path("t.dbf").c_str()), 0);
        for (int i = 1; i <= 40; ++i) {
            ASSERT_EQ(DBAPPENDDLL(env), 0);
            std::string name = "n" + std::to_string((i * 7) % 40), code = std::to_string(5000 - i);
            DBREPLACEDLL(env, 0, name.c_str());
            DBREPLACEDLL(env, 1, code.c_str());
            if (i % 3 == 0) DBDELETEDLL(env, 1);
        }
        ASSERT_EQ(DBINDEXDLL(env, path("t1.ntx").c_str(), "NAME"), 0);
        ASSERT_EQ(DBINDEXDLL(env, path("t2.ntx").c_str(), "CODE"), 0);
        DBTHEENDDLL(&env);
        // A memo file with blocks beyond its header, so that zap's empty one differs.
        if (std::filesystem::exists(path("t.dbt"))) {
            auto memo = vdbtest::read_bytes(path("t.dbt"));
            memo.resize(3 * 512, 'm');
            memo[0] = 3;
            vdbtest::write_file(path("t.dbt"), memo);
        }
        vdbtest::write_file(path("in.txt"), std::vector<uint8_t>(
            {'z', 'a', '\r', '\n', 'y', 'b', '\r', '\n', 'x', 'c', '\r', '\n', 0x1A}));
    }
    Files snapshot() const {
        Files f;
        for (const auto &n : files_in(dir_)) f[n] = vdbtest::read_bytes(path(n));
        return f;
    }
    void restore(const Files &files) {
        for (const auto &n : files_in(dir_)) std::filesystem::remove(path(n));
        for (const auto &[n, bytes] : files) vdbtest::write_file(path(n), bytes);
    }

    // What must hold after a fault: the journal settled, the files of
    // before or of the result (no others), the table opens and the indexes
    // match it.
    void check(int16_t rc, const std::string &what, bool crashed = false) {
        SCOPED_TRACE(what);
        {
            VDBHANDLE env = 0;
            DBINITDLL(4, 0, 0, 1, 8, 0, 0, &env);
            EXPECT_EQ(DBUSEDLL(env, path("t.dbf").c_str()), 0);
            DBTHEENDDLL(&env);
        }
        Files now = snapshot();
        if (crashed) {
            // The run and output files "$TXXXXXX" of an index build that was
            // ended are the index build's to remove (at its next build in the
            // directory); they are removed here.
            for (auto it = now.begin(); it != now.end();) {
                if (it->first.rfind("$T", 0) == 0) {
                    std::filesystem::remove(path(it->first));
                    it = now.erase(it);
                } else {
                    ++it;
                }
            }
        }
        const bool text_op = std::string(GetParam().name).find("text") != std::string::npos;
        if (text_op) {
            check_text(rc, now, crashed);
        } else {
            std::vector<std::string> names, before, after;
            for (const auto &[n, b] : now) names.push_back(n);
            for (const auto &[n, b] : original_) before.push_back(n);
            for (const auto &[n, b] : result_) after.push_back(n);
            const bool is_before = now == original_;
            const bool is_after = now == result_;
            EXPECT_TRUE(is_before || is_after) << "files: " << testing::PrintToString(names) << " before "
                                               << testing::PrintToString(before) << " after "
                                               << testing::PrintToString(after);
            if (rc == 0) {
                EXPECT_TRUE(is_after);
            }
        }
        VDBHANDLE env = 0;
        DBINITDLL(4, 0, 0, 1, 8, 0, 0, &env);
        EXPECT_EQ(DBUSEDLL(env, path("t.dbf").c_str()), 0);
        EXPECT_EQ(DBUSEINDEXDLL(env, (path("t1.ntx") + " " + path("t2.ntx")).c_str()), 0);
        DBTHEENDDLL(&env);
        // Records appended by an import that was cut off may lack their keys:
        // an ordinary insert writes its keys after its record, and the keys
        // of a process that ended between the two never reach the file.
        const bool cut_import = crashed && std::string(GetParam().name) == "import text";
        const size_t whole = cut_import ? RawTable(write_tmp(original_.at("t.dbf"))).records.size() : SIZE_MAX;
        vdbtest::expect_index_matches(path("t1.ntx"), path("t.dbf"), "NAME", nullptr, whole);
        vdbtest::expect_index_matches(path("t2.ntx"), path("t.dbf"), "CODE", nullptr, whole);
        restore(original_);
    }
    // Export: the table and indexes as before; out.txt absent or complete.
    // Import: the records of before, then a prefix of the imported ones.
    void check_text(int16_t rc, const Files &now, bool crashed) {
        if (std::string(GetParam().name) == "export text") {
            // A process that ends while it writes the text leaves the part
            // it wrote beside the name (the next export to it replaces it).
            Files expected = original_;
            if (crashed && now.count("out.txt.$$$")) expected["out.txt.$$$"] = now.at("out.txt.$$$");
            if (now.count("out.txt")) expected["out.txt"] = result_.at("out.txt");
            EXPECT_EQ(now, expected);
            if (rc == 0) {
                EXPECT_EQ(now, result_);
            }
            return;
        }
        const std::vector<uint8_t> &orig = original_.at("t.dbf");
        const std::vector<uint8_t> &full = result_.at("t.dbf");
        RawTable o(write_tmp(orig)), f(write_tmp(full)), n(path("t.dbf"));
        ASSERT_GE(n.records.size(), o.records.size());
        ASSERT_LE(n.records.size(), f.records.size());
        for (size_t i = 0; i < n.records.size(); ++i) EXPECT_EQ(n.records[i], f.records[i]) << i;
        if (rc == 0) {
            EXPECT_EQ(n.records.size(), f.records.size());
        }
        EXPECT_EQ(files_in(dir_), (std::vector<std::string>{"in.txt", "t.dbf", "t1.ntx", "t2.ntx"}));
    }
    std::string write_tmp(const std::vector<uint8_t> &bytes) {
        std::string p = copies_ / std::to_string(tmp_counter_++);
        vdbtest::write_file(p, bytes);
        return p;
    }

    size_t count(Op op) {
        Session s(*this);
        FaultInjection faults;
        int16_t rc = GetParam().run(s.env, dir_);
        size_t n = faults.count(op);
        EXPECT_EQ(rc, 0);
        restore(original_);
        return n;
    }

    vdb::test::ScratchDir scratch_{"vdb_rewrite"};       // removed with the fixture
    vdb::test::ScratchDir copies_{"vdb_rewrite_copy"};   // copies kept out of the table's directory
    std::string dir_;
    Files original_, result_;
    int tmp_counter_ = 0;
};

TEST_P(RewriteFaults, EveryWriteFlushAndRenameFails) {
    for (Op op : {Op::write, Op::flush, Op::rename}) {
        const size_t n = count(op);
        for (size_t k = 1; k <= n; ++k) {
            int16_t rc;
            {
                Session s(*this);
                FaultInjection faults;
                faults.fail(op, k, k % 2 ? ENOSPC : EIO);
                rc = GetParam().run(s.env, dir_);
            }
            check(rc, "op " + std::to_string(static_cast<int>(op)) + " " + std::to_string(k) + " of " +
                          std::to_string(n));
        }
    }
}

// Opens and creates refused (too many open files, access denied) and locks
// the system cannot take: the operation reports an error and every file is
// as it was, or the operation's complete result.
TEST_P(RewriteFaults, EveryOpenCreateAndLockFails) {
    for (Op op : {Op::open, Op::create, Op::lock}) {
        const size_t n = count(op);
        for (size_t k = 1; k <= n; ++k) {
            int16_t rc;
            const int error = op == Op::lock ? ENOLCK : k % 2 ? EMFILE : EACCES;
            {
                Session s(*this);
                FaultInjection faults;
                faults.fail(op, k, error);
                // Some opens only look for what an interrupted run left;
                // their refusal may leave the operation whole, which check()
                // then requires (a 0 is only ever the complete result).
                rc = GetParam().run(s.env, dir_);
            }
            check(rc, "op " + std::to_string(static_cast<int>(op)) + " " + std::to_string(k) + " of " +
                          std::to_string(n));
        }
    }
}

TEST_P(RewriteFaults, ProcessEndsAtEveryWriteFlushAndRename) {
    for (Op op : {Op::write, Op::flush, Op::rename}) {
        const size_t n = count(op);
        for (size_t k = 1; k <= n; ++k) {
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                Session s(*this);
                FaultInjection faults;
                faults.exit_at(op, k, 86);
                GetParam().run(s.env, dir_);
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 86);
            check(1, "end at op " + std::to_string(static_cast<int>(op)) + " " + std::to_string(k) + " of " +
                         std::to_string(n), true);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, RewriteFaults,
    ::testing::Values(
        Operation{"pack", "NAME C 6 CODE C 5", [](VDBHANDLE e, const std::string &) { return DBPACKDLL(e); }},
        Operation{"pack with memo", "NAME C 6 CODE C 5 NOTE M",
                  [](VDBHANDLE e, const std::string &) { return DBPACKDLL(e); }},
        Operation{"zap with memo", "NAME C 6 CODE C 5 NOTE M",
                  [](VDBHANDLE e, const std::string &) { return DBZAPDLL(e); }},
        Operation{"modify", "NAME C 6 CODE C 5 AMOUNT N 5 0",
                  [](VDBHANDLE e, const std::string &) { return DBMODIFYSTRUCTDLL(e, "NAME C 9 CODE C 5 AMOUNT N 8 2"); }},
        Operation{"modify keeps memo", "NAME C 6 CODE C 5 NOTE M",
                  [](VDBHANDLE e, const std::string &) { return DBMODIFYSTRUCTDLL(e, "CODE C 5 NAME C 8 NOTE M"); }},
        Operation{"modify drops memo", "NAME C 6 CODE C 5 NOTE M",
                  [](VDBHANDLE e, const std::string &) { return DBMODIFYSTRUCTDLL(e, "NAME C 6 CODE C 5"); }},
        Operation{"modify adds memo", "NAME C 6 CODE C 5",
                  [](VDBHANDLE e, const std::string &) { return DBMODIFYSTRUCTDLL(e, "NAME C 6 CODE C 5 NOTE M"); }},
        Operation{"reindex", "NAME C 6 CODE C 5",
                  [](VDBHANDLE e, const std::string &) { return DBREINDEXDLL(e); }},
        Operation{"pack memo", "NAME C 6 CODE C 5 NOTE M",
                  [](VDBHANDLE e, const std::string &) { return DBPACKMEMODLL(e); }},
        Operation{"export text", "NAME C 6 CODE C 5",
                  [](VDBHANDLE e, const std::string &d) { return DBCOPYTOTEXTDLL(e, (d + "/out.txt").c_str()); }},
        Operation{"import text", "NAME C 6 CODE C 5",
                  [](VDBHANDLE e, const std::string &d) {
                      int16_t rc = DBAPPENDFROMTEXTDLL(e, (d + "/in.txt").c_str());
                      return rc ? rc : DBRESETDLL(e);
                  }}),
    [](const ::testing::TestParamInfo<Operation> &info) {
        std::string n = info.param.name;
        for (char &c : n)
            if (c == ' ') c = '_';
        return n;
    });

}  // namespace
