// Shared helpers of the interpreter tests: a parser environment, compiling
// and running source text, and hand-assembled bytecode.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "veldadb.h"

namespace rt {

// The value an execute delivered.
struct Value {
    int16_t rc = 0;
    char type = 0;
    uint32_t length = 0;
    int decimals = 0;
    std::string bytes;   // the delivered bytes (the double's 8 bytes for R)
    double number() const {
        double d = 0;
        if (bytes.size() >= sizeof d) std::memcpy(&d, bytes.data(), sizeof d);
        return d;
    }
};

// Bytecode written by hand, for what source text cannot express.
class Code {
public:
    Code &op(uint8_t o) { b_.push_back(o); return *this; }
    Code &i16(int16_t v) {
        b_.push_back(static_cast<uint8_t>(v & 0xFF));
        b_.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        return *this;
    }
    Code &name(const char *n) {
        b_.insert(b_.end(), n, n + std::strlen(n) + 1);
        return *this;
    }
    Code &str(const std::string &s) {
        op(15).op('C').op(static_cast<uint8_t>(s.size())).op(0);
        b_.insert(b_.end(), s.begin(), s.end());
        return *this;
    }
    Code &num(double d, uint8_t dec = 0) {
        op(15).op('R').op(8).op(dec);
        uint8_t raw[8];
        std::memcpy(raw, &d, 8);
        b_.insert(b_.end(), raw, raw + 8);
        return *this;
    }
    Code &logical(bool t) { return op(15).op('L').op(1).op(0).op(t ? 'T' : 'F'); }
    Code &end() { return op(0); }
    const uint8_t *data() const { return b_.data(); }
    std::vector<uint8_t> &bytes() { return b_; }
    size_t size() const { return b_.size(); }

private:
    std::vector<uint8_t> b_;
};

// A parser environment for one test, locked for its whole life.
class Parser {
public:
    explicit Parser(VDBHANDLE engine = 0, uint16_t variables = 64,
                    VDBPARSERRESOLVER resolver = nullptr, VDBPARSERHANDLER handler = nullptr,
                    int16_t key_mode = 0) {
        handle = DBPARSERALLOCENVDLL(engine, variables, key_mode, resolver, handler);
        env = DBPARSERLOCKENV(handle);
    }
    ~Parser() {
        DBPARSERRESET(handle);
        DBPARSERUNLOCKENV(handle);
        DBPARSERFREEENV(handle);
    }
    Parser(const Parser &) = delete;
    Parser &operator=(const Parser &) = delete;

    // Compiles text; the compile result code is returned.
    int16_t compile(const std::string &text, std::vector<uint8_t> &code) {
        code.assign(8192, 0);
        const char *src = text.c_str();
        return DBPARSERCOMPILE(env, &src, code.data(), static_cast<int16_t>(code.size()), "test");
    }

    Value execute(const uint8_t *code, void *user_record = nullptr, uint16_t out_size = 512) {
        Value v;
        std::vector<char> out(out_size + 1u, 0);
        v.rc = DBPARSEREXECUTE(env, code, user_record, 0, out.data(), out_size);
        v.type = DBPARSERRESULTTYPE(env);
        v.length = DBPARSERRESULTLENGTH(env);
        v.decimals = DBPARSERRESULTDECIMALS(env);
        if (v.rc == 0) v.bytes.assign(out.data(), v.length <= out_size ? v.length : out_size);
        return v;
    }

    // Compiles and runs text; a compile error is returned in rc as well.
    Value eval(const std::string &text, void *user_record = nullptr) {
        std::vector<uint8_t> code;
        int16_t rc = compile(text, code);
        if (rc) {
            Value v;
            v.rc = rc;
            return v;
        }
        Value v = execute(code.data(), user_record);
        if (v.rc) DBPARSERRESET(handle);
        return v;
    }

    // Items on the value stack.
    uint16_t depth() const;
    // Abort points active in the parser environment.
    int abort_depth() const;

    VDBHANDLE handle = 0;
    VDBPARSERENV *env = nullptr;
};

// Silences message boxes for the life of the object and counts them.
class QuietUi {
public:
    QuietUi();
    ~QuietUi();
    static int messages;
};

}  // namespace rt
