// A structural check of NTX files for the tests: every page reachable once,
// pages valid, non-root pages between half page and maximum keys, keys in
// order within their bounds, all leaves at one depth, the free list sound,
// and every page of the file either in the tree or on the free list.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "index/ntx_format.h"
#include "support/scratch_dir.h"

namespace vdbtest {

using vdb::index::NtxHeader;
using vdb::index::PageView;
using vdb::index::kPageSize;
using vdb::index::decode_header;
using vdb::index::page_valid;
using vdb::index::header_sizes_valid;

using Pair = std::pair<std::string, uint32_t>;

// Model order: key bytes unsigned, then record number signed.
struct PairLess {
    bool operator()(const Pair &a, const Pair &b) const {
        int c = std::memcmp(a.first.data(), b.first.data(), a.first.size());
        if (c) return c < 0;
        return static_cast<int32_t>(a.second) < static_cast<int32_t>(b.second);
    }
};
using Model = std::set<Pair, PairLess>;

using vdb::test::read_bytes;
using vdb::test::write_file;

struct Checker {
    std::vector<uint8_t> file;
    NtxHeader h;
    std::vector<int> seen;  // 1 = tree, 2 = free
    std::vector<Pair> keys;
    int leaf_depth = -1;
    std::string problem;
    // Equal keys may hold their record numbers in any order (files that
    // other programs maintain): only the key bytes must be in order.
    bool ties_any_order = false;

    explicit Checker(const std::string &path) : file(read_bytes(path)) {
        // A missing or cut file fails the check instead of reading past it.
        if (file.size() < kPageSize) {
            problem = "file shorter than its header";
            file.resize(kPageSize);
        }
        decode_header(file.data(), h);
        seen.assign(file.size() / kPageSize, 0);
    }
    uint8_t *page(uint32_t off) { return file.data() + off; }
    bool fail(const std::string &why) {
        if (problem.empty()) problem = why;
        return false;
    }
    bool mark(uint32_t off, int what) {
        if (off == 0 || off % kPageSize || off >= file.size()) return fail("offset outside file");
        if (seen[off / kPageSize]) return fail("page reached twice");
        seen[off / kPageSize] = what;
        return true;
    }
    bool walk(uint32_t off, int depth, const Pair *low, const Pair *high) {
        if (!mark(off, 1)) return false;
        uint8_t *p = page(off);
        if (!page_valid(p, h.max_keys, h.item_size)) return fail("bad slot table");
        PageView v{p, h.max_keys, h.item_size};
        const int n = v.count();
        if (off != h.root_page && (n < h.half_page || n > h.max_keys)) return fail("fill");
        const bool leaf = v.child(0) == 0;
        if (leaf) {
            if (leaf_depth < 0) leaf_depth = depth;
            if (leaf_depth != depth) return fail("leaves at different depths");
        }
        PairLess less;
        bool has_lo = low != nullptr;
        Pair lo = low ? *low : Pair();
        for (int i = 0; i <= n; ++i) {
            if ((v.child(i) == 0) != leaf) return fail("mixed leaf and inner links");
            Pair k;
            if (i < n) {
                k = Pair(std::string(reinterpret_cast<const char *>(v.key(i)), h.key_size),
                         v.recno(i));
                if (ties_any_order) {
                    if (has_lo && k.first < lo.first) return fail("keys out of order");
                    if (high && high->first < k.first) return fail("key above its bound");
                } else {
                    if (has_lo && !less(lo, k)) return fail("keys out of order");
                    if (high && !less(k, *high)) return fail("key above its bound");
                }
            }
            if (!leaf && !walk(v.child(i), depth + 1, has_lo ? &lo : nullptr, i < n ? &k : high))
                return false;
            if (i < n) {
                keys.push_back(k);
                lo = k;
                has_lo = true;
            }
        }
        return true;
    }
    bool run() {
        if (!problem.empty()) return false;
        if (!header_sizes_valid(h)) return fail("header sizes");
        if (h.root_page && !walk(h.root_page, 0, nullptr, nullptr)) return false;
        for (uint32_t off = h.free_list; off;) {
            if (!mark(off, 2)) return false;
            PageView v{page(off), h.max_keys, h.item_size};
            off = v.child(0);
        }
        for (size_t i = 1; i < seen.size(); ++i)
            if (!seen[i]) return fail("page neither in the tree nor free");
        return true;
    }
    size_t free_pages() const { return static_cast<size_t>(std::count(seen.begin(), seen.end(), 2)); }
};


}  // namespace vdbtest
