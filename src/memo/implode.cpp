// Implode (LZ77 with hash chains and one-step lazy matching) and explode
// (table-driven Huffman decoding) of the PKWARE implode stream format.
#include "memo/implode.h"

#include <bit>
#include <cstring>
#include <memory>
#include <new>

namespace vdb::memo {
namespace {

// Compresses and expands byte streams made of literals and copies of earlier output, using fixed
// prefix codes worked out at compile time. When compressing, Imploder walks the input once, looks
// up earlier positions in MatchTables, and sends each chosen literal or copy through BitWriter.
// When expanding, run_explode keeps upcoming bits in a 64-bit accumulator and looks codes up in
// tables built from the same lengths, so both directions agree. A source object supplies further
// input, which lets one decoder serve both memory and callback input. The public functions at the
// end check arguments and, for compression, allocate and clear the match tables first.
constexpr unsigned max_match = 518;
constexpr unsigned end_length = 519;

// Code lengths of the three fixed Huffman codes, run-length packed: each byte
// is (count - 1) * 16 + bit length, for consecutive symbols.
constexpr uint8_t literal_lengths_packed[] = {
    11, 124, 8,  7,  28, 7,   188, 13,  76,  4,   10,  8,   12, 10, 12, 10, 8,  23, 8,  9,  7,  6,  7,  8,  7,
    6,  55,  8,  23, 24, 12,  11,  7,   9,   11,  12,  6,   7,  22, 5,  7,  24, 6,  11, 9,  6,  7,  22, 7,  11,
    38, 7,   9,  8,  25, 11,  8,   11,  9,   12,  8,   12,  5,  38, 5,  38, 5,  11, 7,  5,  6,  21, 6,  10, 53,
    8,  7,   24, 10, 27, 44,  253, 253, 253, 252, 252, 252, 13, 12, 45, 12, 45, 12, 61, 12, 45, 44, 173};
constexpr uint8_t length_lengths_packed[] = {2, 35, 36, 53, 38, 23};
constexpr uint8_t distance_lengths_packed[] = {2, 20, 53, 230, 247, 151, 248};

// Copy lengths: symbol -> base length and number of extra bits.
constexpr uint16_t length_base[16] = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
// Symbol 9, with base 12 and 2 extra bits, covers lengths 12 to 15, ending just below the base of
// symbol 10. Symbol 15 covers 264 to 519, so the end marker is simply its highest value.
constexpr uint8_t length_extra[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

// Each maximum must be at least the longest code in its set: it sizes the decode table and limits
// how far build_codes fills it.
constexpr unsigned literal_bits_max = 13;
constexpr unsigned length_bits_max = 7;
constexpr unsigned distance_bits_max = 8;

// A code as it appears in the stream: `bits` are sent least significant bit
// first, `count` of them.
struct Code {
    uint32_t bits = 0;
    uint8_t count = 0;
};

// The encoding arrays are indexed by symbol or copy length, the decoding arrays by raw stream
// bits. Entries 0 and 1 of length_with_extra stay empty, because the shortest copy is 2.
struct Tables {
    Code literal[256];
    Code distance[64];
    Code length_with_extra[end_length + 1];  // length code followed by its extra bits
    // Decoding: indexed by the next max-bits of the stream; low byte symbol,
    // high byte code length.
    uint16_t literal_decode[1u << literal_bits_max];
    uint16_t length_decode[1u << length_bits_max];
    uint16_t distance_decode[1u << distance_bits_max];
};

// A packed byte 0x35, for example, gives four consecutive symbols the length 5. The bound on
// symbol keeps an overlong table from writing past lengths.
template <size_t N>
constexpr void unpack_lengths(const uint8_t *packed, size_t packed_size, uint8_t (&lengths)[N]) {
    size_t symbol = 0;
    for (size_t i = 0; i < packed_size; ++i) {
        unsigned count = (packed[i] >> 4) + 1;
        unsigned length = packed[i] & 15;
        while (count-- && symbol < N) lengths[symbol++] = static_cast<uint8_t>(length);
    }
}

// Canonical codes (shorter codes first, then by symbol); the format sends
// each code most significant bit first with every bit inverted, which for an
// LSB-first bit stream is the reversed complement.
template <size_t N>
constexpr void build_codes(const uint8_t (&lengths)[N], Code (&codes)[N], uint16_t *decode, unsigned max_bits) {
    unsigned count_of[16] = {};
    for (size_t s = 0; s < N; ++s) ++count_of[lengths[s]];
    unsigned next[16] = {};
    unsigned code = 0;
    // Finds the first code of each length. With one 2-bit code and three 3-bit codes, next[2] is 0
    // and next[3] is (0 + 1) << 1 = 2, so the 3-bit codes are 010, 011 and 100.
    for (unsigned len = 1; len < 16; ++len) {
        next[len] = code;
        code = (code + count_of[len]) << 1;
    }
    for (size_t s = 0; s < N; ++s) {
        unsigned len = lengths[s];
        unsigned c = next[len]++;
        uint32_t reversed = 0;
        // For the 3-bit code 010, reversing the bits gives 010 and inverting them gives 101, so 5
        // is stored.
        for (unsigned i = 0; i < len; ++i) reversed |= (((c >> (len - 1 - i)) & 1u) ^ 1u) << i;
        codes[s].bits = reversed;
        codes[s].count = static_cast<uint8_t>(len);
        // Fills every index whose low len bits are this code, whatever bits follow it. A 3-bit
        // code 5 in a 7-bit table takes indexes 5, 13, 21 and so on, 16 in all, so decoding needs
        // a single lookup.
        for (uint32_t fill = reversed; fill < (1u << max_bits); fill += 1u << len)
            decode[fill] = static_cast<uint16_t>(s | (len << 8));
    }
}

constexpr Tables make_tables() {
    Tables t{};
    uint8_t lit_len[256] = {};
    uint8_t len_len[16] = {};
    uint8_t dist_len[64] = {};
    unpack_lengths(literal_lengths_packed, sizeof literal_lengths_packed, lit_len);
    unpack_lengths(length_lengths_packed, sizeof length_lengths_packed, len_len);
    unpack_lengths(distance_lengths_packed, sizeof distance_lengths_packed, dist_len);
    Code length_codes[16];
    build_codes(lit_len, t.literal, t.literal_decode, literal_bits_max);
    build_codes(len_len, length_codes, t.length_decode, length_bits_max);
    build_codes(dist_len, t.distance, t.distance_decode, distance_bits_max);
    for (unsigned s = 0; s < 16; ++s) {
        for (unsigned extra = 0; extra < (1u << length_extra[s]); ++extra) {
            unsigned length = length_base[s] + extra;
            if (length > end_length) break;
            Code &c = t.length_with_extra[length];
            // The extra bits go above the code because the stream is sent from the low bit up; the
            // decoder reads the code first, then the extra bits.
            c.bits = length_codes[s].bits | (extra << length_codes[s].count);
            c.count = static_cast<uint8_t>(length_codes[s].count + length_extra[s]);
        }
    }
    return t;
}

// Built at compile time: no start-up work and no state.
constexpr Tables code_tables = make_tables();

constexpr const Tables &tables() { return code_tables; }

// Every code is complete: each bit pattern decodes to a symbol, so the
// decoder needs no invalid-code case.
constexpr bool complete(const uint16_t *decode, size_t n) {
    // An entry that no code filled is still zero from the initialization in make_tables, so its
    // length byte is 0.
    for (size_t i = 0; i < n; ++i)
        if ((decode[i] >> 8) == 0) return false;
    return true;
}
// A gap in any of the three code sets stops the build here. run_explode depends on this, since a
// zero length would make it consume too few bits.
static_assert(complete(code_tables.literal_decode, 1u << literal_bits_max));
static_assert(complete(code_tables.length_decode, 1u << length_bits_max));
static_assert(complete(code_tables.distance_decode, 1u << distance_bits_max));

inline void store32(uint8_t *p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 4);
    } else {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        p[3] = static_cast<uint8_t>(v >> 24);
    }
}

// Puts the first byte in memory into the low bits on either byte order. Both refill and
// match_length depend on that order. The memcpy allows p to be unaligned.
inline uint64_t load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// Returns how many low distance bits are sent raw beside the distance symbol: 64 symbols times 2^4
// reach 1024, times 2^6 reach 4096. 0 marks a size that implode refuses.
int dictionary_bits(unsigned dictionary) {
    switch (dictionary) {
    case 1024: return 4;
    case 2048: return 5;
    case 4096: return 6;
    default: return 0;
    }
}

// ---------------------------------------------------------------- implode

class BitWriter {
public:
    BitWriter(uint8_t *out, size_t capacity) : begin_(out), out_(out), end_(out + capacity) {}

