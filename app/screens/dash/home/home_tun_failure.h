#pragma once
// What the user is told when enhanced mode cannot be switched: one error toast, in the
// user's language, that names the cause where one is known.

#include <QString>

#include <exception>
#include <optional>

// The toast of a failed switch: the administrator prompt dismissed; the system unable to
// ask for administrator rights at all (its cause); the host's failed core start (a
// translated summary and the core's own detail); anything else the generic text.
QString tunSwitchFailureText(const std::exception_ptr &failure);
// The cause when the failure is that the system cannot ask for administrator rights at
// all (nothing else can make enhanced mode work then); none for every other failure.
std::optional<QString> adminRightsUnavailableText(const std::exception_ptr &failure);
