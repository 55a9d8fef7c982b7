/*
 * Tests the Keccak hashes against three kinds of reference: output of Python's hashlib, fixed
 * digests, and the scalar permutation and one-shot functions for the faster or piecewise paths.
 * The four-way tests keep four states interleaved in 100 words, with word i of state j at index 4
 * * i + j, and compare each lane with its own single run. Code for special instruction sets runs
 * only when the processor reports them. Random data comes from fixed seeds, except in the hashlib
 * test, where the script makes the inputs and sends them over as hex.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "keccak.h"
#include "test_util.h"

namespace {

using test_util::Bytes;
using test_util::hex;
using test_util::random_bytes;
using test_util::unhex;

// Python's hashlib is the reference: random inputs of every length 0..600,
// an output length per input (multi-block squeezes included), one line each:
//   input sha3_256 sha3_512 shake_len shake_128 shake_256
const char* kOracle = R"PY(
import hashlib, os
outs = [1, 31, 32, 64, 135, 136, 137, 167, 168, 169, 300, 337, 500, 1000]
for n in range(601):
    m = os.urandom(n)
    k = outs[n % len(outs)]
    print(m.hex() or "-", hashlib.sha3_256(m).hexdigest(), hashlib.sha3_512(m).hexdigest(), k,
          hashlib.shake_128(m).hexdigest(k), hashlib.shake_256(m).hexdigest(k))
)PY";

TEST(Keccak, MatchesHashlibOnEveryLength) {
    // The script is passed to the shell inside single quotes, so its Python source may use only
    // double quotes.
    std::string cmd = std::string(OSTREL_PYTHON) + " -c '" + kOracle + "'";
    int status = 0;
    const std::string all = test_util::command_output(cmd, status);
    ASSERT_EQ(status, 0);

    std::istringstream lines(all);
    std::string in_hex, want256, want512, want128s, want256s;
    std::size_t outlen = 0;
    int count = 0;
    // Fields are split at whitespace, so an empty input is sent as "-"; an empty field would shift
    // each later column by one.
    while (lines >> in_hex >> want256 >> want512 >> outlen >> want128s >> want256s) {
        Bytes in = in_hex == "-" ? Bytes{} : unhex(in_hex);
        SCOPED_TRACE("input length " + std::to_string(in.size()));
        auto h256 = ostrel::sha3_256(in);
        EXPECT_EQ(hex(h256.data(), h256.size()), want256);
        auto h512 = ostrel::sha3_512(in);
        EXPECT_EQ(hex(h512.data(), h512.size()), want512);
        Bytes out(outlen);
        ostrel::shake128(in, out.data(), outlen);
        EXPECT_EQ(hex(out), want128s);
        ostrel::shake256(in, out.data(), outlen);
        EXPECT_EQ(hex(out), want256s);
        ++count;
    }
    // The loop ends quietly at the first line it cannot read, so the count proves that all lengths
    // from 0 to 600 were checked.
    EXPECT_EQ(count, 601);
}

// hashlib offers SHA-3 but not the original Keccak padding, so keccak256 is held to fixed digests
// for "" and "abc".
TEST(Keccak, Keccak256KnownAnswersAndDiffersFromSha3) {
    auto k = ostrel::keccak256({});
    EXPECT_EQ(hex(k.data(), 32), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
    const std::string abc = "abc";
    Bytes m(abc.begin(), abc.end());
    auto ka = ostrel::keccak256(m);
    EXPECT_EQ(hex(ka.data(), 32), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
    auto s = ostrel::sha3_256({});
    EXPECT_EQ(hex(s.data(), 32), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
    EXPECT_NE(k, s);
    EXPECT_NE(ka, ostrel::sha3_256(m));
}

// Absorbing and squeezing in odd pieces must give the one-shot result, for
// each rate; the piece boundaries fall across block boundaries in many places.
TEST(Keccak, IncrementalEqualsOneShot) {
    std::mt19937_64 rng(7);
    for (int trial = 0; trial < 40; ++trial) {
        Bytes in = random_bytes(rng, rng() % 700);
        std::size_t outlen = 1 + rng() % 600;
        // Feeds all of the input before the first squeeze, then collects outlen bytes, whichever
        // sponge type is passed in.
        auto pieces = [&](auto& sponge) {
            std::size_t off = 0;
            while (off < in.size()) {
                // The piece size can be 0, so empty calls are tested too; such a round leaves the
                // offset alone and the loop tries again.
                std::size_t n = std::min<std::size_t>(in.size() - off, rng() % 200);
                sponge.absorb(in.data() + off, n);
                off += n;
            }
            Bytes out(outlen);
            off = 0;
            while (off < outlen) {
                std::size_t n = std::min<std::size_t>(outlen - off, rng() % 200);
                sponge.squeeze(out.data() + off, n);
                off += n;
            }
            return out;
        };
        Bytes want(outlen);
        ostrel::Shake128 a;
        ostrel::shake128(in, want.data(), outlen);
        EXPECT_EQ(hex(pieces(a)), hex(want));
        ostrel::Shake256 b;
        ostrel::shake256(in, want.data(), outlen);
        EXPECT_EQ(hex(pieces(b)), hex(want));

        // The piecewise run squeezes outlen bytes, which may be fewer or more than the digest
        // holds, so only the common prefix is compared. With outlen 20 both limits are 20; with
        // 500 they are 32 and 64.
        std::size_t n32 = std::min<std::size_t>(32, outlen), n64 = std::min<std::size_t>(64, outlen);
        ostrel::Keccak256 c;
        Bytes k = pieces(c);
        auto k1 = ostrel::keccak256(in);
        EXPECT_EQ(hex(k.data(), n32), hex(k1.data(), n32));
        ostrel::Sha3_512 d;
        Bytes s = pieces(d);
        auto s1 = ostrel::sha3_512(in);
        EXPECT_EQ(hex(s.data(), n64), hex(s1.data(), n64));
    }
}

TEST(Keccak, ResetStartsOver) {
    ostrel::Shake256 h;
    const std::uint8_t junk[5] = {1, 2, 3, 4, 5};
    h.absorb(junk, 5);
    std::uint8_t tmp[10];
    h.squeeze(tmp, 10);
    // The sponge has already absorbed and squeezed here, so reset must clear the old state and
    // also make it ready to absorb again. Any trace of the junk bytes would change the output
    // below.
    h.reset();
    Bytes in = {9, 8, 7};
    h.absorb(in);
    Bytes a(40), b(40);
    h.squeeze(a.data(), 40);
    ostrel::shake256(in, b.data(), 40);
    EXPECT_EQ(a, b);
}

}  // namespace

namespace {

// Every four-way path this processor can run against four runs of the
// reference permutation, and the fast single permutation against it too.
TEST(KeccakX4, PermutationsMatchScalarReference) {
    std::mt19937_64 rng(11);
    for (int trial = 0; trial < 50; ++trial) {
        // lanes keeps the untouched input, want is turned into the reference result state by
        // state, and other is the scratch copy for each path.
        std::uint64_t lanes[100], want[100], other[100];
        for (auto& l : lanes) l = rng();
        std::copy(std::begin(lanes), std::end(lanes), want);
        for (int j = 0; j < 4; ++j) {
            std::uint64_t s[25], fast[25];
            // Gathers one state out of the interleaved words: word 7 of state 2 comes from index 4
            // * 7 + 2 = 30.
            for (int i = 0; i < 25; ++i) s[i] = fast[i] = want[4 * i + j];
            ostrel::keccak::permute_scalar(s);
            std::uint64_t portable[25], bmi[25];
            // The copies must be taken before permute changes fast in place.
            std::copy(fast, fast + 25, portable);
            std::copy(fast, fast + 25, bmi);
            ostrel::keccak::permute(fast);
            ostrel::keccak::permute_portable(portable);
            if (ostrel::keccak::have_bmi()) ostrel::keccak::permute_bmi(bmi);
            ASSERT_TRUE(std::equal(s, s + 25, fast));
            ASSERT_TRUE(std::equal(s, s + 25, portable));
            if (ostrel::keccak::have_bmi()) {
                ASSERT_TRUE(std::equal(s, s + 25, bmi));
            }
            for (int i = 0; i < 25; ++i) want[4 * i + j] = s[i];
        }
        struct Path { const char* name; bool usable; void (*fn)(std::uint64_t*); };
        const Path paths[] = {
            {"dispatching", true, ostrel::keccak::permute_x4},
            {"scalar", true, ostrel::keccak::permute_x4_scalar},
            {"avx2", ostrel::keccak::have_avx2(), ostrel::keccak::permute_x4_avx2},
            {"avx512", ostrel::keccak::have_avx512vl(), ostrel::keccak::permute_x4_avx512},
        };
        // The table may hold the address of a path this processor cannot run; the usable flag
        // keeps it from being called. Each path starts from a new copy because it overwrites its
        // argument.
        for (const Path& p : paths) {
            if (!p.usable) continue;
            std::copy(std::begin(lanes), std::end(lanes), other);
            p.fn(other);
            ASSERT_TRUE(std::equal(want, want + 100, other)) << p.name << " path, trial " << trial;
        }
    }
}

TEST(KeccakX4, SpongeMatchesOneShot) {
    struct Flavour { std::size_t rate; std::uint8_t pad; };
    // These are SHAKE256, SHAKE128, Keccak-256 and SHA3-512, in that order, given as block size in
    // bytes and padding byte.
    const Flavour flavours[] = {{136, 0x1f}, {168, 0x1f}, {136, 0x01}, {72, 0x06}};
    std::mt19937_64 rng(5);
    for (const Flavour& f : flavours) {
        // The lengths sit just below, on and just above the 8-byte word and the block sizes 72,
        // 136 and 168. An input that fills its block exactly still needs another block for the
        // padding. 545 is four blocks of 136 plus one byte.
        for (std::size_t inlen : {0, 1, 7, 8, 31, 32, 33, 64, 71, 72, 73, 135, 136, 137, 167, 168, 169, 300, 545}) {
            for (std::size_t outlen : {1, 16, 32, 64, 72, 136, 137, 168, 400}) {
                std::vector<Bytes> ins, outs(4, Bytes(outlen));
                const std::uint8_t* in[4];
                std::uint8_t* out[4];
                for (int j = 0; j < 4; ++j) {
                    ins.push_back(random_bytes(rng, inlen));
                    in[j] = ins[j].data();
                    out[j] = outs[j].data();
                }
                ostrel::sponge_x4(f.rate, f.pad, in, inlen, out, outlen);
                for (int j = 0; j < 4; ++j) {
                    ostrel::KeccakSponge one(f.rate, f.pad);
                    one.absorb(ins[j]);
                    Bytes want(outlen);
                    one.squeeze(want);
                    ASSERT_EQ(hex(outs[j]), hex(want))
                        << "rate " << f.rate << " in " << inlen << " out " << outlen << " lane " << j;
                }
            }
        }
    }
}

// The block transfer of the lane jobs: the AVX2 transposes against the
// lane-by-lane loops, for kept and cleared states.
TEST(KeccakX4, BlockTransferPathsAgree) {
    if (!ostrel::keccak::have_avx2()) GTEST_SKIP() << "no AVX2";
    std::mt19937_64 rng(31);
    for (int trial = 0; trial < 8; ++trial) {
        std::uint64_t a[100], b[100], keep[4];
        // A row of 192 bytes is a multiple of 32, so each row is aligned and not just the first.
        // It covers 24 of the 25 words of a state.
        alignas(32) std::uint8_t blocks[4][192], out_a[4][192], out_b[4][192];
        for (auto& l : a) l = rng();
        std::copy(std::begin(a), std::end(a), b);
        for (auto& row : blocks)
            for (auto& x : row) x = static_cast<std::uint8_t>(rng());
        // The bits of the trial number choose the masks: trial 5 is binary 101, so states 0 and 2
        // get all ones while 1 and 3 get zero.
        for (int j = 0; j < 4; ++j) keep[j] = ((trial >> j) & 1) ? ~std::uint64_t{0} : 0;
        ostrel::keccak::absorb_blocks_x4_portable(a, blocks, keep);
        ostrel::keccak::absorb_blocks_x4_avx2(b, blocks, keep);
        ASSERT_TRUE(std::equal(a, a + 100, b)) << "absorb, trial " << trial;
        // Both versions extract from a, which has just been shown equal to b, so a mismatch here
        // can come only from the extraction.
        ostrel::keccak::extract_blocks_x4_portable(a, out_a);
        ostrel::keccak::extract_blocks_x4_avx2(a, out_b);
        for (int j = 0; j < 4; ++j) ASSERT_EQ(hex(Bytes(out_a[j], out_a[j] + 192)), hex(Bytes(out_b[j], out_b[j] + 192)));
        // Lane 7 of state 2 is bytes 56..63 of its block.
        std::uint64_t w;
        std::memcpy(&w, out_a[2] + 56, 8);
        EXPECT_EQ(w, a[4 * 7 + 2]);
    }
}

// Jobs of mixed rates, lengths and piece splits, more jobs than lanes, some
// squeezed into a buffer and some block by block: each must equal its own
// one-shot sponge.
TEST(KeccakX4, LaneJobsMatchOneShotSponges) {
    struct Blocks {
        std::size_t want;
        Bytes got;
    };
    // Captures nothing; the job hands its Blocks back through ctx. Returning true says that enough
    // bytes have arrived, and since whole blocks are appended, got may end up longer than want.
    const auto take = [](void* ctx, const std::uint8_t* block, std::size_t len) {
        auto* b = static_cast<Blocks*>(ctx);
        b->got.insert(b->got.end(), block, block + len);
        return b->got.size() >= b->want;
    };
    struct Case { std::size_t rate; std::uint8_t pad; std::size_t len, split1, split2, outlen; bool blocks; };
    // split1 and split2 are offsets into the message, so they must satisfy split1 <= split2 <=
    // len. The row with 34, 10, 20 gives parts of 10, 10 and 14 bytes; equal offsets give empty
    // parts.
    const Case cases[] = {
        {168, 0x1f, 34, 32, 34, 840, true},  {136, 0x06, 1184, 0, 1184, 32, false},
        {136, 0x1f, 33, 33, 33, 128, false}, {168, 0x1f, 34, 10, 20, 168 * 7, true},
        {136, 0x1f, 1120, 32, 1120, 32, false}, {72, 0x06, 64, 64, 64, 64, false},
        {136, 0x1f, 136, 68, 136, 137, false}, {168, 0x1f, 0, 0, 0, 200, false},
        {136, 0x1f, 272, 1, 271, 300, true},
    };
    std::mt19937_64 rng(21);
    const std::size_t n = std::size(cases);
    std::vector<Bytes> msgs;
    std::vector<Bytes> outs(n);
    // Sized in advance because the jobs keep pointers to these elements, which growth of the
    // vector would invalidate.
    std::vector<Blocks> blocks(n);
    std::vector<ostrel::LaneJob> jobs(n);
    for (std::size_t k = 0; k < n; ++k) {
        const Case& c = cases[k];
        msgs.push_back(random_bytes(rng, c.len));
        ostrel::LaneJob& j = jobs[k];
        j.rate = c.rate;
        j.pad = c.pad;
        const std::span<const std::uint8_t> m(msgs[k]);
        j.in[0] = m.first(c.split1);
        j.in[1] = m.subspan(c.split1, c.split2 - c.split1);
        j.in[2] = m.subspan(c.split2);
        // A job gets either the callback with its context or a buffer with a length, not both.
        if (c.blocks) {
            blocks[k].want = c.outlen;
            j.take = take;
            j.ctx = &blocks[k];
        } else {
            outs[k].resize(c.outlen);
            j.out = outs[k].data();
            j.outlen = c.outlen;
        }
    }
    ostrel::run_x4(jobs.data(), n);
    for (std::size_t k = 0; k < n; ++k) {
        const Case& c = cases[k];
        ostrel::KeccakSponge one(c.rate, c.pad);
        one.absorb(msgs[k]);
        // Callback jobs receive whole blocks, so the reference length is rounded up: 300 bytes at
        // rate 136 become 3 blocks, or 408 bytes.
        const std::size_t len = c.blocks ? (c.outlen + c.rate - 1) / c.rate * c.rate : c.outlen;
        Bytes want(len);
        one.squeeze(want);
        EXPECT_EQ(hex(c.blocks ? blocks[k].got : outs[k]), hex(want)) << "job " << k;
    }
}

}  // namespace
