// SLH-DSA-SHAKE-128s (FIPS 205).
//
// Two engines build the same trees. The scalar engine follows the standard's
// recursive algorithms one hash at a time. The four-way engine computes every
// tree bottom-up and hashes four independent nodes per Keccak call: four XMSS
// leaves (their WOTS+ chains in lockstep), four FORS leaves, four inner nodes
// of one level; in verification, four WOTS+ chains or four FORS paths. The
// tests hold the two engines to identical output. When more than one worker
// thread is allowed (workers.h), the four-way engine builds the independent
// trees of a signature, and the leaves of the key's top tree, on several
// cores at once; the bytes stay the same.
//
// Every F, H and PRF input (PK.seed ‖ ADRS ‖ one or two n-byte values) is at
// most 80 bytes, below the 136-byte rate, so each of those calls is exactly
// one permutation and is written straight into the Keccak lanes.
#include "slh_dsa.h"

#include <cstring>
#include <memory>

#include "keccak.h"
#include "secret.h"
#include "workers.h"

namespace ostrel::slhdsa {
namespace {

constexpr unsigned kHt = 63;      // total hypertree height h
constexpr unsigned kLayers = 7;   // d
constexpr unsigned kTreeH = 9;    // h' = h / d
constexpr unsigned kForsH = 12;   // a
constexpr unsigned kForsK = 14;   // k
constexpr unsigned kW = 16;       // Winternitz parameter (lg_w = 4)
constexpr unsigned kLen1 = 32;
constexpr unsigned kLen = 35;     // len1 + len2
constexpr unsigned kDigestBytes = 30;  // m
constexpr unsigned kMdBytes = (kForsK * kForsH + 7) / 8;                  // 21
constexpr unsigned kTreeIdxBytes = (kHt - kTreeH + 7) / 8;                // 7
constexpr unsigned kLeafIdxBytes = (kTreeH + 7) / 8;                      // 2
constexpr std::size_t kForsSigBytes = kForsK * (1 + kForsH) * kN;        // 2912
constexpr std::size_t kXmssSigBytes = (kLen + kTreeH) * kN;              // 704
static_assert(kN + kForsSigBytes + kLayers * kXmssSigBytes == kSignatureBytes);

enum AdrsType : std::uint32_t {
    kWotsHash = 0, kWotsPk = 1, kTree = 2, kForsTree = 3, kForsRoots = 4, kWotsPrf = 5, kForsPrf = 6
};

using keccak::load_lane;
using keccak::store_lane;

// The 32-byte hash address, words big-endian as the standard lays them out.
struct Adrs {
    std::uint8_t b[32] = {};
    void put32(int off, std::uint32_t v) {
        b[off] = static_cast<std::uint8_t>(v >> 24);
        b[off + 1] = static_cast<std::uint8_t>(v >> 16);
        b[off + 2] = static_cast<std::uint8_t>(v >> 8);
        b[off + 3] = static_cast<std::uint8_t>(v);
    }
    std::uint32_t get32(int off) const {
        return std::uint32_t{b[off]} << 24 | std::uint32_t{b[off + 1]} << 16 | std::uint32_t{b[off + 2]} << 8 |
               std::uint32_t{b[off + 3]};
    }
    void set_layer(std::uint32_t l) { put32(0, l); }
    void set_tree(std::uint64_t t) {
        put32(4, 0);
        put32(8, static_cast<std::uint32_t>(t >> 32));
        put32(12, static_cast<std::uint32_t>(t));
    }
    void set_type_and_clear(std::uint32_t t) {
        put32(16, t);
        std::memset(b + 20, 0, 12);
    }
    void set_keypair(std::uint32_t i) { put32(20, i); }
    std::uint32_t keypair() const { return get32(20); }
    // This key pair's address of another type, everything below it cleared.
    Adrs for_keypair(std::uint32_t type) const {
        Adrs r = *this;
        r.set_type_and_clear(type);
        r.set_keypair(keypair());
        return r;
    }
    void set_chain(std::uint32_t i) { put32(24, i); }
    void set_tree_height(std::uint32_t z) { put32(24, z); }
    void set_hash(std::uint32_t i) { put32(28, i); }
    void set_tree_index(std::uint32_t i) { put32(28, i); }
    std::uint32_t tree_index() const { return get32(28); }
};

// The tweakable hashes of one key: F, H, PRF on one state or four.
class Hasher {
public:
    Hasher(const std::uint8_t pk_seed[16], const std::uint8_t* sk_seed) : pk_seed_(pk_seed) {
        seed_[0] = load_lane(pk_seed);
        seed_[1] = load_lane(pk_seed + 8);
        if (sk_seed != nullptr) {
            sks_[0] = load_lane(sk_seed);
            sks_[1] = load_lane(sk_seed + 8);
        }
    }
    ~Hasher() {
        wipe(sks_, sizeof sks_);
        wipe(s1_, sizeof s1_);
        wipe(s4_, sizeof s4_);
    }
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    const std::uint8_t* pk_seed() const { return pk_seed_; }

    void f(const Adrs& a, const std::uint8_t in[16], std::uint8_t out[16]) {
        std::uint64_t m[2] = {load_lane(in), load_lane(in + 8)};
        block1(a, m, 2, out);
    }
    void h(const Adrs& a, const std::uint8_t l[16], const std::uint8_t r[16], std::uint8_t out[16]) {
        std::uint64_t m[4] = {load_lane(l), load_lane(l + 8), load_lane(r), load_lane(r + 8)};
        block1(a, m, 4, out);
    }
    void prf(const Adrs& a, std::uint8_t out[16]) { block1(a, sks_, 2, out); }
    // T_l over l n-byte values.
    void t(const Adrs& a, const std::uint8_t* in, std::size_t l, std::uint8_t out[16]) {
        Shake256 x;
        x.absorb(pk_seed_, kN);
        x.absorb(a.b, 32);
        x.absorb(in, l * kN);
        x.squeeze(out, kN);
    }

