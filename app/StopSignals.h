#pragma once
#include <QCoreApplication>

// SIGINT and SIGTERM quit the event loop; the caller then stops the server in the UI thread.
void InstallStopSignals(QCoreApplication& app);
