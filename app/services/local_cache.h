#pragma once
// The key of the local encrypted format: the application's package name.

#include <QString>

#include <qcoro/qcorotask.h>

QCoro::Task<QString> localCacheKey();