    // count <= 32; the accumulator holds fewer than 32 bits between calls.
    void put(uint32_t bits, unsigned count) {
        acc_ |= static_cast<uint64_t>(bits) << fill_;
        fill_ += count;
        // With 30 bits held and 9 added, 39 are pending: four bytes go out and 7 bits stay.
        if (fill_ >= 32) {
            if (end_ - out_ >= 4) {
                store32(out_, static_cast<uint32_t>(acc_));
                out_ += 4;
            } else {
                // Four complete bytes are due, so less room than that means the stream cannot fit.
                // The accumulator is still drained below, which keeps fill_ under 32 and later
                // shifts valid.
                full_ = true;
            }
            acc_ >>= 32;
            fill_ -= 32;
        }
    }

    // Writes the last partial bytes; returns false when the stream did not fit.
    bool finish() {
        while (!full_ && fill_ > 0) {
            if (out_ == end_) {
                full_ = true;
                break;
            }
            *out_++ = static_cast<uint8_t>(acc_);
            acc_ >>= 8;
            // With 11 bits left, the first pass leaves 3 and the second 0, so two bytes are
            // written; the unused high bits of the last one are zero.
            fill_ = fill_ > 8 ? fill_ - 8 : 0;
        }
        return !full_;
    }

    bool full() const { return full_; }
    size_t size() const { return static_cast<size_t>(out_ - begin_); }

private:
    uint8_t *begin_;
    uint8_t *out_;
    uint8_t *end_;
    uint64_t acc_ = 0;
    unsigned fill_ = 0;
    bool full_ = false;
};

constexpr unsigned hash_bits = 15;
constexpr unsigned window_mask = 4095;  // the chain ring covers the largest dictionary
constexpr unsigned max_chain = 48;      // candidates examined per position
constexpr unsigned nice_length = 128;   // a match this long ends the search
constexpr unsigned lazy_limit = 32;     // a match this long is taken without looking one byte ahead

// Positions are stored plus one, so 0 marks an empty slot.
struct MatchTables {
    // head holds the newest position for each hash, and chain, indexed by position modulo 4096,
    // the one before it with the same hash. Following chain therefore visits ever older positions.
    uint32_t head[1u << hash_bits];
    uint32_t chain[window_mask + 1];
    uint32_t pair[1u << 16];  // last position of each two-byte pair
};

// Expects head and pair to be zeroed before run, which is meant to be called once per object. It
// keeps references to the tables and the writer, so both must outlive it.
class Imploder {
public:
    Imploder(const uint8_t *in, size_t n, MatchTables &m, unsigned dictionary, int dict_bits, LiteralMode mode,
             BitWriter &w)
        : in_(in), n_(n), m_(m), dictionary_(dictionary), dict_bits_(dict_bits), ascii_(mode == LiteralMode::ascii),
          w_(w), t_(tables()) {}

