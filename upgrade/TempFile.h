#pragma once
// A new file for a download in the temporary folder: "<folder><n>.tmp", n drawn from
// 0..9999 until the name is free, created exclusively (O_EXCL) with mode 0600 so nobody
// else's file is opened or replaced.
#include <QString>

namespace zul::upgrade {

struct CreatedTempFile {
  int Fd = -1;       // open for writing; the caller closes it
  QString Path;
  int Error = 0;     // errno when Fd is -1
};

// folder ends in "/".
CreatedTempFile CreateTempFile(const QString& folder);

}  // namespace zul::upgrade
