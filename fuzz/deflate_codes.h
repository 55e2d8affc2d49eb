// The codewords and symbols of a deflate stream that stb's inflate refuses
// and libdeflate's decodes: the reserved length symbols 286 and 287, the
// reserved distance symbols 30 and 31, and a codeword that its code leaves
// unassigned (libdeflate fills an empty code, or one of a single codeword,
// with a symbol of its own). No encoder writes them, and the hosts' fast PNG
// path does not look for them: walking the symbols once more costs about as
// much as the inflate itself. The fuzz target uses this walk to tell such a
// stream, which the fast path decodes while stb refuses it, from any other
// difference between the two.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace fuzz_deflate {

struct bit_reader {
    const unsigned char *p, *end;
    uint64_t buf;
    unsigned n;
};

// At least 56 bits in the buffer (zeros past the end of the stream, whose
// length the inflate has checked).
inline void refill(bit_reader *r)
{
    if (r->end - r->p >= 8) {
        uint64_t word;
        memcpy(&word, r->p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        word = __builtin_bswap64(word);
#endif
        r->buf |= word << r->n;
        r->p += (63 - r->n) >> 3;
        r->n |= 56;
        return;
    }
    while (r->n <= 56) {
        const uint64_t byte = r->p < r->end ? *r->p++ : 0;
        r->buf |= byte << r->n;
        r->n += 8;
    }
}

inline uint32_t take(bit_reader *r, unsigned k)
{
    const uint32_t v = static_cast<uint32_t>(r->buf & ((uint64_t(1) << k) - 1));
    r->buf >>= k;
    r->n -= k;
    return v;
}

// A canonical code: a table of the first 11 bits (entry: symbol << 4 | length,
// 0 for no codeword) and, for longer codewords, the counts and sorted symbols.
enum { k_table_bits = 11 };

struct huffman {
    uint16_t table[1u << k_table_bits];
    uint16_t count[16];
    uint16_t sorted[320];
};

// False for an over-subscribed code.
inline bool build_code(huffman *h, const unsigned char *lengths, unsigned n)
{
    memset(h->count, 0, sizeof h->count);
    for (unsigned i = 0; i < n; ++i) ++h->count[lengths[i]];
    h->count[0] = 0;
    int left = 1;
    for (int len = 1; len < 16; ++len) {
        left = left * 2 - h->count[len];
        if (left < 0) return false;
    }
    uint16_t offset[16];
    offset[1] = 0;
    for (int len = 1; len < 15; ++len) offset[len + 1] = static_cast<uint16_t>(offset[len] + h->count[len]);
    for (unsigned i = 0; i < n; ++i)
        if (lengths[i]) h->sorted[offset[lengths[i]]++] = static_cast<uint16_t>(i);
    memset(h->table, 0, sizeof h->table);
    // Codewords of up to k_table_bits bits, bit-reversed (the stream's order).
    unsigned code = 0, index = 0;
    for (unsigned len = 1; len <= k_table_bits; ++len) {
        for (unsigned k = 0; k < h->count[len]; ++k, ++code, ++index) {
            unsigned rev = 0;
            for (unsigned b = 0; b < len; ++b) rev |= ((code >> b) & 1u) << (len - 1 - b);
            for (unsigned fill = rev; fill < (1u << k_table_bits); fill += 1u << len)
                h->table[fill] = static_cast<uint16_t>(h->sorted[index] << 4 | len);
        }
        code <<= 1;
    }
    return true;
}

// A codeword longer than the table, a bit at a time; -1 for none.
inline int decode_long(bit_reader *r, const huffman *h)
{
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; ++len) {
        code |= static_cast<int>(take(r, 1));
        const int count = h->count[len];
        if (code - first < count) return len > k_table_bits ? h->sorted[index + code - first] : -1;
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

// The next symbol, or -1 for a codeword the code does not assign. The
// buffer holds at least 15 bits.
inline int decode_symbol(bit_reader *r, const huffman *h)
{
    const unsigned e = h->table[r->buf & ((1u << k_table_bits) - 1)];
    if (e) {
        r->buf >>= e & 15;
        r->n -= e & 15;
        return static_cast<int>(e >> 4);
    }
    return decode_long(r, h);
}

constexpr uint8_t k_length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t k_distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The symbols of one block with a Huffman code, up to its end symbol. One
// refill covers a length, a distance and their extra bits (48 bits at most).
inline bool walk_block(bit_reader *reader, const huffman *lit, const huffman *dist)
{
    bit_reader r = *reader;  // in registers for the loop
    bool ok = false;
    for (;;) {
        if (r.n < 48) refill(&r);
        const int s = decode_symbol(&r, lit);
        if (static_cast<unsigned>(s) < 256) continue;
        if (s == 256) {
            ok = true;
            break;
        }
        if (s < 0 || s >= 286) break;
        take(&r, k_length_extra[s - 257]);
        const int d = decode_symbol(&r, dist);
        if (d < 0 || d >= 30) break;
        take(&r, k_distance_extra[d]);
    }
    *reader = r;
    return ok;
}

// True when the deflate stream (after the zlib header), which libdeflate has
// inflated, uses only codewords and symbols that stb decodes too.
inline bool stb_decodes_codes(const unsigned char *stream, size_t size)
{
    bit_reader r{stream, stream + size, 0, 0};
    huffman *codes = static_cast<huffman *>(malloc(3 * sizeof(huffman)));
    if (!codes) return false;
    huffman *lit = codes, *dist = codes + 1, *lens = codes + 2;
    bool ok = true, last = false;
    while (ok && !last) {
        refill(&r);
        last = take(&r, 1) != 0;
        const uint32_t type = take(&r, 2);
        if (type == 0) {
            // Stored: to the byte boundary, then LEN, NLEN and LEN bytes.
            take(&r, r.n & 7);
            const uint32_t len = take(&r, 16);
            take(&r, 16);
            // Whole bytes still in the buffer are skipped first; then the
            // buffer is emptied of the bytes read ahead, and they are skipped.
            size_t skip = len;
            while (skip && r.n >= 8) {
                take(&r, 8);
                --skip;
            }
            if (skip) {
                r.buf = 0;
                r.n = 0;
                if (skip > static_cast<size_t>(r.end - r.p)) {
                    ok = false;
                    break;
                }
                r.p += skip;
            }
        } else if (type == 1) {
            unsigned char l[320];
            memset(l, 8, 144);
            memset(l + 144, 9, 112);
            memset(l + 256, 7, 24);
            memset(l + 280, 8, 8);
            memset(l + 288, 5, 32);
            ok = build_code(lit, l, 288) && build_code(dist, l + 288, 32) && walk_block(&r, lit, dist);
        } else if (type == 2) {
            const unsigned hlit = take(&r, 5) + 257, hdist = take(&r, 5) + 1, hclen = take(&r, 4) + 4;
            constexpr uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
            unsigned char cl[19] = {};
            for (unsigned i = 0; i < hclen; ++i) {
                if (r.n < 3) refill(&r);
                cl[order[i]] = static_cast<unsigned char>(take(&r, 3));
            }
            unsigned char l[320] = {};
            ok = build_code(lens, cl, 19);
            for (unsigned n = 0; ok && n < hlit + hdist;) {
                if (r.n < 32) refill(&r);
                const int s = decode_symbol(&r, lens);
                if (s < 0) {
                    ok = false;
                } else if (s < 16) {
                    l[n++] = static_cast<unsigned char>(s);
                } else {
                    if (s == 16 && n == 0) {
                        ok = false;
                        break;
                    }
                    const unsigned char fill = s == 16 ? l[n - 1] : 0;
                    const unsigned repeat = s == 16 ? 3 + take(&r, 2) : s == 17 ? 3 + take(&r, 3) : 11 + take(&r, 7);
                    if (repeat > hlit + hdist - n) {
                        ok = false;
                        break;
                    }
                    for (unsigned k = 0; k < repeat; ++k) l[n++] = fill;
                }
            }
            ok = ok && build_code(lit, l, hlit) && build_code(dist, l + hlit, hdist) && walk_block(&r, lit, dist);
        } else {
            ok = false;
        }
    }
    free(codes);
    return ok;
}

}  // namespace fuzz_deflate
