#pragma once
#include <QCoreApplication>

// SIGINT and SIGTERM quit the event loop; the caller then stops the server in the main thread.
void InstallStopSignals(QCoreApplication& app);