    // Lazy matching: a match found at p - 1 is held back until p has been searched. If p offers a
    // longer one, the byte at p - 1 becomes a literal and the new match is held instead.
    void run() {
        size_t p = 0;
        bool pending = false;  // the byte at p - 1 is not yet emitted
        unsigned prev_len = 0, prev_dist = 0;
        while (p < n_) {
            // Output is already lost at this point, and finish will report the failure, so further
            // searching would be wasted.
            if (w_.full()) return;
            unsigned len = 0, dist = 0;
            if (!pending) prev_len = 0;
            // When the held match is long enough, the search is skipped and len stays 0, so the
            // test below takes the held match.
            if (prev_len < lazy_limit) find(p, prev_len, len, dist);
            // Must follow find: inserting p first would offer p as its own match at distance 0,
            // and would overwrite the ring slot of p - 4096, which is still within reach of the
            // largest dictionary.
            insert(p);
            if (pending && prev_len >= 2 && len <= prev_len) {
                size_t end = p - 1 + prev_len;
                emit_match(p - 1, prev_len, prev_dist);
                // The bytes covered by the copy are entered too, so later matches can start inside
                // it. For a match of 5 at position 10, p is 11 and end is 15: 10 and 11 are
                // already in, and 12 to 14 are added.
                for (size_t q = p + 1; q < end; ++q) insert(q);
                p = end;
                pending = false;
                continue;
            }
            if (pending) emit_literal(in_[p - 1]);
            pending = true;
            prev_len = len;
            prev_dist = dist;
            ++p;
        }
        // The held byte is the last one of the input, where no match of 2 can start, so it is
        // always a literal. Empty input skips this and produces only the end code.
        if (pending) emit_literal(in_[n_ - 1]);
        const Code &e = t_.length_with_extra[end_length];
        w_.put(1u | (e.bits << 1), 1u + e.count);
    }

private:
    uint32_t hash3(size_t p) const {
        uint32_t v = in_[p] | (uint32_t{in_[p + 1]} << 8) | (uint32_t{in_[p + 2]} << 16);
        return (v * 2654435761u) >> (32 - hash_bits);
    }

