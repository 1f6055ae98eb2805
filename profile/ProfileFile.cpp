#include "profile/ProfileFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "profile/Fields.h"
#include "profile/FileOps.h"

namespace vlx {

namespace {

std::string ParentDir(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Closes fd on every path out of a scope unless released.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ActiveFileOps().Close(fd_);
  }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  int Get() const { return fd_; }

 private:
  int fd_;
};

void CloseChecked(FdGuard& fd, const std::string& path) {
  if (ActiveFileOps().Close(fd.Release()) != 0) RaiseInOutError(errno, path);
}

// Reads exactly n bytes; a file that ends first is "Read beyond end of file".
void ReadExactly(int fd, uint8_t* buf, std::size_t n, const std::string& path) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ActiveFileOps().Read(fd, buf + done, n - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      RaiseInOutError(errno, path);
    }
    if (got == 0) throw EInOutError(100, "Read beyond end of file");
    done += static_cast<std::size_t>(got);
  }
}

// Writes n bytes; written, where given, counts those that went out, also
// when a later part fails.
void WriteAll(int fd, const uint8_t* buf, std::size_t n, const std::string& path, std::size_t* written = nullptr) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t put = ActiveFileOps().Write(fd, buf + done, n - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      RaiseInOutError(errno, path);
    }
    if (put == 0) RaiseInOutError(ENOSPC, path);
    done += static_cast<std::size_t>(put);
    if (written != nullptr) *written = done;
  }
}

}  // namespace

std::string InOutErrorText(int err, const std::string& path) {
  switch (err) {
    case ENOENT:
      if (!path.empty() && !IsDirectory(ParentDir(path))) return "Invalid filename";
      return "File not found";
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
    case ELOOP:
      return "Invalid filename";
    case EMFILE:
    case ENFILE:
      return "Too many open files";
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return "File access denied";
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return "Disk full";
    case ENXIO:
      return "No reader at the other end";
    default:
      return "I/O error " + std::to_string(err);
  }
}

void RaiseInOutError(int err, const std::string& path) { throw EInOutError(err, InOutErrorText(err, path)); }

bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

namespace {

// One record of a file into the table, as loading takes it.
void LoadRecord(const uint8_t* bytes, TParaRecord& r) {
  const TParaRecord scratch = DecodeRecord(bytes);
  // Upper limits only (Fields.h: LoadedFieldValue).
  r.Value = LoadedFieldValue(FieldKind::Value, scratch.Value);
  r.Channel = LoadedFieldValue(FieldKind::Channel, scratch.Channel);
  r.Disabled = LoadedFieldValue(FieldKind::Disabled, scratch.Disabled);
  r.Name.assign(scratch.Name.str());
  r.NameEditorText.assign(scratch.NameEditorText.str());
  r.DataType = LoadedFieldValue(FieldKind::DataType, scratch.DataType);
  r.ControlMode = LoadedFieldValue(FieldKind::ControlMode, scratch.ControlMode);
  std::memcpy(r.Globals, scratch.Globals, sizeof r.Globals);
}

}  // namespace

void LoadProfileFile(const std::string& path, TParaTable& table) {
  FdGuard fd(ActiveFileOps().Open(path.c_str(), O_RDWR, 0));
  if (fd.Get() < 0) RaiseInOutError(errno, path);

  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) RaiseInOutError(errno, path);
  if (S_ISDIR(st.st_mode)) RaiseInOutError(EISDIR, path);
  const auto wholeRecords = static_cast<std::size_t>(st.st_size) / RecordSize;
  // Records after the 21st have no place in the table and are not read.
  const std::size_t toRead = std::min<std::size_t>(wholeRecords, ControlCount);

  uint8_t buf[RecordSize];
  for (std::size_t k = 1; k <= toRead; ++k) {
    ReadExactly(fd.Get(), buf, RecordSize, path);
    LoadRecord(buf, table[static_cast<int>(k)]);
  }
  CloseChecked(fd, path);
}

bool ProfileFileMatches(const std::string& path, const TParaTable& table) {
  // Only a regular file can hold what SAVE writes; a FIFO or a device is
  // never opened here (opening a FIFO would wait for a writer).
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::vector<uint8_t> bytes;
  if (regular && static_cast<std::size_t>(st.st_size) <= 16 * ProfileSize) {
    uint8_t buf[4096];
    for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) != 0;) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      bytes.insert(bytes.end(), buf, buf + got);
    }
  }
  ::close(fd);
  // SAVE writes 21 whole records: a file of any other size is not what it
  // would write.
  if (bytes.size() != ProfileSize) return false;
  TParaTable loaded = table;
  for (int k = 1; k <= ControlCount; ++k) LoadRecord(&bytes[(k - 1) * RecordSize], loaded[k]);
  return std::memcmp(loaded.Records.data(), table.Records.data(), sizeof table.Records) == 0;
}

