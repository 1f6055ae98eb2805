#include "profile/FileOps.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vlx {

namespace {

// mkostemp with a mode: the name's last six characters are tried with
// random letters until a file of that name could be made.
int MakeUniqueFile(char* pattern, mode_t mode) {
  const std::size_t len = std::strlen(pattern);
  if (len < 6 || std::strcmp(pattern + len - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return -1;
  }
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
    for (int i = 0; i < 6; ++i) pattern[len - 6 + i] = letters[random[i] % (sizeof letters - 1)];
    const int fd = ::open(pattern, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

FileOps FileOps::Posix() {
  FileOps ops;
  ops.Open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags | O_CLOEXEC, mode); };
  ops.MkStemp = MakeUniqueFile;
  ops.Read = [](int fd, void* buf, size_t n) { return ::read(fd, buf, n); };
  ops.Write = [](int fd, const void* buf, size_t n) { return ::write(fd, buf, n); };
  ops.FSync = [](int fd) { return ::fsync(fd); };
  ops.Close = [](int fd) { return ::close(fd); };
  ops.Rename = [](const char* from, const char* to) { return std::rename(from, to); };
  // The system call itself: where a file system cannot reserve ahead it
  // says so (EOPNOTSUPP), where posix_fallocate would emulate it by reading
  // and writing every block, which a descriptor open only for writing fails.
  ops.Fallocate = [](int fd, off_t offset, off_t len) { return ::fallocate(fd, 0, offset, len); };
  ops.Ftruncate = [](int fd, off_t length) { return ::ftruncate(fd, length); };
  ops.FSetXattr = [](int fd, const char* name, const void* value, size_t size) {
    return ::fsetxattr(fd, name, value, size, 0);
  };
  return ops;
}

FileOps& ActiveFileOps() {
  static FileOps ops = FileOps::Posix();
  return ops;
}

ScopedFileOps::ScopedFileOps(FileOps ops) : saved_(ActiveFileOps()) { ActiveFileOps() = std::move(ops); }

ScopedFileOps::~ScopedFileOps() { ActiveFileOps() = std::move(saved_); }

}  // namespace vlx
