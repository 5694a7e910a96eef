// The terminal user interface: engine messages on standard error, Yes/No
// prompts only when standard input is a terminal, and a progress bar on
// standard error when that is a terminal.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cli.h"
#include "text_codec.h"

namespace vdbtool {
namespace {

int g_messages = 0;         // error messages shown, for the exit code
size_t g_source_prefix = 0;  // bytes the tool added before the compiled source

struct Progress {
    std::string caption;
    std::string message;
    int32_t total = 0;
    int last_cells = -1;
};

// Engine texts are Windows-1252, but the file names inside them are the
// system's own bytes (UTF-8 here), passed through unchanged: a text that is
// valid UTF-8 already is shown as it is.
std::string utf8(const char *s) {
    if (!s) return std::string();
    return is_utf8(s) ? std::string(s) : cp1252_to_utf8(s);
}

bool ask_yes_no(bool default_yes) {
    if (!isatty(STDIN_FILENO)) return default_yes;
    std::fprintf(stderr, "%s ", default_yes ? "[Y/n]" : "[y/N]");
    std::fflush(stderr);
    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) return default_yes;
    if (line[0] == 'y' || line[0] == 'Y') return true;
    if (line[0] == 'n' || line[0] == 'N') return false;
    return default_yes;
}

int16_t ui_message_box(void *, uint16_t, const char *text, const char *caption, uint16_t style) {
    ++g_messages;
    std::string cap = utf8(caption);
    std::fprintf(stderr, "veldadb: %s%s%s\n", cap.c_str(), cap.empty() ? "" : ": ",
                 utf8(text).c_str());
    // The low four bits of the style name the button set.
    if ((style & 0x000F) == VDB_MB_YESNO) return ask_yes_no(true) ? VDB_IDYES : VDB_IDNO;
    return VDB_IDOK;
}

int16_t ui_compile_error(void *, uint16_t, const char *caption, const char *message,
                         const char *source, int32_t line, const char *expression_name,
                         int16_t code) {
    ++g_messages;
    std::string name = utf8(expression_name);
    std::fprintf(stderr, "veldadb: %s: %s\n", utf8(caption).c_str(), utf8(message).c_str());
    std::fprintf(stderr, "  error %d at line %d%s%s\n", code, static_cast<int>(line),
                 name.empty() ? "" : " of ", name.c_str());
    if (source && *source && line > 0) {
        // Show the offending line of the source.
        const char *p = source;
        if (line == 1 && std::strlen(source) >= g_source_prefix) p += g_source_prefix;
        for (int32_t l = 1; l < line && *p; ++p)
            if (*p == '\n') ++l;
        const char *e = std::strchr(p, '\n');
        std::string text = e ? std::string(p, e) : std::string(p);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        std::fprintf(stderr, "  | %s\n", utf8(text.c_str()).c_str());
    }
    return VDB_DIALOG_CONTINUE;
}

constexpr int kBarCells = 40;

void *ui_progress_create(void *, uint16_t, const char *caption, const char *, const char *,
                         const char *message, int32_t total, int16_t) {
    if (!isatty(STDERR_FILENO)) return nullptr;
    auto *p = new Progress;
    p->caption = utf8(caption);
    p->message = utf8(message);
    p->total = total;
    return p;
}

void ui_progress_paint(void *, void *token, int32_t painted, int32_t bar_width) {
    auto *p = static_cast<Progress *>(token);
    if (!p || bar_width <= 0) return;
    int cells = static_cast<int>(static_cast<int64_t>(painted) * kBarCells / bar_width);
    if (cells < 0) cells = 0;
    if (cells > kBarCells) cells = kBarCells;
    if (cells == p->last_cells) return;
    p->last_cells = cells;
    std::string bar(static_cast<size_t>(cells), '#');
    bar.resize(kBarCells, ' ');
    std::fprintf(stderr, "\r%s [%s] %3d%%", p->message.c_str(), bar.c_str(), cells * 100 / kBarCells);
    std::fflush(stderr);
}

void ui_progress_reset(void *, void *token, const char *message, int32_t total) {
    auto *p = static_cast<Progress *>(token);
    if (!p) return;
    if (p->last_cells >= 0) std::fputc('\n', stderr);
    p->message = utf8(message);
    p->total = total;
    p->last_cells = -1;
}

int16_t ui_progress_poll(void *, void *) { return 0; }

void ui_progress_destroy(void *, void *token) {
    auto *p = static_cast<Progress *>(token);
    if (!p) return;
    if (p->last_cells >= 0) std::fputc('\n', stderr);
    delete p;
}

}  // namespace

void install_terminal_ui() {
    VDBUI ui;
    std::memset(&ui, 0, sizeof ui);
    ui.message_box = ui_message_box;
    ui.compile_error_dialog = ui_compile_error;
    ui.progress_create = ui_progress_create;
    ui.progress_paint = ui_progress_paint;
    ui.progress_reset = ui_progress_reset;
    ui.progress_poll = ui_progress_poll;
    ui.progress_destroy = ui_progress_destroy;
    VDBSETUI(&ui);
}

int engine_messages_shown() { return g_messages; }

void set_source_prefix(size_t length) { g_source_prefix = length; }

}  // namespace vdbtool