std::vector<uint8_t> EncodeProfile(const TParaTable& table) {
  std::vector<uint8_t> bytes;
  bytes.reserve(ProfileSize);
  for (int n = 1; n <= ControlCount; ++n) {
    const auto rec = EncodeRecord(table[n]);
    bytes.insert(bytes.end(), rec.begin(), rec.end());
  }
  return bytes;
}

namespace {

// The folder refuses a file of ours (no write permission on it, or a sticky
// folder where another user's file cannot be replaced).
bool FolderRefuses(int err) { return err == EACCES || err == EPERM; }

// Reserves offset..offset+len of the file before anything is written, so
// that a full disk is known before the first byte changes. A file system
// that cannot reserve ahead is written without.
void Reserve(int fd, off_t offset, off_t len, const std::string& path) {
  if (len <= 0 || ActiveFileOps().Fallocate(fd, offset, len) == 0) return;
  if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL || errno == ENODEV || errno == ESPIPE) return;
  RaiseInOutError(errno, path);
}

// Puts a copy of what a damaged file held beside it, or where the file's
// folder takes no new file (a full disk), in the folder for temporary files.
// The name of the copy, or empty where neither place took it. The copy is
// written with the system's calls, not the replaceable ones: it is the last
// resort after those have failed.
std::string KeepCopy(const std::string& path, const std::vector<uint8_t>& bytes) {
  const auto slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const char* tmp = std::getenv("TMPDIR");
  const std::string places[] = {path, std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + base};
  for (const std::string& place : places) {
    std::string name = place + ".previous-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) continue;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    const bool whole = done == bytes.size() && ::fsync(fd) == 0;
    if (::close(fd) == 0 && whole) return name;
    ::unlink(name.c_str());
  }
  return {};
}

// The sentence a failed write adds when it could not put the file back.
std::string DamageText(off_t start, off_t oldSize, bool oldKnown, const std::vector<uint8_t>& old,
                       const std::string& path) {
  std::string text = "The file is damaged";
  if (start > 0) text += " from byte " + std::to_string(start) + " on";
  if (oldKnown && old.empty()) return text + "; it held " + std::to_string(oldSize) + " bytes before";
  const std::string copy = oldKnown ? KeepCopy(path, old) : std::string();
  if (copy.empty()) return text + ", and no copy of its previous content could be kept";
  return text + "; a copy of its previous content is in " + copy;
}

