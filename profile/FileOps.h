// The file-system calls the profile and settings files go through. Tests
// swap single calls for failing ones (a full disk, a folder that cannot be
// written, a file that vanishes) while everything else stays the real path.
#pragma once

#include <sys/types.h>

#include <functional>

namespace vlx {

struct FileOps {
  std::function<int(const char* path, int flags, mode_t mode)> Open;
  // Makes a new file from pattern (its last six characters "XXXXXX" are
  // replaced by the name found) with the mode given, as open() with O_CREAT
  // makes it: the process's umask, or the folder's default ACL, apply.
  std::function<int(char* pattern, mode_t mode)> MkStemp;
  std::function<ssize_t(int fd, void* buf, size_t n)> Read;
  std::function<ssize_t(int fd, const void* buf, size_t n)> Write;
  std::function<int(int fd)> FSync;
  std::function<int(int fd)> Close;
  std::function<int(const char* from, const char* to)> Rename;
  // Reserves the bytes offset..offset+len of the file (the file grows to
  // that size). 0, or -1 with errno set.
  std::function<int(int fd, off_t offset, off_t len)> Fallocate;
  std::function<int(int fd, off_t length)> Ftruncate;
  std::function<int(int fd, const char* name, const void* value, size_t size)> FSetXattr;

  static FileOps Posix();
};

// The calls in use; Posix() unless a test has put others in place.
FileOps& ActiveFileOps();

// Puts ops in place for the lifetime of the guard.
class ScopedFileOps {
 public:
  explicit ScopedFileOps(FileOps ops);
  ~ScopedFileOps();
  ScopedFileOps(const ScopedFileOps&) = delete;
  ScopedFileOps& operator=(const ScopedFileOps&) = delete;

 private:
  FileOps saved_;
};

}  // namespace vlx
