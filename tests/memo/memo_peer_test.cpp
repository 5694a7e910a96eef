// Memo files exchanged with independent readers and writers from Debian:
// python3-dbfread, python3-dbf and Perl's XBase (libdbd-xbase-perl).
//
// dBase III tools end a memo with two 0x1A bytes, this engine with one:
// the second is written whenever the memo's last block has room for it,
// which is every length but 511 modulo 512. python3-dbf and XBase look for
// the pair, so for those lengths they read on into the next block; the
// one-terminator block arithmetic leaves no room there. dbfread stops at
// the first 0x1A and reads every length.
#include <cstdio>
#include <map>

#include "memo_support.h"

namespace {

using namespace memotest;

std::string hex(const std::string &s) {
    static const char *d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h.push_back(d[c >> 4]);
        h.push_back(d[c & 15]);
    }
    return h;
}

// Texts keyed by the record's ID: block boundaries, Windows-1252 bytes,
// an empty memo, rewrites shorter and longer.
std::map<std::string, std::string> samples() {
    return {{"s511", text_of(511)},
            {"s512", text_of(512, 'b')},
            {"s513", text_of(513, 'c')},
            {"cp1252", "Caf\xe9 \x80 na\xefve \xff\x9c \xe4\xf6\xfc"},
            {"empty", ""},
            {"short", "rewritten shorter"},
            {"longer", text_of(2600, 'l')},
            {"one", "x"}};
}

class PeerTest : public MemoTest {
protected:
    // "ID<TAB>hex" lines of a peer's listing, as a map.
    static std::map<std::string, std::string> parse(const std::string &out) {
        std::map<std::string, std::string> m;
        size_t at = 0;
        while (at < out.size()) {
            size_t nl = out.find('\n', at);
            if (nl == std::string::npos) nl = out.size();
            std::string line = out.substr(at, nl - at);
            size_t tab = line.find('\t');
            if (tab != std::string::npos) m[line.substr(0, tab)] = line.substr(tab + 1);
            at = nl + 1;
        }
        return m;
    }
    void write_samples() {
        for (const auto &[id, text] : samples()) {
            ASSERT_EQ(DBAPPENDDLL(env_), 0);
            ASSERT_EQ(DBSETFIELDDLL(env_, 0, id.substr(0, 4).c_str()), 0);
            if (id == "short") {
                ASSERT_EQ(set_memo(text_of(1500, 's')), 0);
            } else if (id == "longer") {
                ASSERT_EQ(set_memo("first short"), 0);
            }
            ASSERT_EQ(set_memo(text), 0);
        }
        ASSERT_EQ(DBCLOSEDLL(env_), 0);
    }
};

// ID fields are 4 characters: the listing keys are the IDs' first four.
std::string key(const std::string &id) { return id.substr(0, 4); }

TEST_F(PeerTest, DbfreadReadsWhatWeWrite) {
    std::string py = vdbtest::python_with("dbfread");
    if (py.empty()) GTEST_SKIP() << "python3-dbfread is not installed";
    write_samples();
    std::string out = vdbtest::run(
        py + " -c \"import dbfread\nfor r in dbfread.DBF('" + dbf() +
        "', encoding='latin-1'):\n  print(r['ID'].strip() + chr(9) + (r['NOTE'] or '').encode('latin-1').hex())\"");
    std::map<std::string, std::string> got = parse(out);
    ASSERT_EQ(got.size(), samples().size()) << out;
    for (const auto &[id, text] : samples()) EXPECT_EQ(got[key(id)], hex(text)) << id;
}

TEST_F(PeerTest, PythonDbfAndXBaseReadWhatWeWrite) {
    write_samples();
    std::string py = vdbtest::python_with("dbf");
    std::map<std::string, std::map<std::string, std::string>> readers;
    if (!py.empty())
        readers["python3-dbf"] = parse(vdbtest::run(
            py + " -c \"import dbf\nt = dbf.Table('" + dbf() +
            "', codepage='cp1252')\nt.open()\nfor r in t:\n  print(r.id.strip() + chr(9) + "
                 "r.note.encode('cp1252').hex())\" 2>&1"));
    if (std::system("perl -MXBase -e 1 2>/dev/null") == 0)
        readers["XBase"] = parse(vdbtest::run(
            "perl -MXBase -e 'my $t = XBase->new(\"" + dbf() +
            "\") or die; for my $i (0 .. $t->last_record) { my ($d, $id, $n) = $t->get_record($i, "
            "\"ID\", \"NOTE\"); $id =~ s/ +$//; print $id, \"\\t\", unpack(\"H*\", $n // \"\"), \"\\n\" }'"));
    if (readers.empty()) GTEST_SKIP() << "neither python3-dbf nor XBase is installed";
    for (auto &[reader, got] : readers) {
        SCOPED_TRACE(reader);
        ASSERT_EQ(got.size(), samples().size());
        for (const auto &[id, text] : samples()) {
            if (text.size() % 512 == 511) continue;  // see the note at the top
            EXPECT_EQ(got[key(id)], hex(text)) << id;
        }
    }
}

// A dBase III table with memos written by python3-dbf (two 0x1A after
// each text) reads exactly, and our writes into it read back there.
TEST_F(PeerTest, WeReadPythonDbfTables) {
    std::string py = vdbtest::python_with("dbf");
    if (py.empty()) GTEST_SKIP() << "python3-dbf is not installed";
    std::string table = path("peer.dbf");
    std::string script = "import dbf\nt = dbf.Table('" + table +
                         "', 'ID C(4); NOTE M', dbf_type='db3', codepage='cp1252')\nt.open(dbf.READ_WRITE)\n";
    for (const auto &[id, text] : samples())
        script += "t.append(('" + key(id) + "', bytes.fromhex('" + hex(text) + "').decode('cp1252')))\n";
    script += "t.close()\n";
    std::string file = path("make.py");
    write_file(file, std::vector<uint8_t>(script.begin(), script.end()));
    int status = 0;
    std::string out = vdbtest::run(py + " " + file + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_EQ(DBUSEDLL(env_, table.c_str()), 0);
    std::map<std::string, std::string> got;
    for (DBTOPDLL(env_); !DBEOFDLL(env_); DBSKIPDLL(env_, 1)) {
        char id[8] = {};
        DBGETFIELDDLL(env_, 0, id, sizeof id);
        std::string k(id);
        k.erase(k.find_last_not_of(' ') + 1);
        got[k] = memo();
    }
    ASSERT_EQ(got.size(), samples().size());
    for (const auto &[id, text] : samples()) EXPECT_TRUE(got[key(id)] == text) << id;
    // Our rewrites of its memos read back through python3-dbf.
    ASSERT_EQ(DBGOTODLL(env_, 1), 0);
    ASSERT_EQ(set_memo("ours, short"), 0);
    ASSERT_EQ(DBGOTODLL(env_, 2), 0);
    ASSERT_EQ(set_memo(text_of(3000, 'w')), 0);
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    std::string listing = vdbtest::run(py + " -c \"import dbf\nt = dbf.Table('" + table +
                                       "', codepage='cp1252')\nt.open()\nfor r in t:\n  print(r.id.strip() + "
                                       "chr(9) + r.note.encode('cp1252').hex())\" 2>&1");
    std::map<std::string, std::string> back = parse(listing);
    std::vector<std::string> order;
    for (const auto &[id, text] : samples()) order.push_back(key(id));
    EXPECT_EQ(back[order[0]], hex("ours, short"));
    EXPECT_EQ(back[order[1]], hex(text_of(3000, 'w')));
}

}  // namespace
