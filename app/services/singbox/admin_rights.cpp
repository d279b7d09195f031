/*
 * Turns an administrator prompt problem into one translated message, used both as the exception's
 * text and as the answer for callers that hold a caught failure.
 */
#include "services/singbox/admin_rights.h"

#include "platform/localization.h"

AdminRightsUnavailableError::AdminRightsUnavailableError(platform::AdminPromptProblem problem)
    : SingboxError(adminRightsProblemText(problem)), m_problem(problem) {}

QString adminRightsProblemText(platform::AdminPromptProblem problem) {
    switch (problem) {
    case platform::AdminPromptProblem::toolMissing: return translate(TR_KEY("singbox.admin_no_pkexec"));
    case platform::AdminPromptProblem::noAuthority: return translate(TR_KEY("singbox.admin_no_polkit"));
    case platform::AdminPromptProblem::noAgent: return translate(TR_KEY("singbox.admin_no_agent"));
    case platform::AdminPromptProblem::none: break;
    }
    return translate(TR_KEY("singbox.unknown_error"));
}


std::optional<QString> adminRightsUnavailableText(const std::exception_ptr &failure) {
    // Rethrowing a null exception_ptr is undefined, so an absent failure is answered first.
    if (!failure) return std::nullopt;
    // The pointer shows its exception's type only through a rethrow; other types give no text.
    try {
        std::rethrow_exception(failure);
    } catch (const AdminRightsUnavailableError &e) {
        return e.message();
    } catch (...) {
    }
    return std::nullopt;
}
