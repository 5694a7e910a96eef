// The manual page and the bash completion script, made from the help texts.
#include "manual.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

namespace vdbtool {
namespace {

// Text for roff: backslashes as \e, option dashes as \-, and a line that
// would begin with a control character ('.' or ') protected by \&.
std::string roff(const std::string &text) {
    // The scan is a single pass over the input, so the backslashes added here are never escaped a
    // second time.
    std::string out;
    // The text counts as the beginning of a line even where the caller puts \fB before it; the
    // extra \& prints nothing there.
    bool line_start = true;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (line_start && (c == '.' || c == '\'')) out += "\\&";
        // Taken from the input character, so only the first character after a newline is guarded:
        // the dot in "a.b" stays as it is, while "a\n.b" becomes "a\n\&.b".
        line_start = c == '\n';
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    return out;
}

// The lines of a text, without their leading blanks.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Only blanks are stripped, not tabs. A line of nothing but blanks stays in the list as an
        // empty string, and an empty text gives an empty list.
        size_t b = line.find_first_not_of(' ');
        lines.push_back(b == std::string::npos ? "" : line.substr(b));
    }
    return lines;
}

// The cast keeps bytes above 127 from reaching isalnum as negative values, for which its result is
// undefined.
bool option_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

// A word for a shell script between double quotes: only option names and
// command names, which hold no character the shell would read.
std::string words(const std::vector<std::string> &list) {
    std::string out;
    for (const auto &w : list) out += (out.empty() ? "" : " ") + w;
    return out;
}

}  // namespace

// One pass over the text: "list TABLE [--index FILE] [--csv]" gives --index and --csv, and only
// --index goes into `with_value`, because a bracket and not a blank follows --csv.
std::vector<std::string> usage_options(const std::string &usage, std::vector<std::string> *with_value) {
    std::vector<std::string> found;
    // The bound is written as a sum because size() - 2 would wrap around for texts shorter than
    // two characters.
    for (size_t i = 0; i + 2 < usage.size(); ++i) {
        // Two dashes inside a word, as in "a--b", start no option.
        if (usage[i] != '-' || usage[i + 1] != '-' || (i > 0 && option_char(usage[i - 1]))) continue;
        size_t e = i + 2;
        while (e < usage.size() && option_char(usage[e])) ++e;
        const std::string name = usage.substr(i, e - i);
        // A bare "--" is dropped. For a repeated option the first mention alone decides whether it
        // takes a value.
        if (name.size() > 2 && std::find(found.begin(), found.end(), name) == found.end()) {
            found.push_back(name);
            // A value follows when the next character after one blank
            // starts a word in capitals.
            if (with_value && e + 1 < usage.size() && usage[e] == ' ' &&
                std::isupper(static_cast<unsigned char>(usage[e + 1])))
                with_value->push_back(name);
        }
        // The loop's own ++i then steps over the character at e, which is no option character and
        // so cannot begin the next name.
        i = e;
    }
    return found;
}

std::string man_page(const ToolHelp &help) {
    std::string m;
    m += ".\\\" The manual page of veldadb, made by `veldadb --man` from its help texts.\n";
    // The empty third argument of .TH is the date, so the page does not change from one build to
    // the next.
    m += ".TH VELDADB 1 \"\" \"veldadb " + std::string(help.version) + "\" \"User Commands\"\n";
    m += ".SH NAME\nveldadb \\- run scripts and look after DBF tables, NTX indexes and DBT memo files\n";
    m += ".SH SYNOPSIS\n.B veldadb\n[\\fB\\-\\-raw\\fR] [\\fB\\-\\-encoding\\fR \\fINAME\\fR] \\fICOMMAND\\fR [\\fIARGS\\fR]\n";
    m += ".SH DESCRIPTION\n";
    m += "\\fBveldadb\\fR is the command-line host of the VELDADB engine. It runs scripts of the\n"
         "engine's language, evaluates expressions, and creates, lists, indexes, checks,\n"
         "repairs and changes tables. Every command prints its own usage with\n"
         "\\fBveldadb\\fR \\fICOMMAND\\fR \\fB\\-\\-help\\fR. Options take their value as the next\n"
         "argument or after an equals sign (\\fB\\-\\-index=bycust.ntx\\fR).\n";
    m += ".SH COMMANDS\n";
    for (const auto &c : help.commands) {
        const std::vector<std::string> usage = lines_of(c.usage);
        m += ".TP\n";
        // .TP takes the line after it as the tag, here the first usage line. Continuation lines
        // fall into the indented body, where .br keeps roff from filling them into one paragraph.
        for (size_t i = 0; i < usage.size(); ++i) {
            if (i) m += ".br\n";
            m += "\\fB" + roff(usage[i]) + "\\fR\n";
        }
        m += roff(c.help) + "\n";
        // .nf turns filling off so that the command line is printed as written; .RS and .RE keep
        // the example indented under its command.
        m += ".RS\n.PP\nExample:\n.PP\n.nf\n" + roff(c.example) + "\n.fi\n.RE\n";
    }
    m += ".SH OPTIONS\n";
    for (const auto &line : lines_of(help.options)) {
        if (line.empty()) continue;
        // The leading blanks are already gone, so the first double blank separates name and text:
        // "--raw   text" splits at 5. A single blank, as between an option and its value, stays in
        // the name.
        size_t gap = line.find("  ");
        std::string name = gap == std::string::npos ? line : line.substr(0, gap);
        // The piece from the gap on holds at least two blanks, so lines_of returns at least one
        // line and [0] exists.
        std::string text = gap == std::string::npos ? "" : lines_of(line.substr(gap))[0];
        m += ".TP\n\\fB" + roff(name) + "\\fR\n" + roff(text) + "\n";
    }
    m += ".SH NOTES\n";
    std::string notes = help.notes;
    size_t exit = notes.find("Exit codes:");
    // Without the "Exit codes:" heading, exit is npos and substr takes the whole text.
    m += roff(notes.substr(0, exit)) + "\n";
    if (exit != std::string::npos) m += ".SH EXIT STATUS\n" + roff(notes.substr(exit)) + "\n";
    m += ".SH SEE ALSO\nThe README of VELDADB: the engine, its C interface and the main job.\n";
    return m;
}

