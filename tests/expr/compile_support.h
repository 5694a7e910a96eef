// Helpers of the compiler tests: a compile state with an optional engine
// environment holding two small work areas, and a compact notation for the
// expected bytecode.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/environment.h"
#include "engine/work_area.h"
#include "expr/bytecode.h"
#include "expr/compile_state.h"
#include "expr/compiler.h"
#include "platform/memory.h"

namespace compiler_test {

using Bytes = std::vector<uint8_t>;

// Expected code, written as space-separated items:
//   17            a byte (decimal, as the opcode table numbers them)
//   w:-44         a little-endian 16-bit operand
//   n:NAME  n:    a NUL-terminated name (n: alone: the empty name)
//   N1.5/2        a number constant (value, decimals)
//   S'abc'  S''   a string constant (no blanks inside)
//   LT  LF        a logical constant
inline Bytes assemble(const std::string &text) {
    Bytes out;
    std::istringstream in(text);
    std::string item;
    while (in >> item) {
        if (item.rfind("w:", 0) == 0) {
            int v = std::atoi(item.c_str() + 2);
            out.push_back(static_cast<uint8_t>(v & 0xFF));
            out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        } else if (item.rfind("n:", 0) == 0) {
            for (char c : item.substr(2)) out.push_back(static_cast<uint8_t>(c));
            out.push_back(0);
        } else if (item[0] == 'N' && item.size() > 1) {
            double v = std::atof(item.c_str() + 1);
            int d = std::atoi(item.c_str() + item.find('/') + 1);
            uint8_t b[12] = {15, 'R', 8, static_cast<uint8_t>(d)};
            std::memcpy(b + 4, &v, 8);
            out.insert(out.end(), b, b + 12);
        } else if (item[0] == 'S') {
            std::string s = item.substr(2, item.size() - 3);
            out.push_back(15);
            out.push_back('C');
            out.push_back(static_cast<uint8_t>(s.size()));
            out.push_back(0);
            for (char c : s) out.push_back(static_cast<uint8_t>(c));
        } else if (item == "LT" || item == "LF") {
            uint8_t b[5] = {15, 'L', 1, 0, static_cast<uint8_t>(item[1])};
            out.insert(out.end(), b, b + 5);
        } else {
            out.push_back(static_cast<uint8_t>(std::atoi(item.c_str())));
        }
    }
    return out;
}

inline std::string hex(const Bytes &b) {
    std::string s;
    char buf[4];
    for (uint8_t x : b) {
        std::snprintf(buf, sizeof buf, "%02X ", x);
        s += buf;
    }
    return s;
}

// Area 0 "CUST" (NAME C 10, AGE N 3) and area 1 "ORD" (QTY N 5, NOTE M 10);
// area 0 is current.
class TestEnvironment {
public:
    TestEnvironment() {
        add("CUST", "cust.dbf", {{"NAME", 'C', 10}, {"AGE", 'N', 3}});
        add("ORD", "ord.dbf", {{"QTY", 'N', 5}, {"NOTE", 'M', 10}});
        env.current_area = 0;
        env.current_area_handle = env.area_handles[0];
    }
    ~TestEnvironment() {
        for (VDBHANDLE h : env.area_handles) vdb::mem::free(h);
    }
    TestEnvironment(const TestEnvironment &) = delete;
    TestEnvironment &operator=(const TestEnvironment &) = delete;

    vdb::Environment env;

private:
    struct F {
        const char *name;
        char type;
        uint8_t length;
    };
    void add(const char *alias, const char *file, std::initializer_list<F> fields) {
        vdb::WorkArea *a = nullptr;
        VDBHANDLE h = vdb::mem::make_object<vdb::WorkArea>(vdb::mem::Kind::WorkArea, &a);
        ASSERT_NE(h, 0u);
        std::strcpy(a->alias, alias);
        std::strcpy(a->table_file_name, file);
        uint32_t offset = 1;
        for (const F &f : fields) {
            vdb::FieldDesc d;
            std::strcpy(d.field_name, f.name);
            d.field_type = f.type;
            d.field_length = f.length;
            d.field_offset = offset;
            d.width = f.length;
            offset += f.length;
            a->fields.push_back(d);
        }
        a->field_count = static_cast<uint16_t>(a->fields.size());
        env.area_handles.push_back(h);
        env.area_count = static_cast<int16_t>(env.area_handles.size());
    }
};

// One compile state reused across compiles (defines and declares persist).
struct Compiling {
    vdb::expr::CompileState state;
    vdb::expr::CompileHost host;
    Bytes code;
    int16_t rc = 0;
    const char *stop = nullptr;

    int16_t compile(const char *source, int capacity = 4096) {
        code.assign(static_cast<size_t>(capacity), 0xEE);
        vdb::expr::Compiler c(state, host);
        rc = c.compile(source, code.data(), static_cast<int16_t>(capacity), &stop);
        code.resize(state.result_length);
        return rc;
    }
};

}  // namespace compiler_test