// Writes bytes into an open regular file from offset start so that a
// failure leaves the file as it was: the bytes the write will change are
// read first, the new size is reserved before the first byte changes, and a
// failure part-way writes the previous bytes back and gives the file its
// previous size. cutAfter ends the file after the new bytes (a file written
// anew); otherwise what follows them stays (a descriptor written at its
// position). Where the file cannot be put back, the error says it is
// damaged and where a copy of its previous content was kept.
void OverwriteKeepingOld(int fd, off_t start, const std::vector<uint8_t>& bytes, bool cutAfter,
                         const std::string& path) {
  FileOps& ops = ActiveFileOps();
  struct stat st {};
  if (::fstat(fd, &st) != 0) RaiseInOutError(errno, path);
  const off_t oldSize = st.st_size;
  const off_t end = start + static_cast<off_t>(bytes.size());
  const int flags = ::fcntl(fd, F_GETFL);
  const bool appending = flags >= 0 && (flags & O_APPEND) != 0;

  // The bytes that may change: up to the end of the new ones, or to the
  // file's end where it is cut. A file opened for writing only cannot be
  // read: it is written without a way back.
  const off_t keepEnd = cutAfter ? oldSize : std::min(oldSize, end);
  std::vector<uint8_t> old(static_cast<std::size_t>(std::max<off_t>(keepEnd - start, 0)));
  bool oldKnown = true;
  if (!old.empty()) {
    if (::lseek(fd, start, SEEK_SET) != start) RaiseInOutError(errno, path);
    std::size_t got = 0;
    while (got < old.size()) {
      const ssize_t n = ops.Read(fd, old.data() + got, old.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EBADF) RaiseInOutError(errno, path);
      if (n < 0) oldKnown = false;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    old.resize(got);
  }

  // Reserving makes the file longer at once; where it fails, the size it
  // had comes back. (A descriptor that appends would write after the
  // reserved bytes: it is not reserved for.)
  if (end > oldSize && !appending) {
    try {
      Reserve(fd, start, end - start, path);
    } catch (const EInOutError&) {
      struct stat now {};
      if (::fstat(fd, &now) == 0 && now.st_size != oldSize) ops.Ftruncate(fd, oldSize);
      throw;
    }
  }

  std::size_t written = 0;
  bool cut = false;
  try {
    if (!appending && ::lseek(fd, start, SEEK_SET) != start) RaiseInOutError(errno, path);
    WriteAll(fd, bytes.data(), bytes.size(), path, &written);
    if (cutAfter && end < oldSize) {
      cut = true;
      if (ops.Ftruncate(fd, end) != 0) RaiseInOutError(errno, path);
    }
    if (ops.FSync(fd) != 0) RaiseInOutError(errno, path);
  } catch (const EInOutError& e) {
    // Put back the previous bytes and size.
    bool back = written == 0 && !cut;
    if (!back && oldKnown) {
      back = true;
      if (!old.empty()) {
        try {
          if (::lseek(fd, start, SEEK_SET) != start) RaiseInOutError(errno, path);
          WriteAll(fd, old.data(), old.size(), path);
        } catch (const EInOutError&) {
          back = false;
        }
      }
    }
    if (back) {
      struct stat now {};
      const bool sized = ::fstat(fd, &now) == 0 && now.st_size == oldSize;
      back = (sized || ops.Ftruncate(fd, oldSize) == 0) && (written == 0 && !cut ? true : ops.FSync(fd) == 0);
    }
    if (back) throw;
    throw EInOutError(e.ErrorCode, e.what(), DamageText(start, oldSize, oldKnown, old, path));
  }
}

// Writes bytes over the regular file itself (made where it is missing):
// from its start, cut to their length, flushed. The file keeps its owner,
// group, mode, attributes and links; a failure part-way leaves it as it was
// (see OverwriteKeepingOld).
void WriteInPlace(const std::string& path, const std::vector<uint8_t>& bytes) {
  int raw = ActiveFileOps().Open(path.c_str(), O_RDWR | O_CREAT, 0666);
  // A file the user may write but not read.
  if (raw < 0 && errno == EACCES) raw = ActiveFileOps().Open(path.c_str(), O_WRONLY | O_CREAT, 0666);
  FdGuard fd(raw);
  if (fd.Get() < 0) RaiseInOutError(errno, path);
  OverwriteKeepingOld(fd.Get(), 0, bytes, true, path);
  CloseChecked(fd, path);
}

// Writes bytes into what is no regular file: a FIFO gets them for the
// process reading it, a character device as it takes them. The open never
// waits: a FIFO that nobody reads is refused ("No reader at the other end")
// instead of hanging, and nothing is cut or made.
void WriteIntoSpecialFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FdGuard fd(ActiveFileOps().Open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY, 0));
  if (fd.Get() < 0) RaiseInOutError(errno, path);
  // Once open, the bytes are written as to any file: waiting while the
  // reader takes them.
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) RaiseInOutError(errno, path);
  WriteAll(fd.Get(), bytes.data(), bytes.size(), path);
  // A pipe or a terminal has nothing to flush to a disk.
  if (ActiveFileOps().FSync(fd.Get()) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
    RaiseInOutError(errno, path);
  CloseChecked(fd, path);
}

// Writes bytes into descriptor n of this process at its position, as a
// program writing to its standard output would: a pipe or a terminal takes
// them, a regular file gets them where the descriptor stands (or at its end
// when it appends), the bytes after them left as they are.
void WriteIntoDescriptor(int n, const std::string& path, const std::vector<uint8_t>& bytes) {
  const int flags = ::fcntl(n, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) RaiseInOutError(EBADF, path);
  FdGuard fd(::fcntl(n, F_DUPFD_CLOEXEC, 0));
  if (fd.Get() < 0) RaiseInOutError(errno, path);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) RaiseInOutError(errno, path);
  if (S_ISREG(st.st_mode)) {
    const off_t start = (flags & O_APPEND) != 0 ? st.st_size : ::lseek(fd.Get(), 0, SEEK_CUR);
    if (start < 0) RaiseInOutError(errno, path);
    OverwriteKeepingOld(fd.Get(), start, bytes, false, path);
  } else {
    WriteAll(fd.Get(), bytes.data(), bytes.size(), path);
    if (ActiveFileOps().FSync(fd.Get()) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
      RaiseInOutError(errno, path);
  }
  CloseChecked(fd, path);
}

