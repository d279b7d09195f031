#pragma once
// Where the application talks to the panel: every path under <API base>/<API prefix>,
// the header names, the members every answer shares, the status codes the client acts
// on. Every caller takes these names from here; screens name no path at all, they call
// the panel services (services/panel/), which also hold each request's own members.

namespace panel_api {

// Path prefix of the panel API when the configuration names none.
inline constexpr char kDefaultApiPrefix[] = "api/v1/";

// ---- paths ----

// GET: "data" is the site configuration map; also the probe of every candidate base.
inline constexpr char kGuestCommConfig[] = "guest/comm/config";

// Sign-in, registration, password reset.
inline constexpr char kAuthLogin[] = "passport/auth/login";
inline constexpr char kAuthRegister[] = "passport/auth/register";
inline constexpr char kAuthForget[] = "passport/auth/forget";
inline constexpr char kSendEmailVerify[] = "passport/comm/sendEmailVerify";
// POST without a body: "data" is a one-time sign-in link to the panel's web site.
inline constexpr char kQuickLoginUrl[] = "passport/auth/getQuickLoginUrl";

// The account.
// GET: 200 while the token is valid, 401 or 403 when it is not; "data" the account.
inline constexpr char kUserInfo[] = "user/info";
inline constexpr char kUserUpdate[] = "user/update";
inline constexpr char kChangePassword[] = "user/changePassword";
inline constexpr char kGetSubscribe[] = "user/getSubscribe";
// GET: "data" is the list of the account's server records.
inline constexpr char kUserServerFetch[] = "user/server/fetch";
inline constexpr char kNoticeFetch[] = "user/notice/fetch";
inline constexpr char kTrafficLog[] = "user/stat/getTrafficLog";
inline constexpr char kActiveSessions[] = "user/getActiveSession";
inline constexpr char kRemoveSession[] = "user/removeActiveSession";

// The shop: plans, orders, coupons, payment.
inline constexpr char kPlanFetch[] = "user/plan/fetch";
inline constexpr char kOrderFetch[] = "user/order/fetch";
inline constexpr char kOrderSave[] = "user/order/save";
inline constexpr char kOrderDetail[] = "user/order/detail";
inline constexpr char kOrderCheck[] = "user/order/check";
inline constexpr char kOrderCancel[] = "user/order/cancel";
inline constexpr char kOrderCheckout[] = "user/order/checkout";
inline constexpr char kPaymentMethods[] = "user/order/getPaymentMethod";
inline constexpr char kCouponCheck[] = "user/coupon/check";
// Gift cards: the XBoard dialect and the V2Board one.
inline constexpr char kGiftCardRedeemXBoard[] = "user/gift-card/redeem";
inline constexpr char kGiftCardRedeemV2Board[] = "user/redeemgiftcard";

// Invitations and commission.
inline constexpr char kInviteFetch[] = "user/invite/fetch";
inline constexpr char kInviteDetails[] = "user/invite/details";
inline constexpr char kInviteSave[] = "user/invite/save";
inline constexpr char kCommConfig[] = "user/comm/config";
inline constexpr char kTransfer[] = "user/transfer";
inline constexpr char kWithdraw[] = "user/ticket/withdraw";

// Support tickets.
inline constexpr char kTicketFetch[] = "user/ticket/fetch";
inline constexpr char kTicketSave[] = "user/ticket/save";
inline constexpr char kTicketReply[] = "user/ticket/reply";
inline constexpr char kTicketClose[] = "user/ticket/close";

// GET with the query parameter kQueryToken: "data" holds the platform's version and
// download address (kVersionSuffix, kDownloadUrlSuffix).
inline constexpr char kClientAppGetVersion[] = "client/app/getVersion";

// Paths with this prefix settle the session by their status (401, or 403 with a JSON
// object body, means the token is no longer valid).
inline constexpr char kUserPathPrefix[] = "user/";

// ---- request headers ----

inline constexpr char kHeaderUserAgent[] = "User-Agent";
// The sign-in token, unchanged, while signed in.
inline constexpr char kHeaderAuthorization[] = "Authorization";
inline constexpr char kHeaderContentType[] = "Content-Type";
// Content type of encrypted request bodies (password format).
inline constexpr char kContentTypeEncrypted[] = "text/plain";

// ---- members of answers and failure bodies ----

inline constexpr char kData[] = "data";          // the payload of a 200 answer
inline constexpr char kMessage[] = "message";    // failure body: text
inline constexpr char kErrors[] = "errors";      // failure body: map of texts or lists of texts

// client/app/getVersion.
inline constexpr char kQueryToken[] = "token";
// The version answer's keys follow the build's platform name: "macos_version", ...
inline constexpr char kVersionSuffix[] = "_version";
inline constexpr char kDownloadUrlSuffix[] = "_download_url";

// ---- status codes the client acts on ----

inline constexpr int kStatusOk = 200;
inline constexpr int kStatusUnauthorized = 401;
inline constexpr int kStatusForbidden = 403;

} // namespace panel_api
