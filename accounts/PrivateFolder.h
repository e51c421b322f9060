#pragma once
// A folder the server keeps its files in, made for its owner alone whatever the umask.
#include <QString>

namespace zul::accounts {

// Makes `path` with mode 0700 when it is not a folder yet, missing parents too (those as the
// umask leaves them). Empty when the folder is there afterwards, otherwise the system's
// reason ("Not a directory", "Permission denied", ...).
QString MakePrivateFolder(const QString& path);

}  // namespace zul::accounts
