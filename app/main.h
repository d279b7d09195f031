#pragma once
// App's entry point: prepares the process and shows the root view.

#include <QStringList>

// Called by the host once its window and channels exist; returns when the root view
// is shown (the host then runs the event loop).
void appMain(const QStringList &args);
