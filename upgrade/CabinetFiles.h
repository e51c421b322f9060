#pragma once
// The file and memory operations libmspack is given: plain POSIX calls. Every failing file
// operation stores errno as the shared last error (a successful one leaves it as it was),
// which the reader copies into the error it raises. One set per process; the main thread
// runs one cabinet operation at a time.
#include <mspack.h>

namespace zul::upgrade::cabinet_files {

// The operations to hand to mspack_create_cab_decompressor.
mspack_system* System();

int LastSystemError();
void ClearLastSystemError();
// The most recent failed open was for writing (a target file, not a cabinet).
bool LastFailedOpenWasWrite();

}  // namespace zul::upgrade::cabinet_files
