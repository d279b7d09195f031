#pragma once
// The key of the local format: the application's package name, so the format obscures
// and the files' mode protects; and the credential store's fallback file in that format.

#include "platform/credential_store.h"

#include <QString>

#include <qcoro/qcorotask.h>

QCoro::Task<QString> localCacheKey();

// The local format (keyed by the package name) for the credential store's file, with
// warnings to the application's log.
platform::CredentialFileSupport localFormatCredentialFile();
