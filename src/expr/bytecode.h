// The bytecode the compiler emits and the interpreter runs.
//
// A compiled expression is a byte string ending with opcode End (0). Each
// instruction is one opcode byte followed by its operands. 16-bit operands are
// little-endian; names are NUL-terminated upper-case strings. Positions are
// byte offsets from the start of the code buffer.
//
// Operand layouts ("u8", "i16" ... name the operand bytes after the opcode):
//
//   End      0   -                      end of the code being run
//   Add      1   -                      L + R
//   Sub      2   -                      L - R
//   Neg      3   -                      -R
//   Mul      4   -                      L * R
//   Div      5   -                      L / R
//   Mod      6   -                      L % R
//   Pow      7   -                      L ** R
//   Assign   8   -                      pop value, pop target, assign
//   Not      9   -                      logical not
//   Compare 10   u8 relation            relation bits: 1 greater, 2 equal, 4 less
//   Contains 11  -                      L $ R
//   And     12   -                      logical and (both sides evaluated)
//   Or      13   -                      logical or (both sides evaluated)
//   Field   14   i16 area (0-based), i16 field (0-based)
//   Const   15   u8 type, u8 length (0..127), u8 decimals, length bytes
//                  'C' n 0 <n chars> | 'L' 1 0 <'T'|'F'> | 'R' 8 d <double>
//   VarRef  16   name                   variable reference for assignment
//                                       (created empty when missing)
//   Builtin 17   i16 row                built-in table row (expr/builtin_table.h);
//                                       rows with count -1 are preceded by a
//                                       number constant holding the count
//   HostFn  18   i16 number             host function handler with this number
//   CallFn  19   i16 distance           FUNCTION body at (this opcode's
//                                       position + distance); negative
//   Stmt    20   -                      statement separator
//   Index   21   -                      subscript
//   MemVar  22   name                   existing memory variable
//   JumpF   23   i16 offset             pop logical; jump when false
//   Jump    24   i16 offset             jump
//   Loop    25   i16 offset             loop test (jump to the end when false)
//   Inc     26   -                      increment in place
//   Dec     27   -                      decrement in place
//   Local   28   i16 link, name         declare a LOCAL variable
//   Param   29   i16 link, name         declare a PARAMETERS variable from the stack
//   Delete  30   name                   delete the newest variable of that name
//   Copy    31   -                      make the top item an own copy of its value
//   NameRef 32   alias, name            run-time name, for assignment (alias may be "")
//   NameVal 33   alias, name            run-time name, for reading
//   BitAnd  34   -
//   BitOr   35   -
//   BitXor  36   -
//   Shl     37   -
//   Shr     38   -
//   BitNot  39   -
//   Compound 40  u8 sub-code            1 add, 2 subtract, 4 multiply, 5 divide
//   Declared 41  i16 row                declare-table row (foreign call)
//
// Jump offsets of 23, 24 and 25 count from the position of the offset field:
// target = position of the offset field + offset (signed 16-bit sum). The
// distance of 19 counts from the position of the opcode itself.
//
// The link fields of 28 and 29 hold the position of the previous link field
// (0 = none); the interpreter skips them.
//
// A FUNCTION header (jumped over by a preceding 24) is laid out as
//   i16 link (previous header position, 0 = none), u8 parameter count, name,
// and the function body follows the name's NUL directly, ending with its own
// opcode 0.
#pragma once

#include <cstdint>
#include <cstring>

namespace vdb::expr {

namespace op {
inline constexpr uint8_t End = 0;
inline constexpr uint8_t Add = 1;
inline constexpr uint8_t Sub = 2;
inline constexpr uint8_t Neg = 3;
inline constexpr uint8_t Mul = 4;
inline constexpr uint8_t Div = 5;
inline constexpr uint8_t Mod = 6;
inline constexpr uint8_t Pow = 7;
inline constexpr uint8_t Assign = 8;
inline constexpr uint8_t Not = 9;
inline constexpr uint8_t Compare = 10;
inline constexpr uint8_t Contains = 11;
inline constexpr uint8_t And = 12;
inline constexpr uint8_t Or = 13;
inline constexpr uint8_t Field = 14;
inline constexpr uint8_t Const = 15;
inline constexpr uint8_t VarRef = 16;
inline constexpr uint8_t Builtin = 17;
inline constexpr uint8_t HostFn = 18;
inline constexpr uint8_t CallFn = 19;
inline constexpr uint8_t Stmt = 20;
inline constexpr uint8_t Index = 21;
inline constexpr uint8_t MemVar = 22;
inline constexpr uint8_t JumpF = 23;
inline constexpr uint8_t Jump = 24;
inline constexpr uint8_t Loop = 25;
inline constexpr uint8_t Inc = 26;
inline constexpr uint8_t Dec = 27;
inline constexpr uint8_t Local = 28;
inline constexpr uint8_t Param = 29;
inline constexpr uint8_t Delete = 30;
inline constexpr uint8_t Copy = 31;
inline constexpr uint8_t NameRef = 32;
inline constexpr uint8_t NameVal = 33;
inline constexpr uint8_t BitAnd = 34;
inline constexpr uint8_t BitOr = 35;
inline constexpr uint8_t BitXor = 36;
inline constexpr uint8_t Shl = 37;
inline constexpr uint8_t Shr = 38;
inline constexpr uint8_t BitNot = 39;
inline constexpr uint8_t Compound = 40;
inline constexpr uint8_t Declared = 41;
inline constexpr uint8_t Last = 41;   // opcodes above this are corrupt code
}  // namespace op

// Relation bits of opcode 10.
namespace rel {
inline constexpr uint8_t Greater = 1;
inline constexpr uint8_t Equal = 2;
inline constexpr uint8_t Less = 4;
}  // namespace rel

// Sub-codes of opcode 40.
namespace compound {
inline constexpr uint8_t Add = 1;
inline constexpr uint8_t Sub = 2;
inline constexpr uint8_t Mul = 4;
inline constexpr uint8_t Div = 5;
}  // namespace compound

// Type letters of constants (opcode 15).
inline constexpr uint8_t kConstString = 'C';
inline constexpr uint8_t kConstLogical = 'L';
inline constexpr uint8_t kConstReal = 'R';
inline constexpr uint8_t kMaxConstLength = 127;

// Little-endian 16-bit operands.
inline int16_t read_i16(const uint8_t *p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}
inline void write_i16(uint8_t *p, int16_t v) {
    uint16_t u = static_cast<uint16_t>(v);
    p[0] = static_cast<uint8_t>(u & 0xFF);
    p[1] = static_cast<uint8_t>(u >> 8);
}
// The 8-byte double of an 'R' constant (native little-endian IEEE layout).
inline double read_double(const uint8_t *p) {
    double d;
    std::memcpy(&d, p, sizeof d);
    return d;
}

}  // namespace vdb::expr
