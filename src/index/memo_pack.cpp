/*
 * Runs a memo pack for a work area, lending the memo layer the table cipher and a progress window
 * through a hooks object that lives for one call. Pending changes are written back and the table
 * is opened before the pack starts, and its result is returned unchanged.
 */
#include "index/memo_pack.h"

#include "index/progress.h"
#include "memo/pack.h"
#include "table/table_api.h"
#include "veldadb/errors.h"

namespace vdb::index {

namespace {

class Hooks final : public memo::PackHooks {
public:
    Hooks(Environment &env, WorkArea &a) : env_(env), a_(a) {}
    ~Hooks() override {
        // Also covers a pack that stops early; the pointer stays null if progress never started.
        if (bar_) progress::destroy(bar_);
    }
    void decipher(WorkArea &a, uint8_t *bytes, size_t length, uint32_t start) override {
        if (a.table_password[0]) table::decipher(a.table_password, bytes, length, start);
    }
    void encipher(WorkArea &a, uint8_t *bytes, size_t length, uint32_t start) override {
        if (a.table_password[0]) table::encipher(a.table_password, bytes, length, start);
    }
    // Bytes read ahead before the table was rewritten would be out of date.
    void table_written(WorkArea &a) override { table::drop_read_ahead(a); }
    void progress_start(uint32_t records, const char *temp_name) override {
        bar_ = progress::create(env_.environment_handle, env_.owner_window, static_cast<int32_t>(records),
                                env_.progress_step, env_.caption[0] ? env_.caption : nullptr,
                                a_.table_file_name, temp_name, "Packing Memo File...", 0);
    }
    void progress_step() override {
        if (bar_) progress::go(bar_);
    }
    void progress_end() override {
        if (bar_) progress::end(bar_);
    }

private:
    Environment &env_;
    WorkArea &a_;
    progress::Record *bar_ = nullptr;
};

}  // namespace

int16_t pack_memo(Environment &env, WorkArea &a) {
    if (a.is_sql()) return VDB_ERR_SQL_AREA;
    // Comes before the memo test, so an area without a memo file still gets its pending record
    // written.
    if (int16_t code = table::write_back(env, a)) return code;
    if (!a.has_memo) return 0;
    if (int16_t code = table::ensure_open(env, a)) return code;
    if (env.shared) table::recount(env, a);
    Hooks hooks(env, a);
    return memo::pack(env, a, hooks);
}

}  // namespace vdb::index
