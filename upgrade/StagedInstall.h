#pragma once
// Puts a verified download into the install folder without ever writing through a link, and
// so that a failure at any step leaves every old file as it was.
//
// A cabinet is listed first; every target path is checked for links beneath the install
// folder; the files are extracted into a staging folder inside it (the same file system, so
// a rename moves a file without copying it) once the file system has room for all of them;
// then each file takes its target's place by rename, the old one kept by a hard link in the
// staging folder until every file is in place. A failure renames the old ones back, removes
// the folders made for new ones, and removes the staging folder.
#include <QString>

namespace zul::upgrade {

// The cabinet's own files (not the rest of its set) into installPath, which is made when
// missing. A fault of the cabinet raises CabinetError (after the clean-up); any other problem
// is returned as one line. Empty: every file is in place.
QString InstallCabinet(const QString& cabinet, const QString& installPath);

// file to installPath/name, mode 0755: written beside it, then renamed over it. A link
// there is refused. The problem as one line; empty when placed.
QString InstallProgram(const QString& file, const QString& installPath, const QString& name);

}  // namespace zul::upgrade
