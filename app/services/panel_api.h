#pragma once
// What the application sends to the panel and reads back: paths under
// <API base>/<API prefix>, header names, answer members, status codes. Every caller
// takes these names from here.

namespace panel_api {

// Path prefix of the panel API when the configuration names none.
inline constexpr char kDefaultApiPrefix[] = "api/v1/";

// GET: "data" is the site configuration map; also the probe of every candidate base.
inline constexpr char kGuestCommConfig[] = "guest/comm/config";
// GET: 200 while the token is valid, 401 or 403 when it is not.
inline constexpr char kUserInfo[] = "user/info";
// GET: "data" is the list of the account's server records.
inline constexpr char kUserServerFetch[] = "user/server/fetch";
// GET with the query parameter kQueryToken: "data" holds kMacosVersion and
// kMacosDownloadUrl.
inline constexpr char kClientAppGetVersion[] = "client/app/getVersion";

// Paths with this prefix settle the session by their status (401, or 403 with a JSON
// object body, means the token is no longer valid).
inline constexpr char kUserPathPrefix[] = "user/";

// Request headers.
inline constexpr char kHeaderUserAgent[] = "User-Agent";
// The sign-in token, unchanged, while signed in.
inline constexpr char kHeaderAuthorization[] = "Authorization";
inline constexpr char kHeaderContentType[] = "Content-Type";
// Content type of encrypted request bodies (password format).
inline constexpr char kContentTypeEncrypted[] = "text/plain";

// Members of answers and failure bodies.
inline constexpr char kData[] = "data";          // the payload of a 200 answer
inline constexpr char kMessage[] = "message";    // failure body: text
inline constexpr char kErrors[] = "errors";      // failure body: map of texts or lists of texts

// client/app/getVersion.
inline constexpr char kQueryToken[] = "token";
// The version answer's keys follow the build's platform name: "macos_version", ...
inline constexpr char kVersionSuffix[] = "_version";
inline constexpr char kDownloadUrlSuffix[] = "_download_url";

// Status codes the client acts on.
inline constexpr int kStatusOk = 200;
inline constexpr int kStatusUnauthorized = 401;
inline constexpr int kStatusForbidden = 403;

} // namespace panel_api
