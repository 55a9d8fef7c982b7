/*
 * Turns an account action into one English sentence for a person to read. describe_action visits
 * the Action variant with a Describer, which chooses the wording and needs the chain id because
 * token amounts are formatted per chain; on_network then appends where the action applies. Nothing
 * here keeps state, and the date text comes from integer arithmetic alone, without a time zone or
 * the C library's calendar.
 */
#include "abi.h"

#include <cstdio>

namespace ostrel {

// ---- Account actions ------------------------------------------------------

namespace {

// An id that find_network has no entry for is still printed, as a bare number after "chain".
std::string on_network(std::string sentence, std::uint64_t chain_id) {
    sentence += " on ";
    if (const NetworkInfo* n = find_network(chain_id)) {
        sentence += n->name;
    } else {
        sentence += "chain ";
        sentence += std::to_string(chain_id);
    }
    return sentence;
}

// The zero address in any length (or none at all) means "any recipient".
bool names_a_recipient(std::string_view r) {
    while (r.starts_with("0x")) r.remove_prefix(2);
    // An empty rest and a rest of zeros both give npos, so "", "0x" and "0x000" name nobody while
    // "0x0a" does.
    return r.find_first_not_of('0') != std::string_view::npos;
}

// Every value from 2 upwards gets the last text, so a further mode needs its own case here.
std::string mode_name(std::uint8_t mode) {
    if (mode == 0) return "fast";
    if (mode == 1) return "strict";
    return "NIST (ML-DSA-65 checked on chain)";
}

// std::visit needs a matching overload for each alternative of Action; one without it fails to
// compile.
struct Describer {
    std::uint64_t chain;

    std::string operator()(const Transfer& a) const {
        return "Send " + format_token_amount(a.amount, chain, a.token) + " to " + a.to;
    }
    std::string operator()(const SetAllowance& a) const {
        std::string s = "Let agent " + a.agent + " spend up to " + format_token_amount(a.daily_cap, chain, a.token) +
                        "/day, " + format_token_amount(a.total_cap, chain, a.token) + " in total, until " +
                        utc_minute_text(a.expiry);
        if (names_a_recipient(a.recipient)) s += ", only to " + a.recipient;
        return s;
    }
    std::string operator()(const Revoke& a) const { return "Revoke agent " + a.agent; }
    std::string operator()(const SetGuardian& a) const {
        return "Guardian " + a.guardian + " may evacuate everything to " + a.evacuate_to;
    }
    std::string operator()(const SetMode& a) const { return "Switch to " + mode_name(a.mode) + " mode"; }
    std::string operator()(const SetRelayer& a) const {
        return std::string(a.allowed ? "Approve" : "Remove") + " relayer " + a.relayer;
    }
    std::string operator()(const Rotate& a) const {
        return "Rotate to fresh keys (" + std::to_string(a.chain_len) + "-link chain)";
    }
};

}  // namespace

std::string utc_minute_text(std::uint64_t t) {
    const std::uint64_t days = t / 86400;
    const std::uint64_t secs = t % 86400;
    // Proleptic Gregorian calendar counted in 400-year eras starting on
    // 0000-03-01, so that the leap day falls at the end of each year.
    const std::uint64_t z = days + 719468;  // days from 0000-03-01 to 1970-01-01
    const std::uint64_t era = z / 146097;
    const std::uint64_t doe = z % 146097;                                         // day of era
    // Leap days are taken out before dividing by 365. The last term handles the final day of an
    // era: 146096 gives 145999 / 365 = 399, where 400 would be out of range.
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // year of era
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);            // day of March-year
    // Five months from March span 153 days. For t = 0, doy is 306, so mp is 10, day 1 and month 1;
    // January and February belong to the next calendar year, hence the 1 added to 1969 below.
    const std::uint64_t mp = (5 * doy + 2) / 153;                                 // month from March
    const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    const std::uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04llu-%02u-%02u %02u:%02u UTC", static_cast<unsigned long long>(year), month,
                  day, static_cast<unsigned>(secs / 3600), static_cast<unsigned>(secs % 3600 / 60));
    return buf;
}

std::string describe_action(const Action& action, std::uint64_t chain_id) {
    return on_network(std::visit(Describer{chain_id}, action), chain_id);
}

}  // namespace ostrel