    // Four-way forms; in[j] holds 16 bytes (f4) or 32 bytes (h4). An output
    // may alias its input.
    void f4(const Adrs a[4], const std::uint8_t* const in[4], std::uint8_t* const out[4]) { block4(a, in, 2, out); }
    void h4(const Adrs a[4], const std::uint8_t* const in[4], std::uint8_t* const out[4]) { block4(a, in, 4, out); }
    void prf4(const Adrs a[4], std::uint8_t* const out[4]) { block4(a, nullptr, 2, out); }

private:
    void block1(const Adrs& a, const std::uint64_t* m, int ml, std::uint8_t out[16]) {
        std::uint64_t* s = s1_;
        s[0] = seed_[0];
        s[1] = seed_[1];
        for (int l = 0; l < 4; ++l) s[2 + l] = load_lane(a.b + 8 * l);
        for (int l = 0; l < ml; ++l) s[6 + l] = m[l];
        s[6 + ml] = 0x1f;
        for (int l = 7 + ml; l < 25; ++l) s[l] = 0;
        s[16] ^= 0x80ull << 56;
        keccak::permute(s);
        store_lane(out, s[0]);
        store_lane(out + 8, s[1]);
    }
    // in == nullptr means the message is SK.seed (PRF).
    void block4(const Adrs a[4], const std::uint8_t* const in[4], int ml, std::uint8_t* const out[4]) {
        std::uint64_t* s = s4_;
        for (int j = 0; j < 4; ++j) {
            s[j] = seed_[0];
            s[4 + j] = seed_[1];
            for (int l = 0; l < 4; ++l) s[4 * (2 + l) + j] = load_lane(a[j].b + 8 * l);
            for (int l = 0; l < ml; ++l) s[4 * (6 + l) + j] = in != nullptr ? load_lane(in[j] + 8 * l) : sks_[l];
            s[4 * (6 + ml) + j] = 0x1f;
        }
        std::memset(s + 4 * (7 + ml), 0, sizeof(std::uint64_t) * 4 * (25 - 7 - ml));
        for (int j = 0; j < 4; ++j) s[4 * 16 + j] = 0x80ull << 56;
        keccak::permute_x4(s);
        for (int j = 0; j < 4; ++j) {
            store_lane(out[j], s[j]);
            store_lane(out[j] + 8, s[4 + j]);
        }
    }