// What the symbolic link name points to, a relative target taken from the
// link's folder; empty where it cannot be read.
std::string LinkTarget(const std::string& name) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(name.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string next(buf, static_cast<std::size_t>(n));
  if (next[0] != '/') {
    const auto slash = name.rfind('/');
    if (slash != std::string::npos) next = name.substr(0, slash + 1) + next;
  }
  return next;
}

// The descriptor of this process a name stands for: /dev/stdin, /dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N or
// /proc/<this process>/fd/N; -1 for any other name.
int DescriptorNamed(const std::string& name) {
  if (name == "/dev/stdin") return 0;
  if (name == "/dev/stdout") return 1;
  if (name == "/dev/stderr") return 2;
  const std::string prefixes[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/",
                                  "/proc/" + std::to_string(::getpid()) + "/fd/"};
  for (const std::string& prefix : prefixes) {
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 9 || name.compare(0, prefix.size(), prefix) != 0)
      continue;
    const std::string digits = name.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") == std::string::npos) return std::stoi(digits);
  }
  return -1;
}

// Where a chain of symbolic links from path leads first to a descriptor of
// this process (its number) or into /proc (-2, a name the kernel makes: the
// file it names is written into as opened); -1 for any other chain.
constexpr int ThroughProc = -2;
int DescriptorOrProc(const std::string& path) {
  std::string name = path;
  for (int hops = 0; hops < 40; ++hops) {
    if (const int n = DescriptorNamed(name); n >= 0) return n;
    if (name.compare(0, 6, "/proc/") == 0) return ThroughProc;
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
    name = LinkTarget(name);
    if (name.empty()) return -1;
  }
  return -1;
}

// The name a chain of symbolic links ends in when that name does not exist
// yet; path itself when it is no link (or the chain loops or breaks).
std::string DanglingLinkTarget(const std::string& path) {
  std::string name = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) return hops == 0 ? path : name;
    if (!S_ISLNK(st.st_mode)) return path;  // an existing file: realpath's business
    name = LinkTarget(name);
    if (name.empty()) return path;
  }
  return path;
}

// Gives the temporary file the owner and group of the file it replaces, as
// far as this process may (root may give both; a user may give his own file
// a group he belongs to). True when both are as they were.
bool TakeOwnerAndGroup(int fd, const struct stat& was) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return false;
  if (now.st_uid != was.st_uid || now.st_gid != was.st_gid) {
    // One call for both, and where the owner cannot be given, the group on
    // its own. (A new file may have another group than the process's, in a
    // folder that passes its group on.)
    if (::fchown(fd, was.st_uid, was.st_gid) != 0 && now.st_gid != was.st_gid) {
      [[maybe_unused]] const int groupOnly = ::fchown(fd, static_cast<uid_t>(-1), was.st_gid);
    }
    if (::fstat(fd, &now) != 0) return false;
  }
  return now.st_uid == was.st_uid && now.st_gid == was.st_gid;
}

// The whole value get hands over (a list of attribute names, or one's
// value), asked for its size first and again while it grows meanwhile.
bool ReadWhole(const std::function<ssize_t(void*, size_t)>& get, std::vector<char>& out) {
  for (int tries = 0; tries < 8; ++tries) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return false;
    out.resize(static_cast<std::size_t>(size));
    const ssize_t got = size == 0 ? 0 : get(out.data(), out.size());
    if (got < 0 && errno == ERANGE) continue;  // more came meanwhile
    if (got < 0) return false;
    out.resize(static_cast<std::size_t>(got));
    return true;
  }
  return false;
}

// The names of a file's extended attributes, through list (listxattr or
// flistxattr). A file system without them has none.
bool AttributeNames(const std::function<ssize_t(void*, size_t)>& list, std::vector<std::string>& names) {
  std::vector<char> buf;
  names.clear();
  if (!ReadWhole(list, buf)) return errno == ENOTSUP;
  for (std::size_t i = 0; i < buf.size();) {
    const std::string name(&buf[i], ::strnlen(&buf[i], buf.size() - i));
    i += name.size() + 1;
    if (!name.empty()) names.push_back(name);
  }
  return true;
}