    // The pair table needs two bytes and the hash three, so the early returns keep the last
    // positions from reading past the input.
    void insert(size_t p) {
        if (p + 1 >= n_) return;
        m_.pair[in_[p] | (unsigned{in_[p + 1]} << 8)] = static_cast<uint32_t>(p + 1);
        if (p + 2 >= n_) return;
        uint32_t h = hash3(p);
        m_.chain[p & window_mask] = m_.head[h];
        m_.head[h] = static_cast<uint32_t>(p + 1);
    }

    unsigned match_length(size_t a, size_t b, unsigned limit) const {
        unsigned k = 0;
        while (k + 8 <= limit) {
            uint64_t x = load64(in_ + a + k) ^ load64(in_ + b + k);
            // The lowest differing bit identifies the first differing byte: bit 19 lies in byte 2,
            // so two more bytes match.
            if (x) return k + (static_cast<unsigned>(std::countr_zero(x)) >> 3);
            k += 8;
        }
        while (k < limit && in_[a + k] == in_[b + k]) ++k;
        return k;
    }

    // Longest earlier match at p that beats `better_than`.
    void find(size_t p, unsigned better_than, unsigned &best_len, unsigned &best_dist) {
        size_t left = n_ - p;
        unsigned limit = left < max_match ? static_cast<unsigned>(left) : max_match;
        best_len = 0;
        if (limit < 2 || better_than >= limit) return;
        // Starting from at least 1 means a candidate must match 2 bytes or more to count.
        unsigned best = better_than > 1 ? better_than : 1;
        if (limit >= 3) {
            uint32_t cand = m_.head[hash3(p)];
            // With a match of 8 or more already held, only 12 candidates are tried, since a better
            // one is less needed.
            unsigned chain = better_than >= 8 ? max_chain / 4 : max_chain;
            while (cand && chain--) {
                size_t c = cand - 1;
                size_t d = p - c;
                // Candidates only get older along the chain, so the first one out of reach ends
                // the search. This also stops before any ring slot that a newer position has
                // reused.
                if (d > dictionary_) break;
                // A candidate can beat best only if it also agrees at offset best, so this one
                // comparison rejects most failures cheaply. best stays below limit, which keeps
                // the index inside the input.
                if (in_[c + best] == in_[p + best]) {
                    unsigned l = match_length(c, p, limit);
                    // Hash collisions can bring up 2-byte matches; these are allowed only up to
                    // distance 256, the most that 64 distance symbols with 2 low bits can express.
                    if (l > best && (l >= 3 || d <= 256)) {
                        best = l;
                        best_len = l;
                        best_dist = static_cast<unsigned>(d);
                        if (l >= nice_length || l >= limit) return;
                    }
                }
                cand = m_.chain[c & window_mask];
            }
        }
        // The three-byte hash cannot look up two-byte matches, so the pair table supplies the
        // latest one, but only when nothing of length 2 or more is held or found.
        if (best_len == 0 && better_than < 2) {
            uint32_t cand = m_.pair[in_[p] | (unsigned{in_[p + 1]} << 8)];
            if (cand && p - (cand - 1) <= 256) {
                best_len = 2;
                best_dist = static_cast<unsigned>(p - (cand - 1));
            }
        }
    }

