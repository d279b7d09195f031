/*
 * Picks the text shown for a failed call by matching the panel's message against a table of known
 * refusals, with the general error text for the rest.
 */
#include "services/panel/panel_refusals.h"

#include "platform/http_client.h"
#include "platform/localization.h"
#include "services/request.h"

#include <string_view>

QString refusalText(const std::exception_ptr &failure, std::span<const KnownRefusal> known, const QString &fallback) {
    try {
        // Needs a non-null pointer; rethrowing is the way to reach the exception's type.
        std::rethrow_exception(failure);
    } catch (const platform::http::HttpFailure &http) {
        if (http.response && http.response->body.is_object()) {
            const auto message = http.response->body.find("message");
            if (message != http.response->body.end() && message->is_string()) {
                const std::string &text = message->get_ref<const std::string &>();
                for (const KnownRefusal &refusal : known) {
                    const std::string_view pattern(refusal.panelText);
                    const bool prefix = pattern.ends_with('*');
                    // The first match wins, so longer prefixes belong before shorter ones. "Wait
                    // *" is compared as "Wait " and matches "Wait 5 minutes".
                    if (prefix ? std::string_view(text).starts_with(pattern.substr(0, pattern.size() - 1)) : text == pattern)
                        return translate(refusal.key);
                }
            }
        }
    } catch (...) {
    }
    return extractErrorMessage(failure, fallback);
}
