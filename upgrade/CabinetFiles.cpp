/*
 * Implements the table of file and memory callbacks that libmspack works through, over POSIX
 * descriptors. Open makes a PosixFile that the library passes back to the other file callbacks
 * until Close deletes it. Failing system calls go through Fail, which saves errno in a
 * process-wide variable, because the library's own error codes do not carry it. The caller clears
 * that state before an operation and reads it after a failure.
 */
#include "upgrade/CabinetFiles.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace zul::upgrade::cabinet_files {

namespace {

int g_lastError = 0;
// Lets the reader tell a target that could not be created from a cabinet that could not be opened,
// as the library reports both as an open error.
bool g_lastOpenWrite = false;

struct PosixFile : mspack_file {
  int fd = -1;
};

int Fd(mspack_file* f) { return static_cast<PosixFile*>(f)->fd; }

int Fail() {
  g_lastError = errno;
  return -1;
}

mspack_file* Open(mspack_system*, const char* name, int mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case MSPACK_SYS_OPEN_READ: flags |= O_RDONLY; break;
    // Targets: created or truncated, never through a link.
    case MSPACK_SYS_OPEN_WRITE: flags |= O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW; break;
    case MSPACK_SYS_OPEN_UPDATE: flags |= O_RDWR; break;
    case MSPACK_SYS_OPEN_APPEND: flags |= O_RDWR | O_APPEND; break;
    default: errno = EINVAL; Fail(); return nullptr;
  }
  const int fd = ::open(name, flags, 0644);
  if (fd < 0) {
    Fail();
    g_lastOpenWrite = mode == MSPACK_SYS_OPEN_WRITE;
    return nullptr;
  }
  if (mode == MSPACK_SYS_OPEN_APPEND && ::lseek(fd, 0, SEEK_END) < 0) {
    // Saved before close, which may change errno.
    Fail();
    ::close(fd);
    return nullptr;
  }
  // The library calls this from C code, so a failed allocation has to come back as null and not as
  // an exception.
  auto* f = new (std::nothrow) PosixFile;
  if (!f) {
    ::close(fd);
    errno = ENOMEM;
    Fail();
    return nullptr;
  }
  f->fd = fd;
  return f;
}

void Close(mspack_file* f) {
  if (!f) return;
  if (::close(Fd(f)) != 0) Fail();
  delete static_cast<PosixFile*>(f);
}

int Read(mspack_file* f, void* buf, int bytes) {
  if (bytes < 0) return -1;
  auto* p = static_cast<char*>(buf);
  int done = 0;
  // The library takes a short read for the end of the file, so fill what can be filled.
  while (done < bytes) {
    const ssize_t n = ::read(Fd(f), p + done, static_cast<size_t>(bytes - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // An error after some bytes were read still fails the whole call; the partial count is
      // dropped.
      return Fail();
    }
    if (n == 0) break;
    done += static_cast<int>(n);
  }
  return done;
}

int Write(mspack_file* f, void* buf, int bytes) {
  if (bytes < 0) return -1;
  const auto* p = static_cast<const char*>(buf);
  int done = 0;
  // A write may take only part of the buffer, so the loop goes on from where it stopped; a signal
  // just repeats the call.
  while (done < bytes) {
    const ssize_t n = ::write(Fd(f), p + done, static_cast<size_t>(bytes - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail();
    }
    done += static_cast<int>(n);
  }
  return done;
}

int Seek(mspack_file* f, off_t offset, int mode) {
  int whence = SEEK_SET;
  if (mode == MSPACK_SYS_SEEK_CUR) whence = SEEK_CUR;
  else if (mode == MSPACK_SYS_SEEK_END) whence = SEEK_END;
  if (::lseek(Fd(f), offset, whence) < 0) return Fail();
  return 0;
}

off_t Tell(mspack_file* f) {
  const off_t at = ::lseek(Fd(f), 0, SEEK_CUR);
  if (at < 0) Fail();
  return at;
}

// The library's warnings are for a person at a terminal; the server has none.
void Message(mspack_file*, const char*, ...) {}

void* Alloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }
void Free(void* p) { std::free(p); }
// The library passes the source first, the reverse of memcpy.
void Copy(void* src, void* dst, size_t bytes) { std::memcpy(dst, src, bytes); }

// Filled by position, so the order must match the fields of mspack_system.
mspack_system g_system{Open, Close, Read, Write, Seek, Tell, Message, Alloc, Free, Copy, nullptr};

}  // namespace

mspack_system* System() { return &g_system; }
int LastSystemError() { return g_lastError; }
void ClearLastSystemError() {
  g_lastError = 0;
  g_lastOpenWrite = false;
}
bool LastFailedOpenWasWrite() { return g_lastOpenWrite; }

}  // namespace zul::upgrade::cabinet_files