    const std::uint8_t* pk_seed_;
    std::uint64_t seed_[2] = {};
    std::uint64_t sks_[2] = {};
    std::uint64_t s1_[25] = {};
    alignas(32) std::uint64_t s4_[100] = {};
};

// M′ handed around as up to three pieces, so that the pure interface never
// copies the message.
struct Msg {
    std::span<const std::uint8_t> part[3];
    void absorb_into(Shake256& x) const {
        for (const auto& p : part) x.absorb(p);
    }
};

void prf_msg(const std::uint8_t sk_prf[16], const std::uint8_t opt_rand[16], const Msg& m, std::uint8_t r[16]) {
    Shake256 x;
    x.absorb(sk_prf, kN);
    x.absorb(opt_rand, kN);
    m.absorb_into(x);
    x.squeeze(r, kN);
}

struct Digest {
    std::uint8_t md[kMdBytes];
    std::uint64_t idx_tree;
    std::uint32_t idx_leaf;
};

Digest h_msg(const std::uint8_t r[16], const std::uint8_t pk[32], const Msg& m) {
    Shake256 x;
    x.absorb(r, kN);
    x.absorb(pk, 2 * kN);
    m.absorb_into(x);
    std::uint8_t d[kDigestBytes];
    x.squeeze(d, sizeof d);
    Digest out{};
    std::memcpy(out.md, d, kMdBytes);
    for (unsigned i = 0; i < kTreeIdxBytes; ++i) out.idx_tree = (out.idx_tree << 8) | d[kMdBytes + i];
    out.idx_tree &= (std::uint64_t{1} << (kHt - kTreeH)) - 1;
    for (unsigned i = 0; i < kLeafIdxBytes; ++i)
        out.idx_leaf = (out.idx_leaf << 8) | d[kMdBytes + kTreeIdxBytes + i];
    out.idx_leaf &= (1u << kTreeH) - 1;
    return out;
}

// base_2b for b = 12: the fourteen FORS leaf indices.
void fors_indices(const std::uint8_t md[kMdBytes], std::uint32_t idx[kForsK]) {
    for (unsigned i = 0; i < kForsK; i += 2) {
        const std::uint8_t* p = md + 3 * (i / 2);
        idx[i] = (std::uint32_t{p[0]} << 4) | (p[1] >> 4);
        idx[i + 1] = (std::uint32_t{p[1] & 15u} << 8) | p[2];
    }
}

// WOTS+ message digits (base 16) followed by the three checksum digits.
void wots_digits(const std::uint8_t m[16], std::uint8_t d[kLen]) {
    std::uint32_t csum = 0;
    for (unsigned i = 0; i < kN; ++i) {
        d[2 * i] = m[i] >> 4;
        d[2 * i + 1] = m[i] & 15;
    }
    for (unsigned i = 0; i < kLen1; ++i) csum += kW - 1 - d[i];
    csum <<= 4;  // left-align the 12 checksum bits in two bytes
    d[32] = static_cast<std::uint8_t>((csum >> 12) & 15);
    d[33] = static_cast<std::uint8_t>((csum >> 8) & 15);
    d[34] = static_cast<std::uint8_t>((csum >> 4) & 15);
}

// ---- Scalar engine: the standard's algorithms as written ----

void chain(Hasher& hs, std::uint8_t x[16], unsigned i, unsigned s, Adrs& a) {
    for (unsigned j = i; j < i + s; ++j) {
        a.set_hash(j);
        hs.f(a, x, x);
    }
}
void chain_from(Hasher& hs, std::uint8_t x[16], unsigned i, unsigned s, Adrs a) { chain(hs, x, i, s, a); }

void wots_pk_gen(Hasher& hs, Adrs& a, std::uint8_t pk[16]) {
    std::uint8_t tmp[kLen * kN];
    Adrs ska = a.for_keypair(kWotsPrf);
    for (unsigned i = 0; i < kLen; ++i) {
        ska.set_chain(i);
        hs.prf(ska, tmp + kN * i);
        a.set_chain(i);
        chain(hs, tmp + kN * i, 0, kW - 1, a);
    }
    hs.t(a.for_keypair(kWotsPk), tmp, kLen, pk);
}

void wots_sign(Hasher& hs, const std::uint8_t m[16], Adrs& a, std::uint8_t sig[kLen * kN]) {
    std::uint8_t d[kLen];
    wots_digits(m, d);
    Adrs ska = a.for_keypair(kWotsPrf);
    for (unsigned i = 0; i < kLen; ++i) {
        ska.set_chain(i);
        hs.prf(ska, sig + kN * i);
        a.set_chain(i);
        chain(hs, sig + kN * i, 0, d[i], a);
    }
}

void wots_pk_from_sig(Hasher& hs, const std::uint8_t* sig, const std::uint8_t m[16], Adrs& a, std::uint8_t pk[16]) {
    std::uint8_t d[kLen];
    wots_digits(m, d);
    std::uint8_t tmp[kLen * kN];
    std::memcpy(tmp, sig, sizeof tmp);
    for (unsigned i = 0; i < kLen; ++i) {
        a.set_chain(i);
        chain(hs, tmp + kN * i, d[i], kW - 1 - d[i], a);
    }
    hs.t(a.for_keypair(kWotsPk), tmp, kLen, pk);
}

void xmss_node(Hasher& hs, std::uint32_t i, unsigned z, Adrs& a, std::uint8_t out[16]) {
    if (z == 0) {
        a.set_type_and_clear(kWotsHash);
        a.set_keypair(i);
        wots_pk_gen(hs, a, out);
        return;
    }
    std::uint8_t l[kN], r[kN];
    xmss_node(hs, 2 * i, z - 1, a, l);
    xmss_node(hs, 2 * i + 1, z - 1, a, r);
    a.set_type_and_clear(kTree);
    a.set_tree_height(z);
    a.set_tree_index(i);
    hs.h(a, l, r, out);
}

void xmss_sign(Hasher& hs, const std::uint8_t m[16], std::uint32_t idx, Adrs& a, std::uint8_t sig[kXmssSigBytes]) {
    for (unsigned j = 0; j < kTreeH; ++j) xmss_node(hs, (idx >> j) ^ 1u, j, a, sig + kLen * kN + kN * j);
    a.set_type_and_clear(kWotsHash);
    a.set_keypair(idx);
    wots_sign(hs, m, a, sig);
}

void wots_pk_from_sig4(Hasher& hs, const std::uint8_t* sig, const std::uint8_t m[16], const Adrs& a,
                       std::uint8_t pk[16]);
void fors_pk_from_sig4(Hasher& hs, const std::uint8_t* sig, const std::uint8_t md[kMdBytes], const Adrs& a,
                       std::uint8_t pk[16]);

void xmss_pk_from_sig(Hasher& hs, std::uint32_t idx, const std::uint8_t* sig, const std::uint8_t m[16], Adrs& a,
                      std::uint8_t root[16], bool four_way = false) {
    std::uint8_t node[kN];
    a.set_type_and_clear(kWotsHash);
    a.set_keypair(idx);
    if (four_way)
        wots_pk_from_sig4(hs, sig, m, a, node);
    else
        wots_pk_from_sig(hs, sig, m, a, node);
    a.set_type_and_clear(kTree);
    a.set_tree_index(idx);
    const std::uint8_t* auth = sig + kLen * kN;
    for (unsigned k = 0; k < kTreeH; ++k, auth += kN) {
        a.set_tree_height(k + 1);
        if (((idx >> k) & 1u) == 0) {
            a.set_tree_index(a.tree_index() / 2);
            hs.h(a, node, auth, node);
        } else {
            a.set_tree_index((a.tree_index() - 1) / 2);
            hs.h(a, auth, node, node);
        }
    }
    std::memcpy(root, node, kN);
}

void ht_sign_scalar(Hasher& hs, const std::uint8_t m[16], std::uint64_t idx_tree, std::uint32_t idx_leaf,
                    std::uint8_t* sig) {
    Adrs a;
    a.set_tree(idx_tree);
    std::uint8_t root[kN];
    std::memcpy(root, m, kN);
    for (unsigned j = 0; j < kLayers; ++j) {
        if (j > 0) {
            idx_leaf = static_cast<std::uint32_t>(idx_tree & ((1u << kTreeH) - 1));
            idx_tree >>= kTreeH;
            a.set_layer(j);
            a.set_tree(idx_tree);
        }
        std::uint8_t* part = sig + j * kXmssSigBytes;
        xmss_sign(hs, root, idx_leaf, a, part);
        if (j + 1 < kLayers) xmss_pk_from_sig(hs, idx_leaf, part, root, a, root);
    }
}

bool ht_verify(Hasher& hs, const std::uint8_t m[16], const std::uint8_t* sig, std::uint64_t idx_tree,
               std::uint32_t idx_leaf, const std::uint8_t pk_root[16], bool four_way) {
    Adrs a;
    a.set_tree(idx_tree);
    std::uint8_t node[kN];
    xmss_pk_from_sig(hs, idx_leaf, sig, m, a, node, four_way);
    for (unsigned j = 1; j < kLayers; ++j) {
        idx_leaf = static_cast<std::uint32_t>(idx_tree & ((1u << kTreeH) - 1));
        idx_tree >>= kTreeH;
        a.set_layer(j);
        a.set_tree(idx_tree);
        xmss_pk_from_sig(hs, idx_leaf, sig + j * kXmssSigBytes, node, a, node, four_way);
    }
    return std::memcmp(node, pk_root, kN) == 0;
}

void fors_sk_gen(Hasher& hs, const Adrs& a, std::uint32_t idx, std::uint8_t out[16]) {
    Adrs ska = a.for_keypair(kForsPrf);
    ska.set_tree_index(idx);
    hs.prf(ska, out);
}

void fors_node(Hasher& hs, std::uint32_t i, unsigned z, Adrs& a, std::uint8_t out[16]) {
    if (z == 0) {
        std::uint8_t sk[kN];
        fors_sk_gen(hs, a, i, sk);
        a.set_tree_height(0);
        a.set_tree_index(i);
        hs.f(a, sk, out);
        wipe(sk, sizeof sk);
        return;
    }
    std::uint8_t l[kN], r[kN];
    fors_node(hs, 2 * i, z - 1, a, l);
    fors_node(hs, 2 * i + 1, z - 1, a, r);
    a.set_tree_height(z);
    a.set_tree_index(i);
    hs.h(a, l, r, out);
}

void fors_sign_scalar(Hasher& hs, const std::uint8_t md[kMdBytes], Adrs& a, std::uint8_t* sig) {
    std::uint32_t idx[kForsK];
    fors_indices(md, idx);
    for (unsigned i = 0; i < kForsK; ++i, sig += (1 + kForsH) * kN) {
        fors_sk_gen(hs, a, (i << kForsH) + idx[i], sig);
        for (unsigned j = 0; j < kForsH; ++j)
            fors_node(hs, (i << (kForsH - j)) + ((idx[i] >> j) ^ 1u), j, a, sig + kN + kN * j);
    }
}

void fors_pk_from_sig(Hasher& hs, const std::uint8_t* sig, const std::uint8_t md[kMdBytes], Adrs& a,
                      std::uint8_t pk[16]) {
    std::uint32_t idx[kForsK];
    fors_indices(md, idx);
    std::uint8_t roots[kForsK * kN];
    for (unsigned i = 0; i < kForsK; ++i, sig += (1 + kForsH) * kN) {
        std::uint8_t* node = roots + kN * i;
        a.set_tree_height(0);
        a.set_tree_index((i << kForsH) + idx[i]);
        hs.f(a, sig, node);
        const std::uint8_t* auth = sig + kN;
        for (unsigned j = 0; j < kForsH; ++j, auth += kN) {
            a.set_tree_height(j + 1);
            if (((idx[i] >> j) & 1u) == 0) {
                a.set_tree_index(a.tree_index() / 2);
                hs.h(a, node, auth, node);
            } else {
                a.set_tree_index((a.tree_index() - 1) / 2);
                hs.h(a, auth, node, node);
            }
        }
    }
    hs.t(a.for_keypair(kForsRoots), roots, kForsK, pk);
}

// ---- Four-way engine: whole trees, bottom-up, four hashes per call ----

// Verification's chains, four at a time. The chains differ in length, so
// each lane takes the next chain, longest first, as soon as its own is done;
// a single chain left over runs on the one-state permutation, which is
// cheaper than four lanes of which three idle. The digits are public.
void wots_pk_from_sig4(Hasher& hs, const std::uint8_t* sig, const std::uint8_t m[16], const Adrs& a,
                       std::uint8_t pk[16]) {
    std::uint8_t d[kLen];
    wots_digits(m, d);
    std::uint8_t tmp[kLen * kN];
    std::memcpy(tmp, sig, sizeof tmp);
    // Chains by remaining steps, longest first.
    std::uint8_t order[kLen];
    unsigned n = 0;
    for (unsigned steps = kW - 1; steps > 0; --steps)
        for (unsigned i = 0; i < kLen; ++i)
            if (kW - 1 - d[i] == steps) order[n++] = static_cast<std::uint8_t>(i);
    Adrs la[4] = {a, a, a, a};
    int chain[4] = {-1, -1, -1, -1};
    unsigned step[4] = {};
    std::uint8_t spare[kN] = {};
    unsigned next = 0;
    for (;;) {
        int active = 0, last = 0;
        for (int j = 0; j < 4; ++j) {
            if (chain[j] < 0 && next < n) {
                chain[j] = order[next++];
                step[j] = d[chain[j]];
                la[j].set_chain(static_cast<std::uint32_t>(chain[j]));
            }
            if (chain[j] >= 0) {
                ++active;
                last = j;
            }
        }
        if (active == 0) break;
        if (active == 1) {
            std::uint8_t* x = tmp + kN * chain[last];
            chain_from(hs, x, step[last], kW - 1 - step[last], la[last]);
            chain[last] = -1;
            continue;
        }
        const std::uint8_t* in[4];
        std::uint8_t* out[4];
        for (int j = 0; j < 4; ++j) {
            std::uint8_t* x = chain[j] >= 0 ? tmp + kN * chain[j] : spare;
            in[j] = x;
            out[j] = x;
            la[j].set_hash(step[j]);
        }
        hs.f4(la, in, out);
        for (int j = 0; j < 4; ++j)
            if (chain[j] >= 0 && ++step[j] == kW - 1) chain[j] = -1;
    }
    hs.t(a.for_keypair(kWotsPk), tmp, kLen, pk);
}

// The fourteen FORS roots from the signature, four trees at a time (all paths
// have the same length).
void fors_pk_from_sig4(Hasher& hs, const std::uint8_t* sig, const std::uint8_t md[kMdBytes], const Adrs& a,
                       std::uint8_t pk[16]) {
    std::uint32_t idx[kForsK];
    fors_indices(md, idx);
    std::uint8_t roots[kForsK * kN];
    for (unsigned t0 = 0; t0 < kForsK; t0 += 4) {
        Adrs la[4] = {a, a, a, a};
        std::uint8_t pair[4][2 * kN] = {};
        std::uint32_t index[4] = {};
        unsigned tree[4];
        const std::uint8_t* in[4];
        std::uint8_t* out[4];
        for (unsigned j = 0; j < 4; ++j) {
            // A lane past the last tree repeats it and is thrown away.
            tree[j] = t0 + j < kForsK ? t0 + j : kForsK - 1;
            index[j] = (tree[j] << kForsH) + idx[tree[j]];
            la[j].set_tree_height(0);
            la[j].set_tree_index(index[j]);
            in[j] = sig + (1 + kForsH) * kN * tree[j];
            out[j] = pair[j];
        }
        hs.f4(la, in, out);
        for (unsigned z = 0; z < kForsH; ++z) {
            for (unsigned j = 0; j < 4; ++j) {
                const std::uint8_t* auth = sig + (1 + kForsH) * kN * tree[j] + kN * (1 + z);
                // The node sits in the left half; it moves right when it is a right child.
                if ((index[j] & 1u) != 0) {
                    std::memcpy(pair[j] + kN, pair[j], kN);
                    std::memcpy(pair[j], auth, kN);
                } else {
                    std::memcpy(pair[j] + kN, auth, kN);
                }
                index[j] >>= 1;
                la[j].set_tree_height(z + 1);
                la[j].set_tree_index(index[j]);
                in[j] = pair[j];
            }
            hs.h4(la, in, out);
        }
        for (unsigned j = 0; j < 4 && t0 + j < kForsK; ++j) std::memcpy(roots + kN * (t0 + j), pair[j], kN);
    }
    hs.t(a.for_keypair(kForsRoots), roots, kForsK, pk);
}


// Collapses one level of a tree kept in place: node i of the level above is
// H of nodes 2i and 2i+1 (adjacent, so one 32-byte input). `base` carries the
// address type and the fields above height and index; `first` is the tree
// index of node 0 of the new level.
void reduce_level(Hasher& hs, std::uint8_t* nodes, std::uint32_t count, unsigned height, std::uint32_t first,
                  const Adrs& base) {
    Adrs a[4] = {base, base, base, base};
    for (auto& x : a) x.set_tree_height(height);
    std::uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const std::uint8_t* in[4];
        std::uint8_t* out[4];
        for (int j = 0; j < 4; ++j) {
            a[j].set_tree_index(first + i + j);
            in[j] = nodes + 2 * kN * (i + j);
            out[j] = nodes + kN * (i + j);
        }
        hs.h4(a, in, out);
    }
    for (; i < count; ++i) {
        a[0].set_tree_index(first + i);
        std::uint8_t* in = nodes + 2 * kN * i;
        hs.h(a[0], in, in + kN, nodes + kN * i);
    }
}

// Four WOTS+ public keys (key pairs i0..i0+3 of the tree in `base`). When
// `digits` is set, the chain values of key pair i0 + lane are copied out on
// the way up: that is the WOTS+ signature of the digits' message.
void wots_leaves4(Hasher& hs, const Adrs& base, std::uint32_t i0, std::uint8_t* out /*4 x 16*/,
                  const std::uint8_t* digits, unsigned lane, std::uint8_t* wsig) {
    alignas(8) std::uint8_t buf[4][kN + 32 + kLen * kN];
    std::uint8_t v[4][kN];
    Adrs prfa[4], ha[4];
    for (unsigned j = 0; j < 4; ++j) {
        Adrs pka = base;
        pka.set_type_and_clear(kWotsPk);
        pka.set_keypair(i0 + j);
        std::memcpy(buf[j], hs.pk_seed(), kN);
        std::memcpy(buf[j] + kN, pka.b, 32);
        prfa[j] = base;
        prfa[j].set_type_and_clear(kWotsPrf);
        prfa[j].set_keypair(i0 + j);
        ha[j] = base;
        ha[j].set_type_and_clear(kWotsHash);
        ha[j].set_keypair(i0 + j);
    }
    std::uint8_t* vp[4] = {v[0], v[1], v[2], v[3]};
    const std::uint8_t* vc[4] = {v[0], v[1], v[2], v[3]};
    for (unsigned c = 0; c < kLen; ++c) {
        for (unsigned j = 0; j < 4; ++j) {
            prfa[j].set_chain(c);
            ha[j].set_chain(c);
        }
        hs.prf4(prfa, vp);
        for (unsigned s = 0; s < kW - 1; ++s) {
            if (digits != nullptr && digits[c] == s) std::memcpy(wsig + kN * c, v[lane], kN);
            for (unsigned j = 0; j < 4; ++j) ha[j].set_hash(s);
            hs.f4(ha, vc, vp);
        }
        if (digits != nullptr && digits[c] == kW - 1) std::memcpy(wsig + kN * c, v[lane], kN);
        for (unsigned j = 0; j < 4; ++j) std::memcpy(buf[j] + kN + 32 + kN * c, v[j], kN);
    }
    wipe(v, sizeof v);
    const std::uint8_t* in[4] = {buf[0], buf[1], buf[2], buf[3]};
    std::uint8_t* o[4] = {out, out + kN, out + 2 * kN, out + 3 * kN};
    shake256_x4(in, sizeof buf[0], o, kN);
}

// The whole XMSS tree of (layer, tree): its root, and when `m` is set the
// XMSS signature of m by leaf idx (WOTS+ signature, then the auth path).
void xmss_tree4(Hasher& hs, unsigned layer, std::uint64_t tree, std::uint32_t idx, const std::uint8_t* m,
                std::uint8_t* sig, std::uint8_t root[16]) {
    constexpr std::uint32_t kLeaves = 1u << kTreeH;
    alignas(8) std::uint8_t nodes[kLeaves * kN];
    Adrs base;
    base.set_layer(layer);
    base.set_tree(tree);
    std::uint8_t digits[kLen];
    if (m != nullptr) wots_digits(m, digits);
    for (std::uint32_t i = 0; i < kLeaves; i += 4) {
        const bool here = m != nullptr && idx >= i && idx < i + 4;
        wots_leaves4(hs, base, i, nodes + kN * i, here ? digits : nullptr, idx - i, sig);
    }
    Adrs tb = base;
    tb.set_type_and_clear(kTree);
    for (unsigned z = 1; z <= kTreeH; ++z) {
        if (m != nullptr) std::memcpy(sig + kLen * kN + kN * (z - 1), nodes + kN * ((idx >> (z - 1)) ^ 1u), kN);
        reduce_level(hs, nodes, kLeaves >> z, z, 0, tb);
    }
    std::memcpy(root, nodes, kN);
}

void ht_sign4(Hasher& hs, const std::uint8_t m[16], std::uint64_t idx_tree, std::uint32_t idx_leaf,
              std::uint8_t* sig) {
    std::uint8_t root[kN];
    std::memcpy(root, m, kN);
    for (unsigned j = 0; j < kLayers; ++j) {
        if (j > 0) {
            idx_leaf = static_cast<std::uint32_t>(idx_tree & ((1u << kTreeH) - 1));
            idx_tree >>= kTreeH;
        }
        xmss_tree4(hs, j, idx_tree, idx_leaf, root, sig + j * kXmssSigBytes, root);
    }
}

// FORS tree t, whole: the secret value of leaf idx and its auth path into
// sig (1 + a n-byte values), the tree's root into root. `nodes` has room for
// the 2^a leaves.
void fors_tree4(Hasher& hs, const Adrs& a, unsigned t, std::uint32_t idx, std::uint8_t* nodes, std::uint8_t* sig,
                std::uint8_t root[16]) {
    constexpr std::uint32_t kLeaves = 1u << kForsH;
    Adrs prfa[4], fa[4];
    for (unsigned j = 0; j < 4; ++j) {
        prfa[j] = a.for_keypair(kForsPrf);
        fa[j] = a.for_keypair(kForsTree);
    }
    std::uint8_t sk[4][kN];
    std::uint8_t* skp[4] = {sk[0], sk[1], sk[2], sk[3]};
    const std::uint8_t* skc[4] = {sk[0], sk[1], sk[2], sk[3]};
    const std::uint32_t first = t << kForsH;
    for (std::uint32_t i = 0; i < kLeaves; i += 4) {
        std::uint8_t* out[4];
        for (unsigned j = 0; j < 4; ++j) {
            prfa[j].set_tree_index(first + i + j);
            fa[j].set_tree_index(first + i + j);
            out[j] = nodes + kN * (i + j);
        }
        hs.prf4(prfa, skp);
        if (idx >= i && idx < i + 4) std::memcpy(sig, sk[idx - i], kN);
        hs.f4(fa, skc, out);
    }
    wipe(sk, sizeof sk);
    for (unsigned z = 1; z <= kForsH; ++z) {
        std::memcpy(sig + kN * z, nodes + kN * ((idx >> (z - 1)) ^ 1u), kN);
        reduce_level(hs, nodes, kLeaves >> z, z, t << (kForsH - z), fa[0]);
    }
    std::memcpy(root, nodes, kN);
}

// FORS signature and public key from the fourteen full trees.
void fors_sign4(Hasher& hs, const std::uint8_t md[kMdBytes], const Adrs& a, std::uint8_t* sig, std::uint8_t pk[16]) {
    auto nodes = std::make_unique<std::uint8_t[]>((std::size_t{1} << kForsH) * kN);
    std::uint32_t idx[kForsK];
    fors_indices(md, idx);
    std::uint8_t roots[kForsK * kN];
    for (unsigned t = 0; t < kForsK; ++t, sig += (1 + kForsH) * kN)
        fors_tree4(hs, a, t, idx[t], nodes.get(), sig, roots + kN * t);
    hs.t(a.for_keypair(kForsRoots), roots, kForsK, pk);
}

// ---- The four-way engine on several cores ----
//
// Every tree of a signature is known before any of it is computed: the
// message digest fixes the FORS leaves and, layer by layer, which XMSS tree
// and leaf sign. Only the WOTS+ signature on each layer needs the root of the
// layer below. So all fourteen FORS trees and the leaves of all seven XMSS
// trees are built at once on the worker threads, each part into its own
// place; then the caller signs up the layers, which is a few hundred hashes
// per layer.

constexpr std::uint32_t kXmssLeaves = 1u << kTreeH;
constexpr std::uint32_t kLeafChunk = 64;  // XMSS leaves per task: 16 four-way batches
constexpr std::uint32_t kChunksPerTree = kXmssLeaves / kLeafChunk;

// Leaves first..first+kLeafChunk-1 of XMSS tree (layer, tree) into nodes.
void xmss_leaf_chunk(Hasher& hs, unsigned layer, std::uint64_t tree, std::uint32_t first, std::uint8_t* nodes) {
    Adrs base;
    base.set_layer(layer);
    base.set_tree(tree);
    for (std::uint32_t i = first; i < first + kLeafChunk; i += 4)
        wots_leaves4(hs, base, i, nodes + kN * i, nullptr, 0, nullptr);
}

// The tree above a full leaf level kept in place: the auth path of leaf idx
// into auth (when set), the root into root.
void xmss_reduce(Hasher& hs, unsigned layer, std::uint64_t tree, std::uint8_t* nodes, std::uint32_t idx,
                 std::uint8_t* auth, std::uint8_t root[16]) {
    Adrs tb;
    tb.set_layer(layer);
    tb.set_tree(tree);
    tb.set_type_and_clear(kTree);
    for (unsigned z = 1; z <= kTreeH; ++z) {
        if (auth != nullptr) std::memcpy(auth + kN * (z - 1), nodes + kN * ((idx >> (z - 1)) ^ 1u), kN);
        reduce_level(hs, nodes, kXmssLeaves >> z, z, 0, tb);
    }
    std::memcpy(root, nodes, kN);
}

void sign_threaded(const std::uint8_t* pk, const std::uint8_t* sk_seed, const Digest& dg, const Adrs& fors_adrs,
                   std::uint8_t* fors_sig, std::uint8_t* ht_sig) {
    std::uint64_t tree[kLayers];
    std::uint32_t leaf[kLayers];
    tree[0] = dg.idx_tree;
    leaf[0] = dg.idx_leaf;
    for (unsigned j = 1; j < kLayers; ++j) {
        leaf[j] = static_cast<std::uint32_t>(tree[j - 1] & (kXmssLeaves - 1));
        tree[j] = tree[j - 1] >> kTreeH;
    }
    std::uint32_t idx[kForsK];
    fors_indices(dg.md, idx);

    constexpr std::size_t kForsLeaves = std::size_t{1} << kForsH;
    constexpr std::size_t kXmssTasks = std::size_t{kLayers} * kChunksPerTree;
    auto xmss_nodes = std::make_unique<std::uint8_t[]>(std::size_t{kLayers} * kXmssLeaves * kN);
    auto fors_nodes = std::make_unique<std::uint8_t[]>(kForsK * kForsLeaves * kN);
    std::uint8_t roots[kForsK * kN];
    // The XMSS parts are the larger ones; they go first so that the FORS
    // trees fill the gaps at the end.
    workers::run(kXmssTasks + kForsK, [&](std::size_t task) {
        Hasher hs(pk, sk_seed);
        if (task < kXmssTasks) {
            const unsigned layer = static_cast<unsigned>(task / kChunksPerTree);
            const std::uint32_t first = static_cast<std::uint32_t>(task % kChunksPerTree) * kLeafChunk;
            xmss_leaf_chunk(hs, layer, tree[layer], first, xmss_nodes.get() + std::size_t{layer} * kXmssLeaves * kN);
        } else {
            const unsigned t = static_cast<unsigned>(task - kXmssTasks);
            fors_tree4(hs, fors_adrs, t, idx[t], fors_nodes.get() + t * kForsLeaves * kN,
                       fors_sig + t * (1 + kForsH) * kN, roots + kN * t);
        }
    });

    Hasher hs(pk, sk_seed);
    std::uint8_t m[kN];
    hs.t(fors_adrs.for_keypair(kForsRoots), roots, kForsK, m);
    for (unsigned j = 0; j < kLayers; ++j) {
        std::uint8_t* part = ht_sig + j * kXmssSigBytes;
        Adrs a;
        a.set_layer(j);
        a.set_tree(tree[j]);
        a.set_type_and_clear(kWotsHash);
        a.set_keypair(leaf[j]);
        wots_sign(hs, m, a, part);
        xmss_reduce(hs, j, tree[j], xmss_nodes.get() + std::size_t{j} * kXmssLeaves * kN, leaf[j], part + kLen * kN,
                    m);
    }
}

// The root of XMSS tree (layer, tree), its leaves built on the workers.
void xmss_root_threaded(const std::uint8_t* pk_seed, const std::uint8_t* sk_seed, unsigned layer, std::uint64_t tree,
                        std::uint8_t root[16]) {
    auto nodes = std::make_unique<std::uint8_t[]>(std::size_t{kXmssLeaves} * kN);
    workers::run(kChunksPerTree, [&](std::size_t task) {
        Hasher hs(pk_seed, sk_seed);
        xmss_leaf_chunk(hs, layer, tree, static_cast<std::uint32_t>(task) * kLeafChunk, nodes.get());
    });
    Hasher hs(pk_seed, sk_seed);
    xmss_reduce(hs, layer, tree, nodes.get(), 0, nullptr, root);
}

bool four_way(Engine e) {
    if (e == Engine::Auto) return keccak::have_avx512vl() || keccak::have_avx2();
    return e == Engine::FourWay;
}

void sign_msg(const std::uint8_t sk[64], const Msg& m, const std::uint8_t addrnd[16], std::uint8_t sig[7856],
              Engine engine) {
    const std::uint8_t* sk_seed = sk;
    const std::uint8_t* sk_prf = sk + kN;
    const std::uint8_t* pk = sk + 2 * kN;  // PK.seed ‖ PK.root
    Hasher hs(pk, sk_seed);
    prf_msg(sk_prf, addrnd, m, sig);
    const Digest dg = h_msg(sig, pk, m);
    Adrs a;
    a.set_tree(dg.idx_tree);
    a.set_type_and_clear(kForsTree);
    a.set_keypair(dg.idx_leaf);
    std::uint8_t pk_fors[kN];
    std::uint8_t* fors_sig = sig + kN;
    std::uint8_t* ht_sig = fors_sig + kForsSigBytes;
    if (four_way(engine) && workers::limit() > 1) {
        sign_threaded(pk, sk_seed, dg, a, fors_sig, ht_sig);
    } else if (four_way(engine)) {
        fors_sign4(hs, dg.md, a, fors_sig, pk_fors);
        ht_sign4(hs, pk_fors, dg.idx_tree, dg.idx_leaf, ht_sig);
    } else {
        fors_sign_scalar(hs, dg.md, a, fors_sig);
        fors_pk_from_sig(hs, fors_sig, dg.md, a, pk_fors);
        ht_sign_scalar(hs, pk_fors, dg.idx_tree, dg.idx_leaf, ht_sig);
    }
}

bool verify_msg(const std::uint8_t pk[32], const Msg& m, std::span<const std::uint8_t> sig, Engine engine) {
    if (sig.size() != kSignatureBytes) return false;
    Hasher hs(pk, nullptr);
    const Digest dg = h_msg(sig.data(), pk, m);
    Adrs a;
    a.set_tree(dg.idx_tree);
    a.set_type_and_clear(kForsTree);
    a.set_keypair(dg.idx_leaf);
    std::uint8_t pk_fors[kN];
    const bool four = four_way(engine);
    if (four)
        fors_pk_from_sig4(hs, sig.data() + kN, dg.md, a, pk_fors);
    else
        fors_pk_from_sig(hs, sig.data() + kN, dg.md, a, pk_fors);
    return ht_verify(hs, pk_fors, sig.data() + kN + kForsSigBytes, dg.idx_tree, dg.idx_leaf, pk + kN, four);
}

}  // namespace

