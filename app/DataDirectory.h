#pragma once
// The data directory: the one folder every file of the server lives in, held by one server
// at a time.
#include <QString>

namespace zul::app {

class DataDirectory {
 public:
  DataDirectory() = default;
  DataDirectory(const DataDirectory&) = delete;
  DataDirectory& operator=(const DataDirectory&) = delete;
  ~DataDirectory();

  // Creates `path` (for its owner only) when missing, makes it the current directory, checks
  // that a file can be created in it and takes its lock, which is held until this object
  // goes. Returns the one line that says why not, empty when all went well.
  QString Prepare(const QString& path);

  // Empty when a file can be created in the existing folder `path`, otherwise why not.
  static QString WriteProblem(const QString& path);

  static constexpr const char* LockFileName = "zul-server.lock";

 private:
  int lockFd_ = -1;
};

}  // namespace zul::app