// Gives the temporary file exactly the extended attributes of the file it
// replaces: its ACL (system.posix_acl_access), user.* attributes, security
// labels. An attribute the folder's default ACL gave the new file and the
// old one lacks is taken away. False where one cannot be read or given.
bool TakeAttributes(const std::string& from, int to) {
  std::vector<std::string> want, have;
  if (!AttributeNames([&](void* b, size_t n) { return ::listxattr(from.c_str(), static_cast<char*>(b), n); }, want) ||
      !AttributeNames([&](void* b, size_t n) { return ::flistxattr(to, static_cast<char*>(b), n); }, have))
    return false;
  for (const std::string& name : have) {
    if (std::find(want.begin(), want.end(), name) == want.end() && ::fremovexattr(to, name.c_str()) != 0 &&
        errno != ENODATA)
      return false;
  }
  for (const std::string& name : want) {
    std::vector<char> value;
    if (!ReadWhole([&](void* b, size_t n) { return ::getxattr(from.c_str(), name.c_str(), b, n); }, value) ||
        ActiveFileOps().FSetXattr(to, name.c_str(), value.data(), value.size()) != 0)
      return false;
  }
  return true;
}

// Writes into a file reached through /proc as the kernel opens it: a regular
// file in place, a FIFO or a device as such.
void WriteIntoOpened(const std::string& path, const std::vector<uint8_t>& bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) RaiseInOutError(errno, path);
  if (S_ISDIR(st.st_mode)) RaiseInOutError(EISDIR, path);
  if (S_ISREG(st.st_mode)) return WriteInPlace(path, bytes);
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return WriteIntoSpecialFile(path, bytes);
  RaiseInOutError(EACCES, path);
}

}  // namespace

void WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
  // A name for a descriptor, or one in /proc, is written into, never
  // replaced: what it leads to (a pipe, a file opened by the shell) is no
  // name in a folder.
  if (const int n = DescriptorOrProc(path); n >= 0)
    return WriteIntoDescriptor(n, path, bytes);
  else if (n == ThroughProc)
    return WriteIntoOpened(path, bytes);

  // Write through a symbolic link to the file it names, not over the link;
  // a link to a file not made yet makes that file.
  std::string target = path;
  if (char resolved[PATH_MAX]; ::realpath(path.c_str(), resolved) != nullptr)
    target = resolved;
  else
    target = DanglingLinkTarget(path);

  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) RaiseInOutError(EISDIR, target);
  // A file the user may not write stays refused, as an in-place write would be.
  if (exists && ::access(target.c_str(), W_OK) != 0) RaiseInOutError(errno, target);
  if (exists && !S_ISREG(st.st_mode)) {
    // A FIFO or a character device is written into; a block device or a
    // socket is no place for a profile.
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return WriteIntoSpecialFile(target, bytes);
    RaiseInOutError(EACCES, target);
  }
  // A file with more names than this one stays one file under all of them.
  if (exists && st.st_nlink > 1) return WriteInPlace(target, bytes);

  const auto slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string pattern = dir + "." + base + ".XXXXXX";
  // A new file gets the mode the system gives new files (the umask, or the
  // folder's default ACL); a replacement starts private and is given the
  // mode of the file it replaces.
  FdGuard fd(ActiveFileOps().MkStemp(pattern.data(), exists ? 0600 : 0666));
  if (fd.Get() < 0) {
    // No temporary file beside it: the file is written in place.
    if (FolderRefuses(errno)) return WriteInPlace(target, bytes);
    RaiseInOutError(errno, target);
  }
  const std::string temp = pattern;

  try {
    if (exists) {
      // The replacement keeps the file's owner and group (root saving a
      // user's file, a member saving a file shared by its group) and its
      // extended attributes (an ACL, labels). Where this process may not
      // give them, the file itself is written instead.
      if (!TakeOwnerAndGroup(fd.Get(), st) || !TakeAttributes(target, fd.Get())) {
        ActiveFileOps().Close(fd.Release());
        ::unlink(temp.c_str());
        return WriteInPlace(target, bytes);
      }
      // Then its mode, which a change of owner may have cut. With an ACL its
      // group bits are the ACL's mask, as they were.
      ::fchmod(fd.Get(), st.st_mode & 07777);
    }
    Reserve(fd.Get(), 0, static_cast<off_t>(bytes.size()), target);
    WriteAll(fd.Get(), bytes.data(), bytes.size(), target);
    if (ActiveFileOps().FSync(fd.Get()) != 0) RaiseInOutError(errno, target);
    CloseChecked(fd, target);
    if (ActiveFileOps().Rename(temp.c_str(), target.c_str()) != 0) {
      const int err = errno;
      if (!FolderRefuses(err)) RaiseInOutError(err, target);
      // The folder keeps the file from being replaced: write it in place.
      ::unlink(temp.c_str());
      return WriteInPlace(target, bytes);
    }
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  // Make the rename itself durable; a folder that cannot be synced is no error.
  if (int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

void WriteProfileFile(const std::string& path, const TParaTable& table) {
  WriteFileAtomically(path, EncodeProfile(table));
}

}  // namespace vlx