void keygen_internal(const std::uint8_t sk_seed[16], const std::uint8_t sk_prf[16], const std::uint8_t pk_seed[16],
                     std::uint8_t sk[64], std::uint8_t pk[32], Engine engine) {
    std::uint8_t root[kN];
    {
        Hasher hs(pk_seed, sk_seed);
        if (four_way(engine) && workers::limit() > 1) {
            xmss_root_threaded(pk_seed, sk_seed, kLayers - 1, 0, root);
        } else if (four_way(engine)) {
            xmss_tree4(hs, kLayers - 1, 0, 0, nullptr, nullptr, root);
        } else {
            Adrs a;
            a.set_layer(kLayers - 1);
            xmss_node(hs, 0, kTreeH, a, root);
        }
    }
    std::uint8_t seed_copy[kN];
    std::memcpy(seed_copy, pk_seed, kN);  // pk_seed may alias sk or pk
    std::memmove(sk, sk_seed, kN);
    std::memmove(sk + kN, sk_prf, kN);
    std::memcpy(sk + 2 * kN, seed_copy, kN);
    std::memcpy(sk + 3 * kN, root, kN);
    std::memcpy(pk, seed_copy, kN);
    std::memcpy(pk + kN, root, kN);
}

void keygen_internal(const std::uint8_t sk_seed[16], const std::uint8_t sk_prf[16], const std::uint8_t pk_seed[16],
                     std::uint8_t sk[64], std::uint8_t pk[32]) {
    keygen_internal(sk_seed, sk_prf, pk_seed, sk, pk, Engine::Auto);
}

