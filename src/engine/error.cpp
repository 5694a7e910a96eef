/*
 * Turns an error code into message text, shows it to the user and, on a refusal to continue,
 * unwinds to the host's catch point. The details of a failure travel apart from its code: setters
 * fill one shared context, the code is stored in the environment, and the reporter then combines
 * the two through the code's template. Both must therefore be set before reporting, or the message
 * shows values left by an earlier failure. Message text is built by appending to a bounded buffer,
 * so a buffer has to hold a terminated text, usually an empty one, before the first append.
 */
#include "engine/error.h"
#include "veldadb/errors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "convert/convert.h"
#include "engine/environment.h"
#include "engine/lifecycle.h"
#include "platform/charset.h"
#include "platform/memory.h"
#include "platform/strings.h"
#include "platform/ui.h"

namespace vdb {
namespace {

constexpr size_t kTemplateMax = 511;      // characters of a template used
constexpr size_t kFunctionNameMax = 63;   // characters of a function name used

// Bounded appending to a NUL-terminated text of a given capacity.
class Text {
public:
    // Finds the end of the text already in the buffer, so that a new object continues where an
    // earlier one stopped. Looking at size - 1 bytes at most and writing the NUL there keeps even
    // an unterminated buffer within bounds.
    Text(char *out, size_t size) : out_(out), size_(size) {
        len_ = (out_ && size_) ? strnlen(out_, size_ - 1) : 0;
        if (out_ && size_) out_[len_] = 0;
    }
    void put(char c) {
        // The last byte is kept for the NUL: a buffer of 4 holds 3 characters, and further ones
        // are dropped silently.
        if (!out_ || len_ + 1 >= size_) return;
        out_[len_++] = c;
        out_[len_] = 0;
    }
    void put(const char *s, size_t max = static_cast<size_t>(-1)) {
        // A null text appends nothing, so the result of load_string can be passed on unchecked.
        for (size_t i = 0; s && s[i] && i < max; ++i) put(s[i]);
    }
    void put_chars(const char *s, size_t n) {
        for (size_t i = 0; i < n; ++i) put(s[i]);
    }
    size_t length() const { return len_; }
    void cut(size_t n) {
        if (out_ && size_ && n < len_) {
            len_ = n;
            out_[len_] = 0;
        }
    }
private:
    char *out_;
    size_t size_;
    size_t len_ = 0;
};

// The two values handed to the compile-error dialog's procedure, and the
// answer its buttons give.
struct CompileDialog {
    int16_t code = 0;
    Environment *env = nullptr;
    int16_t answer = VDB_DIALOG_CONTINUE;
};

CompileDialog &compile_dialog() {
    static CompileDialog d;
    return d;
}

const char *caption_of(const Environment *env) {
    return env ? env->caption : default_caption();
}

// The host's catch point: the jmp_buf in the catch-buffer block, or null
// when no usable block is registered.
jmp_buf *catch_target(VDBHANDLE catch_buffer) {
    if (!catch_buffer || mem::kind(catch_buffer) != mem::Kind::Bytes) return nullptr;
    if (mem::size(catch_buffer) < sizeof(jmp_buf)) return nullptr;
    return static_cast<jmp_buf *>(mem::lock(catch_buffer));
}

// Transfers to the host's catch point when one is registered; returns when
// none is.
void transfer_if_caught(VDBHANDLE catch_buffer, int16_t code) {
    jmp_buf *target = catch_target(catch_buffer);
    // The throw passes through report_error and its callers, so code after a reporting call may
    // not run.
    if (target) throw CatchTransfer{code, target};
}

int16_t show_compile_error(Environment *env, int16_t code) {
    compile_dialog().code = code;
    compile_dialog().env = env;
    char message[kScratchSize];
    // expand_template appends, so the message has to start out empty.
    message[0] = 0;
    expand_template(message, sizeof message, code);
    char caption[kCaptionSize + 32];
    std::snprintf(caption, sizeof caption, "%s compile error", caption_of(env));
    const char *source = nullptr;
    const CompileDiagnostics &d = compile_diagnostics();
    // The source can only be asked for with a parser environment and an installed reader;
    // otherwise it stays null and is shown as an empty text.
    if (env && env->parser_environment && d.source_text) source = d.source_text(env->parser_environment);
    const char *name = d.expression_name ? d.expression_name() : "";
    return ui::compile_error_dialog(env ? env->owner_window : 0, caption, message, source ? source : "",
                                    d.line ? d.line() : 0, name ? name : "", code);
}

}  // namespace

ErrorContext &error_context() {
    static ErrorContext context{};
    return context;
}

void set_error_file(const char *name) { text::copy_cut(error_context().file_name, kPathSize, name); }
void set_error_index(const char *name) { text::copy_cut(error_context().index_name, kPathSize, name); }
void set_error_field(const char *name) {
    text::copy_cut(error_context().field_name, sizeof error_context().field_name, name);
}
void set_error_detail(const char *text) {
    text::copy_cut(error_context().detail, sizeof error_context().detail, text);
}
void set_error_type(char letter) { error_context().type_letter = letter; }
void set_error_number(int16_t n) { error_context().number = n; }
void set_error_count(uint16_t n) { error_context().count = n; }

// Each message built here overwrites the one before, so the text is good only until the next
// report, lock message or failed release.
char *scratch_text() {
    static char scratch[kScratchSize];
    return scratch;
}

void expand_template(char *out, size_t size, int16_t code) {
    if (!out || size == 0) return;
    Text text(out, size);
    const char *tpl = load_string(code);
    if (!tpl) {
        // Without a template only a started message gets its line break. An empty buffer stays
        // empty, which is how error_text recognises a code that has no template.
        if (text.length() > 0) text.put('\n');
        return;
    }
    const ErrorContext &ctx = error_context();
    size_t n = strnlen(tpl, kTemplateMax);
    for (size_t i = 0; i < n; ++i) {
        char c = tpl[i];
        // A percent sign at the very end has no letter after it and is copied as it is.
        if (c != '%' || i + 1 >= n) {
            text.put(c);
            continue;
        }
        char digits[6];
        switch (tpl[++i]) {
        case 'D': text.put(ctx.file_name); break;
        case 'I': text.put(ctx.index_name); break;
        case 'F': text.put(ctx.field_name); break;
        case 'S': text.put(ctx.detail); break;
        case 'T':
            // An unset letter is skipped: appending a zero byte would end the text there and hide
            // whatever follows.
            if (ctx.type_letter) text.put(ctx.type_letter);
            break;
        case 'L':
            convert::int_to_str(ctx.number, digits, 6);
            // The six digits fill the array and leave no room for a NUL, so they are appended by
            // count.
            text.put_chars(digits, 6);
            break;
        case 'W':
            // The count is unsigned and may reach 65535, beyond int16_t, hence the conversion
            // through 32 bits.
            convert::long_to_str(static_cast<int32_t>(ctx.count), digits, 6);
            text.put_chars(digits, 6);
            break;
        // An unknown letter loses its percent sign, so "%%" yields "%".
        default: text.put(tpl[i]); break;
        }
    }
    text.put('\n');
}

size_t error_text(int16_t code, char *out, size_t size) {
    // A buffer of its own leaves the shared scratch text untouched and lets the full length be
    // measured whatever the caller's size.
    std::vector<char> whole(kScratchSize, 0);
    if (code != 0) {
        expand_template(whole.data(), whole.size(), code);
        if (whole[0] == 0) std::snprintf(whole.data(), whole.size(), "Error %d", code);
    }
    size_t n = strnlen(whole.data(), whole.size());
    while (n > 0 && whole[n - 1] == '\n') --n;
    if (out && size > 0) {
        // With size 10 and a text of 25 characters, 9 are copied and 25 is returned; a result of
        // size or more tells the caller that the text was cut.
        const size_t k = n < size - 1 ? n : size - 1;
        std::memcpy(out, whole.data(), k);
        out[k] = 0;
    }
    return n;
}

void build_error_message(char *out, size_t size, int16_t code, int function_number) {
    if (!out || size == 0) return;
    out[0] = 0;
    Text text(out, size);
    text.put(load_string(kStrErrorHeading));
    text.put(load_string(kStrFunctionBase + function_number), kFunctionNameMax);
    text.put(load_string(kStrErrorNumber));
    char digits[3];
    convert::int_to_str(code, digits, 3);
    text.put_chars(digits, 3);
    text.put('\n');
    expand_template(out, size, code);
    // expand_template wrote through its own Text, so the length kept in the first object is out of
    // date. Appending through that one would overwrite the expanded template.
    Text tail(out, size);
    tail.put(load_string(kStrContinue));
}

// With an environment the code argument is ignored, so the result must have been stored before the
// call.
int16_t report_error(Environment *env, int function_number, int16_t code_without_env) {
    int16_t code = env ? env->error_code : code_without_env;
    VDBHANDLE catch_buffer = env ? env->catch_buffer : 0;
    // With messages switched off there is no question to answer, hence no transfer to the catch
    // point either.
    if (env && env->show_errors == 0) return code;
    if (function_number == VDB_FN_DBPARSERCOMPILE) {
        if (show_compile_error(env, code) == VDB_DIALOG_ABANDON) transfer_if_caught(catch_buffer, code);
        return code;
    }
    char *message = scratch_text();
    build_error_message(message, kScratchSize, code, function_number);
    int16_t answer = ui::message_box(env ? env->owner_window : 0, message, caption_of(env),
                                     VDB_MB_YESNO | VDB_MB_ICONQUESTION);
    // Only No asks for the transfer; without a catch buffer the code is returned just as after
    // Yes.
    if (answer == VDB_IDNO) transfer_if_caught(catch_buffer, code);
    return code;
}

int16_t compile_dialog_procedure(uint16_t, uint16_t message, uint16_t wparam, int32_t) {
    constexpr uint16_t kInitDialog = 0x0110;
    constexpr uint16_t kCommand = 0x0111;
    if (message == kInitDialog) {
        // Starting each dialog at continue keeps the answer of an earlier one from carrying over.
        compile_dialog().answer = VDB_DIALOG_CONTINUE;
        return 1;
    }
    if (message == kCommand && (wparam == 1 || wparam == 2)) {
        compile_dialog().answer = wparam == 1 ? VDB_DIALOG_CONTINUE : VDB_DIALOG_ABANDON;
        return 1;
    }
    return 0;
}

int16_t fail(Environment &env, int16_t code, int function_number) {
    // Stored first because report_error reads the code from the environment; a code of 0 clears
    // the previous result without a message.
    store_result(env, code);
    if (code) return report_error(&env, function_number);
    return code;
}

// Shown whatever show_errors says, and with OK alone it never leads to a catch transfer.
void show_lock_message(Environment *env, const char *file_name) {
    char *message = scratch_text();
    message[0] = 0;
    Text text(message, kScratchSize);
    text.put(load_string(kStrLockHeading));
    text.put(file_name);
    ui::message_box(env ? env->owner_window : 0, message, caption_of(env), VDB_MB_OK);
}

int16_t release_block(VDBHANDLE h, int place) {
    if (!h) return 0;
    while (mem::lock_count(h) > 0) mem::unlock(h);
    // The block is freed only after its lock count has reached 0. A failure is shown but not
    // returned, so callers cannot react to it.
    if (!mem::free(h)) {
        char *message = scratch_text();
        message[0] = 0;
        Text text(message, kScratchSize);
        text.put("MyGlobalFree: Error on Freeing memory in [");
        char digits[3];
        convert::int_to_str(static_cast<int16_t>(place), digits, 3);
        text.put_chars(digits, 3);
        text.put("]");
        ui::message_box(0, message, default_caption(), VDB_MB_OK);
    }
    return 0;
}

DamagePlace &damage_place() {
    static DamagePlace place;
    return place;
}

int16_t note_damage(int16_t code, const char *file, int line) {
    // Each detection replaces the one before, so the place kept is that of the latest.
    damage_place() = DamagePlace{file, line, code};
    return code;
}

CompileDiagnostics &compile_diagnostics() {
    static CompileDiagnostics diagnostics;
    return diagnostics;
}

}  // namespace vdb