    void emit_literal(uint8_t b) {
        if (ascii_) {
            const Code &c = t_.literal[b];
            // The shift leaves bit 0 clear, which is the flag for a literal.
            w_.put(c.bits << 1, 1u + c.count);
        } else {
            w_.put(uint32_t{b} << 1, 9);
        }
    }

    void emit_match(size_t at, unsigned len, unsigned dist) {
        unsigned low_bits = len == 2 ? 2u : static_cast<unsigned>(dict_bits_);
        // Distances are sent less one. With 6 low bits, distance 1000 becomes 999, split into
        // symbol 15 and low bits 39; the decoder computes 15 * 64 + 39 + 1 = 1000.
        unsigned d = dist - 1;
        const Code &dc = t_.distance[d >> low_bits];
        const Code &lc = t_.length_with_extra[len];
        if (ascii_ && len <= 3) {
            // Coded literals can be cheaper than a short copy.
            unsigned copy_cost = 1u + lc.count + dc.count + low_bits;
            unsigned literal_cost = 0;
            for (unsigned i = 0; i < len; ++i) literal_cost += 1u + t_.literal[in_[at + i]].count;
            // On a tie the literals win.
            if (literal_cost <= copy_cost) {
                for (unsigned i = 0; i < len; ++i) emit_literal(in_[at + i]);
                return;
            }
        }
        w_.put(1u | (lc.bits << 1), 1u + lc.count);
        w_.put(dc.bits | ((d & ((1u << low_bits) - 1)) << dc.count), dc.count + low_bits);
    }