void sign_internal(const std::uint8_t sk[64], std::span<const std::uint8_t> m_prime, const std::uint8_t addrnd[16],
                   std::uint8_t sig[7856], Engine engine) {
    sign_msg(sk, Msg{{m_prime, {}, {}}}, addrnd, sig, engine);
}

bool verify_internal(const std::uint8_t pk[32], std::span<const std::uint8_t> m_prime,
                     std::span<const std::uint8_t> sig, Engine engine) {
    return verify_msg(pk, Msg{{m_prime, {}, {}}}, sig, engine);
}

bool sign(const std::uint8_t sk[64], std::span<const std::uint8_t> msg, std::span<const std::uint8_t> ctx,
          const std::uint8_t opt_rand[16], std::uint8_t sig[7856]) {
    if (ctx.size() > 255) return false;
    const std::uint8_t head[2] = {0, static_cast<std::uint8_t>(ctx.size())};
    sign_msg(sk, Msg{{head, ctx, msg}}, opt_rand, sig, Engine::Auto);
    return true;
}

bool verify(const std::uint8_t pk[32], std::span<const std::uint8_t> msg, std::span<const std::uint8_t> ctx,
            std::span<const std::uint8_t> sig) {
    if (ctx.size() > 255) return false;
    const std::uint8_t head[2] = {0, static_cast<std::uint8_t>(ctx.size())};
    return verify_msg(pk, Msg{{head, ctx, msg}}, sig, Engine::Auto);
}

}  // namespace ostrel::slhdsa
