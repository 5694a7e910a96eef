// The terminal user interface: engine messages on standard error, Yes/No
// prompts only when standard input is a terminal, and a progress bar on
// standard error when that is a terminal.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "terminal_ui.h"
#include "text_codec.h"
#include "veldadb.h"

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

std::vector<std::string> g_pending;  // one-line engine messages not shown yet

std::string trim_line(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    size_t b = s.find_first_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b);
}

// The engine's message box text in one line: "Error in function" and the
// export's name, the "Error # n" line and the closing question are folded
// into "(error n in NAME)" at the end.
std::string one_line(const std::string &text, bool question, std::string *core_out) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string l = trim_line(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (!l.empty()) lines.push_back(l);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    if (question && lines.size() > 1) lines.pop_back();
    std::string function, code, core;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &l = lines[i];
        if (l == "Error in function" && i + 1 < lines.size()) {
            function = lines[++i];
            continue;
        }
        if (l.rfind("Error #", 0) == 0) {
            code = trim_line(l.substr(7));
            continue;
        }
        if (!core.empty() && l[0] == '[') {
            core += " ";  // a file name on its own line belongs to the text before it
        } else if (!core.empty()) {
            char last = core.back();
            core += (last == '.' || last == ':' || last == ';' || last == '!' || last == '?') ? " " : "; ";
        }
        core += l;
    }
    if (core_out) *core_out = core;
    std::string out = core;
    if (!code.empty() || !function.empty()) {
        out += out.empty() ? "(" : " (";
        if (!code.empty()) out += "error " + code;
        if (!function.empty()) out += (code.empty() ? "in " : " in ") + function;
        out += ")";
    }
    return out;
}

std::string g_last_compile;  // text of the last compile error, not repeated by the message after it

int16_t ui_message_box(void *, uint16_t, const char *text, const char *caption, uint16_t style) {
    ++g_messages;
    const bool question = (style & 0x000F) == VDB_MB_YESNO;
    if (question && isatty(STDIN_FILENO)) {
        // Somebody is there to answer: the message is shown now, in full.
        std::string cap = utf8(caption);
        std::fprintf(stderr, "veldadb: %s%s%s\n", cap.c_str(), cap.empty() ? "" : ": ", utf8(text).c_str());
        return ask_yes_no(true) ? VDB_IDYES : VDB_IDNO;
    }
    std::string core;
    std::string line = one_line(utf8(text), question, &core);
    if (!g_last_compile.empty() && core == g_last_compile) {
        // The export's report of the compile error shown just before.
        g_last_compile.clear();
        return question ? VDB_IDYES : VDB_IDOK;
    }
    if (!line.empty()) g_pending.push_back(line);
    return question ? VDB_IDYES : VDB_IDOK;
}

int16_t ui_compile_error(void *, uint16_t, const char *, const char *message,
                         const char *source, int32_t line, const char *expression_name,
                         int16_t code) {
    ++g_messages;
    std::string name = utf8(expression_name);
    std::string text = one_line(utf8(message), false, nullptr);
    std::string out = text + " (error " + std::to_string(code);
    if (line > 0) out += " at line " + std::to_string(line);
    if (!name.empty()) out += " of " + name;
    if (source && *source && line > 0) {
        // The offending line of the source.
        const char *p = source;
        if (line == 1 && std::strlen(source) >= g_source_prefix) p += g_source_prefix;
        for (int32_t l = 1; l < line && *p; ++p)
            if (*p == '\n') ++l;
        const char *e = std::strchr(p, '\n');
        std::string src = trim_line(e ? std::string(p, e) : std::string(p));
        if (!src.empty()) out += ": " + utf8(src.c_str());
    }
    out += ")";
    g_pending.push_back(out);
    g_last_compile = text;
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

std::string take_engine_messages() {
    std::string out;
    for (const auto &m : g_pending) {
        if (!out.empty()) out += "; ";
        out += m;
    }
    g_pending.clear();
    g_last_compile.clear();
    return out;
}

std::string with_engine_messages(const std::string &what) {
    std::string detail = take_engine_messages();
    return detail.empty() ? what : what + ": " + detail;
}

void flush_engine_messages() {
    for (const auto &m : g_pending) std::fprintf(stderr, "veldadb: %s\n", m.c_str());
    g_pending.clear();
    g_last_compile.clear();
}

void set_source_prefix(size_t length) { g_source_prefix = length; }

}  // namespace vdbtool