    const uint8_t *in_;
    size_t n_;
    MatchTables &m_;
    size_t dictionary_;
    int dict_bits_;
    bool ascii_;
    BitWriter &w_;
    const Tables &t_;
};

// ---------------------------------------------------------------- explode

struct MemorySource {
    // The whole input was handed over at the start, so reaching its end is final.
    bool next(const uint8_t *&, const uint8_t *&) { return false; }
};

struct CallbackSource {
    ExplodeRead read;
    void *context;
    uint8_t block[4096];
    bool next(const uint8_t *&ptr, const uint8_t *&end) {
        size_t got = read(context, block, sizeof block);
        if (got == 0) return false;
        // Keeps end inside block even if the callback returns more than was asked for.
        if (got > sizeof block) got = sizeof block;
        ptr = block;
        end = block + got;
        return true;
    }
};

template <class Source>
ImplodeStatus run_explode(Source &src, const uint8_t *ptr, const uint8_t *end, uint8_t *out, size_t capacity,
                          size_t *out_size) {
    const Tables &t = tables();
    uint8_t *const begin = out;
    uint8_t *const limit = out + capacity;
    uint64_t acc = 0;
    unsigned fill = 0;
    unsigned pad = 0;  // zero bits added at the top of acc after the input ended

    auto refill = [&] {
        if (end - ptr >= 8) {
            // Loads eight bytes but counts only the whole ones that fit. With fill 20, ptr moves 5
            // bytes and fill becomes 60. Bits above fill may already be in acc; the next load ORs
            // the same values over them, so they do no harm.
            acc |= load64(ptr) << fill;
            ptr += (63 - fill) >> 3;
            fill |= 56;
            return;
        }
        while (fill <= 56) {
            if (ptr == end && !src.next(ptr, end)) {
                // Zeros stand in for input past the end, so lookups can go on without a check.
                // They sit above all real bits, so fill < pad means that some of them have been
                // consumed, which is how a cut stream is noticed.
                pad += 8;
                fill += 8;
                continue;
            }
            acc |= static_cast<uint64_t>(*ptr++) << fill;
            fill += 8;
        }
    };
    auto drop = [&](unsigned count) {
        acc >>= count;
        fill -= count;
    };
    auto finish = [&](ImplodeStatus s) {
        if (out_size) *out_size = static_cast<size_t>(out - begin);
        return s;
    };

    refill();
    unsigned mode = static_cast<unsigned>(acc & 0xFF);
    unsigned dict_bits = static_cast<unsigned>((acc >> 8) & 0xFF);
    drop(16);
    if (fill < pad || mode > 1 || dict_bits < 4 || dict_bits > 6) return finish(ImplodeStatus::damaged);
    const bool ascii = mode == 1;

    for (;;) {
        // One refill covers a whole item: the longest copy takes 1 flag bit, 7 + 8 for the length
        // and 8 + 6 for the distance, 30 bits in all.
        if (fill < 32) refill();
        if (acc & 1) {
            unsigned e = t.length_decode[(acc >> 1) & ((1u << length_bits_max) - 1)];
            unsigned sym = e & 0xFF;
            drop(1 + (e >> 8));
            unsigned extra = length_extra[sym];
            unsigned len = length_base[sym] + static_cast<unsigned>(acc & ((1u << extra) - 1));
            drop(extra);
            if (len == end_length) {
                if (fill < pad) return finish(ImplodeStatus::damaged);
                return finish(ImplodeStatus::ok);
            }
            unsigned low_bits = len == 2 ? 2u : dict_bits;
            unsigned de = t.distance_decode[acc & ((1u << distance_bits_max) - 1)];
            drop(de >> 8);
            size_t dist = ((size_t{de & 0xFF} << low_bits) | (acc & ((1u << low_bits) - 1))) + 1;
            drop(low_bits);
            if (fill < pad) return finish(ImplodeStatus::damaged);
            // A copy may not reach back before the first byte produced.
            if (dist > static_cast<size_t>(out - begin)) return finish(ImplodeStatus::damaged);
            size_t room = static_cast<size_t>(limit - out);
            // Tested before anything is copied, so on overflow the reported size leaves out this
            // copy entirely.
            if (len > room) return finish(ImplodeStatus::overflow);
            const uint8_t *from = out - dist;
            // With a distance under 8, a chunk would read bytes that the same chunk is about to
            // write. The spare 8 bytes of room absorb the overshoot: a length of 10 writes 16,
            // then out is set back to 10.
            if (dist >= 8 && room >= len + 8) {
                // Eight bytes at a time; may write up to 7 bytes past the copy,
                // always inside the capacity.
                uint8_t *stop = out + len;
                do {
                    std::memcpy(out, from, 8);
                    out += 8;
                    from += 8;
                } while (out < stop);
                out = stop;
            } else if (dist == 1) {
                std::memset(out, *from, len);
                out += len;
            } else {
                // Must run forward byte by byte, because source and destination may overlap:
                // distance 2 with length 6 repeats the last two bytes three times.
                for (unsigned i = 0; i < len; ++i) out[i] = from[i];
                out += len;
            }
        } else {
            unsigned lit;
            if (ascii) {
                unsigned e = t.literal_decode[(acc >> 1) & ((1u << literal_bits_max) - 1)];
                lit = e & 0xFF;
                drop(1 + (e >> 8));
            } else {
                lit = static_cast<unsigned>((acc >> 1) & 0xFF);
                drop(9);
            }
            if (fill < pad) return finish(ImplodeStatus::damaged);
            if (out == limit) return finish(ImplodeStatus::overflow);
            *out++ = static_cast<uint8_t>(lit);
        }
    }
}

}  // namespace

