// Shared fixtures of the engine tests: a user interface that records what
// the engine shows and answers as told, and an environment made for a test.
#pragma once

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "engine/environment.h"
#include "engine/work_area.h"
#include "platform/memory.h"
#include "veldadb.h"

namespace vdbtest {

struct Shown {
    std::string text;
    std::string caption;
    uint16_t style = 0;
    uint16_t owner = 0;
};

// Installs itself as the UI for its lifetime; the default UI comes back after.
class RecordingUi {
public:
    RecordingUi() {
        VDBUI ui{};
        ui.context = this;
        ui.message_box = [](void *c, uint16_t owner, const char *text, const char *caption, uint16_t style) -> int16_t {
            auto *self = static_cast<RecordingUi *>(c);
            self->boxes.push_back({text, caption, style, owner});
            return self->answer;
        };
        ui.compile_error_dialog = [](void *c, uint16_t, const char *caption, const char *message, const char *source,
                                     int32_t line, const char *name, int16_t code) -> int16_t {
            auto *self = static_cast<RecordingUi *>(c);
            self->dialogs.push_back({message, caption, static_cast<uint16_t>(code), 0});
            self->dialog_source = source;
            self->dialog_line = line;
            self->dialog_name = name;
            return self->dialog_answer;
        };
        VDBSETUI(&ui);
    }
    ~RecordingUi() { VDBSETUI(nullptr); }
    RecordingUi(const RecordingUi &) = delete;
    RecordingUi &operator=(const RecordingUi &) = delete;

    std::vector<Shown> boxes;
    std::vector<Shown> dialogs;   // style holds the code
    std::string dialog_source, dialog_name;
    int32_t dialog_line = 0;
    int16_t answer = VDB_IDYES;
    int16_t dialog_answer = VDB_DIALOG_CONTINUE;
};

// An environment for one test, ended when the test ends. Work areas that a
// test puts in with fake_area are taken out again before the end.
class TestEnv {
public:
    explicit TestEnv(int16_t areas = 10, int16_t shared = 0, int16_t exclusive = 0, int16_t show_errors = 1) {
        DBINITDLL(areas, 0, 0, exclusive, 8, shared, show_errors, &handle);
    }
    ~TestEnv() {
        if (!handle) return;
        for (auto &slot : env()->area_handles)
            if (slot && vdb::mem::kind(slot) == vdb::mem::Kind::WorkArea && fakes_contain(slot)) {
                vdb::mem::free(slot);
                slot = 0;
            }
        env()->current_area_handle = env()->current_area >= 0 && env()->current_area < env()->area_count
                                         ? env()->area_handles[static_cast<size_t>(env()->current_area)]
                                         : 0;
        DBTHEENDDLL(&handle);
    }
    TestEnv(const TestEnv &) = delete;
    TestEnv &operator=(const TestEnv &) = delete;

    vdb::Environment *env() const { return vdb::environment_of(handle); }

    // A work-area record in slot n, as an open table would leave it (record
    // length bytes of buffers, no files).
    vdb::WorkArea *fake_area(int n, const char *alias = "", uint32_t record_length = 8) {
        vdb::WorkArea *a = nullptr;
        VDBHANDLE h = vdb::mem::make_object<vdb::WorkArea>(vdb::mem::Kind::WorkArea, &a);
        a->owner_environment = handle;
        std::snprintf(a->alias, sizeof a->alias, "%s", alias);
        a->record_length = record_length;
        buffers.emplace_back(record_length + 1, ' ');
        a->work_buffer = reinterpret_cast<uint8_t *>(buffers.back().data());
        env()->area_handles[static_cast<size_t>(n)] = h;
        if (env()->current_area == n) env()->current_area_handle = h;
        fakes.push_back(h);
        return a;
    }

    VDBHANDLE handle = 0;

private:
    bool fakes_contain(VDBHANDLE h) const {
        for (VDBHANDLE f : fakes)
            if (f == h) return true;
        return false;
    }
    std::vector<VDBHANDLE> fakes;
    std::deque<std::string> buffers;   // stable addresses
};

}  // namespace vdbtest
