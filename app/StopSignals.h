#pragma once
#include <QCoreApplication>
#include <functional>

// SIGINT and SIGTERM quit the event loop; the caller then stops the server in the main thread.
// SIGHUP runs `reload` in the main thread and the server goes on.
void InstallStopSignals(QCoreApplication& app, std::function<void()> reload = {});