std::string bash_completion(const ToolHelp &help) {
    std::vector<std::string> names, leading = usage_options(help.options);
    // One list serves all commands, as the script skips values while it is still looking for the
    // command. An option that takes a value in one usage is therefore treated so everywhere.
    std::vector<std::string> valued = {"--encoding"};
    std::string cases;
    for (const auto &c : help.commands) {
        names.push_back(c.name);
        std::vector<std::string> with_value;
        std::vector<std::string> options = usage_options(c.usage, &with_value);
        for (const auto &o : with_value)
            if (std::find(valued.begin(), valued.end(), o) == valued.end()) valued.push_back(o);
        cases += "        " + std::string(c.name) + ") opts=\"" + words(options) + "\" ;;\n";
    }
    std::string valued_pattern;
    // Gives a case pattern such as "--encoding|--index"; the initial entry keeps it from being
    // empty, which bash would reject as a syntax error.
    for (const auto &o : valued) valued_pattern += (valued_pattern.empty() ? "" : "|") + o;
    std::string s;
    s += "# bash completion for veldadb, made by `veldadb --bash-completion` from its help texts.\n";
    s += "# Completes commands, options, table files (*.dbf), index files (*.ntx), scripts (*.prg).\n\n";
    // The helper reads `cur` from its caller through bash's dynamic scoping. IFS is a newline
    // alone so that names with blanks stay whole, and since ${f,,} lowers the name, $1 must be in
    // lower case.
    s += "_veldadb_files() {\n"
         "    # Files whose extension is $1 (in any case) and directories.\n"
         "    local IFS=$'\\n' f\n"
         "    compopt -o filenames 2>/dev/null\n"
         "    COMPREPLY=($(compgen -d -- \"$cur\"))\n"
         "    for f in $(compgen -f -- \"$cur\"); do\n"
         "        [[ -f $f && ${f,,} == *.$1 ]] && COMPREPLY+=(\"$f\")\n"
         "    done\n"
         "}\n\n";
    // The loop finds the command and counts in n the arguments before the cursor: after "list
    // --index a.ntx b.dbf " n is 1, as the option's value is skipped. Bash takes the first
    // matching case, so --index, --relate and --sqlite must stand before the general pattern, and
    // run:0, sql:0 and eval:* before *:0.
    s += "_veldadb() {\n"
         "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "    local commands=\"" + words(names) + "\"\n"
         "    local cmd=\"\" opts=\"\" i n=0\n"
         "    COMPREPLY=()\n"
         "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "        case ${COMP_WORDS[i]} in\n"
         "            " + valued_pattern + ") ((i++)) ;;\n"
         "            -*) ;;\n"
         "            *) if [[ -z $cmd ]]; then cmd=${COMP_WORDS[i]}; else ((n++)); fi ;;\n"
         "        esac\n"
         "    done\n"
         "    if [[ -z $cmd ]]; then\n"
         "        if [[ $cur == -* ]]; then\n"
         "            COMPREPLY=($(compgen -W \"" + words(leading) + "\" -- \"$cur\"))\n"
         "        else\n"
         "            COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n"
         "        fi\n"
         "        return\n"
         "    fi\n"
         "    case $prev in\n"
         "        --index) _veldadb_files ntx; return ;;\n"
         "        --relate) _veldadb_files dbf; return ;;\n"
         "        --sqlite) compopt -o default 2>/dev/null; return ;;\n"
         "        " + valued_pattern + ") return ;;\n"
         "    esac\n"
         "    case $cmd in\n" + cases +
         "    esac\n"
         "    if [[ $cur == -* ]]; then\n"
         "        COMPREPLY=($(compgen -W \"$opts --raw --encoding --help\" -- \"$cur\"))\n"
         "        return\n"
         "    fi\n"
         "    case $cmd:$n in\n"
         "        run:0) _veldadb_files prg ;;\n"
         "        sql:0) COMPREPLY=($(compgen -W \"list copy-to copy-from\" -- \"$cur\")) ;;\n"
         "        eval:*|sql:*) compopt -o default 2>/dev/null ;;\n"
         "        *:0) _veldadb_files dbf ;;\n"
         "        index:*|reindex:*|check:*|repair:*) _veldadb_files ntx ;;\n"
         "        *) compopt -o default 2>/dev/null ;;\n"
         "    esac\n"
         "}\n"
         "complete -F _veldadb veldadb\n";
    return s;
}

}  // namespace vdbtool
