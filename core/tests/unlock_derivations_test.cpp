// Unlocking derives the keys of both slots, whichever one the password
// opens, and derives them at the same time. The test binary stands in for
// libsodium's crypto_pwhash (and passes each call on to the real one) to see
// the calls.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "test_util.h"
#include "vaultfile.h"

namespace {

using PwHash = int (*)(unsigned char*, unsigned long long, const char*, unsigned long long, const unsigned char*,
                       unsigned long long, std::size_t, int);

struct Watch {
    std::mutex m;
    std::condition_variable cv;
    bool on = false;
    std::vector<std::string> salts;  // hex of each call's salt
    int in_flight = 0;
    int most_in_flight = 0;
    int arrived = 0;
    bool fail_when_overlapping = false;  // answer "out of memory" to the call that finds another running
};
Watch watch;

}  // namespace

extern "C" int crypto_pwhash(unsigned char* const out, unsigned long long outlen, const char* const passwd,
                             unsigned long long passwdlen, const unsigned char* const salt, unsigned long long opslimit,
                             std::size_t memlimit, int alg) {
    static const PwHash real = reinterpret_cast<PwHash>(::dlsym(RTLD_NEXT, "crypto_pwhash"));
    bool fail = false;
    {
        std::unique_lock<std::mutex> lock(watch.m);
        if (watch.on) {
            watch.salts.push_back(test_util::hex(salt, crypto_pwhash_SALTBYTES));
            ++watch.arrived;
            ++watch.in_flight;
            if (watch.in_flight > watch.most_in_flight) watch.most_in_flight = watch.in_flight;
            fail = watch.fail_when_overlapping && watch.in_flight == 2;
            watch.cv.notify_all();
            // Wait a while for the other slot's derivation: run one after the
            // other, the first would wait here in vain.
            watch.cv.wait_for(lock, std::chrono::seconds(3), [] { return watch.arrived >= 2; });
        }
    }
    const int rc = fail ? -1 : real(out, outlen, passwd, passwdlen, salt, opslimit, memlimit, alg);
    std::lock_guard<std::mutex> lock(watch.m);
    if (watch.on) --watch.in_flight;
    return rc;
}

namespace ostrel {
namespace {

RiverState state_labelled(std::string label) {
    RiverState s;
    s.label = std::move(label);
    s.entropy = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    s.chain_len = 2048;
    s.wots_height = 10;
    return s;
}

void start_watching(bool fail_when_overlapping = false) {
    std::lock_guard<std::mutex> lock(watch.m);
    watch.on = true;
    watch.salts.clear();
    watch.in_flight = watch.most_in_flight = watch.arrived = 0;
    watch.fail_when_overlapping = fail_when_overlapping;
}

void stop_watching() {
    std::lock_guard<std::mutex> lock(watch.m);
    watch.on = false;
}

TEST(UnlockDerivations, BothSlotsAtOnceWhicheverOpens) {
    const RiverState real = state_labelled("real"), duress = state_labelled("duress");
    auto file = create_river_file("the real password", real, DuressPair{"the duress password", &duress});
    ASSERT_TRUE(file.ok());
    std::vector<std::string> slot_salts;
    for (const Slot& s : file->slots) slot_salts.push_back(s.salt);
    std::sort(slot_salts.begin(), slot_salts.end());

    struct Case {
        const char* password;
        const char* label;  // nullptr: no slot opens
    };
    for (const Case& c : {Case{"the real password", "real"}, Case{"the duress password", "duress"},
                          Case{"not a password of this file", nullptr}}) {
        start_watching();
        auto opened = unlock_river_file(*file, c.password);
        stop_watching();
        if (c.label != nullptr) {
            ASSERT_TRUE(opened.ok()) << c.password;
            EXPECT_EQ(opened->state.label, c.label);
            EXPECT_EQ(open_slot(c.password, file->slots[opened->slot])->label, c.label);
        } else {
            ASSERT_FALSE(opened.ok());
            EXPECT_EQ(opened.error().kind, ErrorKind::WrongPassword);
        }
        std::sort(watch.salts.begin(), watch.salts.end());
        EXPECT_EQ(watch.salts, slot_salts) << c.password;
        EXPECT_EQ(watch.most_in_flight, 2) << c.password;
    }
}

// Two derivations need twice the memory; when the second cannot have it at
// that moment, that slot is derived again on its own and still opens.
TEST(UnlockDerivations, SlotWithoutMemoryBesideTheOtherIsTriedAlone) {
    const RiverState real = state_labelled("real"), duress = state_labelled("duress");
    auto file = create_river_file("the real password", real, DuressPair{"the duress password", &duress});
    ASSERT_TRUE(file.ok());
    for (const auto& [password, label] : {std::pair{"the real password", "real"}, {"the duress password", "duress"}}) {
        start_watching(true);
        auto opened = unlock_river_file(*file, password);
        stop_watching();
        ASSERT_TRUE(opened.ok()) << password;
        EXPECT_EQ(opened->state.label, label);
        EXPECT_EQ(watch.salts.size(), 3u);
    }
}

}  // namespace
}  // namespace ostrel
