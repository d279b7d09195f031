#pragma once
// The coupon and gift-card codes of a demo account, each with what it does in a few
// English words, for the demo to print beside the sign-in.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace fakepanel {

struct DemoCode {
    std::string kind; // "coupon" or "gift-card"
    std::string code;
    std::string what; // "20% off for a year, two years or three years", "expired", ...
};

// The codes of `account` (a DemoAccount snapshot) in its order, coupons first; `now` in
// Unix seconds decides which have expired or are not valid yet.
std::vector<DemoCode> describeCodes(const nlohmann::json &account, int64_t now);

} // namespace fakepanel