size_t implode_bound(size_t in_size, LiteralMode mode) {
    // A copy never costs more bits than the literals it replaces: at most
    // 14 bits for 2 bytes, 17 for 3, 30 for more.
    size_t bits = mode == LiteralMode::ascii ? 14 : 9;
    // For 10 bytes in binary mode this gives 2 + 9 + 41 / 8 = 16: the header plus 106 bits rounded
    // up to 14 bytes. Dividing by 8 before multiplying keeps large sizes from overflowing.
    return 2 + (in_size / 8) * bits + ((in_size % 8) * bits + 16 + 7) / 8;
}

ImplodeStatus implode(const uint8_t *in, size_t in_size, uint8_t *out, size_t out_capacity, size_t *out_size,
                      unsigned dictionary, LiteralMode mode) {
    if (out_size) *out_size = 0;
    int dict_bits = dictionary_bits(dictionary);
    // The size limit keeps position plus one within the 32-bit table entries.
    if (dict_bits == 0 || (mode != LiteralMode::binary && mode != LiteralMode::ascii) ||
        (!out && out_capacity) || (!in && in_size) || in_size >= 0xFFFFFFFFu)
        return ImplodeStatus::invalid_argument;
    if (out_capacity < 2) return ImplodeStatus::overflow;
    std::unique_ptr<MatchTables> m(new (std::nothrow) MatchTables);
    if (!m) return ImplodeStatus::no_memory;
    // chain needs no clearing, because a slot is read only for a position that insert has already
    // written.
    std::memset(m->head, 0, sizeof m->head);
    std::memset(m->pair, 0, sizeof m->pair);
    out[0] = static_cast<uint8_t>(mode);
    out[1] = static_cast<uint8_t>(dict_bits);
    BitWriter w(out + 2, out_capacity - 2);
    Imploder(in, in_size, *m, dictionary, dict_bits, mode, w).run();
    if (!w.finish()) return ImplodeStatus::overflow;
    if (out_size) *out_size = 2 + w.size();
    return ImplodeStatus::ok;
}

std::vector<uint8_t> implode(const uint8_t *in, size_t in_size, unsigned dictionary, LiteralMode mode) {
    std::vector<uint8_t> out(implode_bound(in_size, mode));
    size_t size = 0;
    // The buffer has the full bound, so lack of room is not an expected cause of the empty result.
    if (implode(in, in_size, out.data(), out.size(), &size, dictionary, mode) != ImplodeStatus::ok) return {};
    out.resize(size);
    return out;
}

ImplodeStatus explode(const uint8_t *in, size_t in_size, uint8_t *out, size_t out_capacity, size_t *out_size) {
    if (out_size) *out_size = 0;
    if ((!out && out_capacity) || (!in && in_size)) return ImplodeStatus::invalid_argument;
    MemorySource src;
    return run_explode(src, in, in + in_size, out, out_capacity, out_size);
}

ImplodeStatus explode(ExplodeRead read, void *context, uint8_t *out, size_t out_capacity, size_t *out_size) {
    if (out_size) *out_size = 0;
    if (!read || (!out && out_capacity)) return ImplodeStatus::invalid_argument;
    CallbackSource src;
    src.read = read;
    src.context = context;
    // Two equal pointers mean an empty buffer, so the first refill goes straight to the callback.
    const uint8_t *none = nullptr;
    return run_explode(src, none, none, out, out_capacity, out_size);
}

}  // namespace vdb::memo
