// A parser environment of the engine for the lifetime of an object.
#include <cctype>
#include <string>
#include <vector>

#include "errors.h"
#include "parser_environment.h"

namespace vdbtool {

ParserEnvironment::ParserEnvironment(VDBHANDLE engine, uint16_t variables, VDBPARSERRESOLVER resolver,
                                     VDBPARSERHANDLER handler) {
    handle_ = DBPARSERALLOCENVDLL(engine, variables, 0, resolver, handler);
    if (!handle_) throw EngineFailure{"cannot create a parser environment"};
    env_ = DBPARSERLOCKENV(handle_);
    // The destructor does not run for an object whose constructor throws, so the handle is freed
    // here.
    if (!env_) {
        DBPARSERFREEENV(handle_);
        throw EngineFailure{"cannot lock the parser environment"};
    }
}

ParserEnvironment::ParserEnvironment(VDBHANDLE engine, EnginesOwn) : borrowed_(true) {
    handle_ = DBGETPARSERENVDLL(engine);
    env_ = handle_ ? DBPARSERLOCKENV(handle_) : nullptr;
    // Nothing is released on this path: the handle belongs to the engine and no lock was obtained.
    if (!env_) throw EngineFailure{"cannot lock the engine's parser environment"};
}

ParserEnvironment::~ParserEnvironment() {
    if (borrowed_) {
        DBPARSERUNLOCKENV(handle_);
        return;
    }
    // The reset comes while the lock is still held, and the free last, as the other calls need the
    // handle.
    DBPARSERRESET(handle_);
    DBPARSERUNLOCKENV(handle_);
    DBPARSERFREEENV(handle_);
}

int16_t ParserEnvironment::compile(const std::string &text, const char *name, std::vector<uint8_t> &code,
                                   std::string &rest) {
    const char *src = text.c_str();
    // The compiler gets the address of src and may move it; what src points to afterwards becomes
    // `rest`. The size of `code` is the limit passed on, so it must be set beforehand and fit an
    // int16_t.
    int16_t rc = DBPARSERCOMPILE(env_, &src, code.data(), static_cast<int16_t>(code.size()), name);
    rest = src ? std::string(src) : std::string();
    return rc;
}

bool declares_foreign_function(const std::string &text) {
    static const char kWord[] = "DECLARE";
    // Each '#' is tried in turn, and what follows the word does not matter: "#Declared" counts
    // too.
    for (size_t i = text.find('#'); i != std::string::npos; i = text.find('#', i + 1)) {
        size_t k = 0;
        while (kWord[k] && i + 1 + k < text.size() &&
               std::toupper(static_cast<unsigned char>(text[i + 1 + k])) == kWord[k])
            ++k;
        // The terminating NUL is reached only when all letters matched.
        if (!kWord[k]) return true;
    }
    return false;
}

}  // namespace vdbtool
