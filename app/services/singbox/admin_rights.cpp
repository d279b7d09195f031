#include "services/singbox/admin_rights.h"

#include "platform/localization.h"
#include "services/singbox/engine_state.h"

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

std::optional<AdminRightsUnavailableError> adminPromptMissing() {
    const platform::AdminPromptProblem problem = platform::AdminPrompt::toolProblem(EngineState::osBackend);
    if (problem == platform::AdminPromptProblem::none) return std::nullopt;
    return AdminRightsUnavailableError(problem);
}
