#pragma once
// When the system cannot ask for administrator rights at all: no prompt tool (pkexec is
// not installed), no polkit authority, no authentication agent. Enhanced mode without the
// helper and the helper's installation both need such a prompt, so the cause is said
// once, in the user's language, instead of a prompt that never shows.

#include "platform/os/admin_prompt.h"
#include "services/singbox/singbox_errors.h"

#include <exception>
#include <optional>

class AdminRightsUnavailableError : public SingboxError {
public:
    explicit AdminRightsUnavailableError(platform::AdminPromptProblem problem);
    platform::AdminPromptProblem problem() const { return m_problem; }

private:
    platform::AdminPromptProblem m_problem;
};

// The text that names the cause.
QString adminRightsProblemText(platform::AdminPromptProblem problem);
// The cause when `failure` is that the system cannot ask for administrator rights at all
// (nothing else can make enhanced mode work then); none for every other failure.
std::optional<QString> adminRightsUnavailableText(const std::exception_ptr &failure);
