#include "Launcher/core/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "Launcher/core/paths.h"
#include "Platform/base/error_codes.h"
#include "Platform/base/fd_io.h"
#include "Platform/system/atomic_file.h"

namespace ktn {

namespace {

constexpr int kOpenFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

struct FolderEntry {
  std::string name;
  // A real folder; symbolic links (also to folders) and every other kind are not.
  bool isFolder;
};

// The entries of the open folder folderFd, "." and ".." left out, sorted by name so that
// walks come out the same on every file system. The descriptor stays open. False when the
// enumeration fails before its end.
bool ReadFolderEntries(int folderFd, std::vector<FolderEntry>& entries) {
  int own = ::dup(folderFd);
  if (own < 0) return false;
  DIR* dir = ::fdopendir(own);
  if (!dir) {
    ::close(own);
    return false;
  }
  ::rewinddir(dir);
  bool ok = true;
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (!entry) {
      ok = errno == 0;
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    bool isFolder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      isFolder =
          ::fstatat(folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({entry->d_name, isFolder});
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return ok;
}

// Opens a sub-folder of an open folder, refusing a symbolic link put in its place.
int OpenSubfolder(int folderFd, const std::string& name) {
  return ::openat(folderFd, name.c_str(), kOpenFolderFlags | O_NOFOLLOW);
}

void ListFilesAt(int folderFd, const std::string& prefix, std::vector<std::string>& list,
                 const std::vector<std::string>& skip) {
  std::vector<FolderEntry> entries;
  ReadFolderEntries(folderFd, entries);
  std::vector<std::string> folders;
  for (const FolderEntry& entry : entries) {
    if (!entry.isFolder) {
      list.push_back(prefix + entry.name);
    } else if (std::find(skip.begin(), skip.end(), entry.name) == skip.end()) {
      folders.push_back(entry.name);
    }
  }
  for (const std::string& name : folders) {
    int child = OpenSubfolder(folderFd, name);
    if (child < 0) continue;
    ListFilesAt(child, prefix + name + "/", list, skip);
    ::close(child);
  }
}

// The identity of a folder on the way down from the walk's start, so a link that leads back
// into one of them is known as a loop.
struct FolderId {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderId& other) const {
    return device == other.device && inode == other.inode;
  }
};

platform::Result ListFollowingLinksAt(int folderFd, const std::string& prefix,
                                      std::vector<FolderId>& path, std::vector<std::string>& list) {
  std::vector<FolderEntry> entries;
  if (!ReadFolderEntries(folderFd, entries)) {
    return platform::Result::Failure(platform::kErrorReadFault, "cannot read folder " + prefix);
  }
  std::vector<std::string> folders;
  for (const FolderEntry& entry : entries) {
    struct stat st;
    if (::fstatat(folderFd, entry.name.c_str(), &st, 0) != 0) {
      const int error = platform::LastWin32Error();
      struct stat link;
      const bool isLink =
          ::fstatat(folderFd, entry.name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(link.st_mode);
      return platform::Result::Failure(
          error, (isLink ? "dangling symbolic link " : "cannot read ") + prefix + entry.name);
    }
    if (S_ISDIR(st.st_mode)) {
      folders.push_back(entry.name);
    } else {
      list.push_back(prefix + entry.name);
    }
  }
  for (const std::string& name : folders) {
    const int child = ::openat(folderFd, name.c_str(), kOpenFolderFlags);
    struct stat st;
    if (child < 0 || ::fstat(child, &st) != 0) {
      const int error = platform::LastWin32Error();
      if (child >= 0) ::close(child);
      return platform::Result::Failure(error, "cannot read folder " + prefix + name);
    }
    const FolderId id{st.st_dev, st.st_ino};
    if (std::find(path.begin(), path.end(), id) != path.end()) {
      ::close(child);
      return platform::Result::Failure(platform::kErrorCantResolveFilename,
                                       "symbolic link loop at " + prefix + name);
    }
    path.push_back(id);
    platform::Result result = ListFollowingLinksAt(child, prefix + name + "/", path, list);
    path.pop_back();
    ::close(child);
    if (!result.Ok()) return result;
  }
  return platform::Result::Success();
}

// Empties the open folder; true when everything in it was removed.
bool EmptyFolderAt(int folderFd) {
  std::vector<FolderEntry> entries;
  bool complete = ReadFolderEntries(folderFd, entries);
  for (const FolderEntry& entry : entries) {
    if (entry.isFolder) {
      int child = OpenSubfolder(folderFd, entry.name);
      bool emptied = child >= 0 && EmptyFolderAt(child);
      if (child >= 0) ::close(child);
      if (!emptied || ::unlinkat(folderFd, entry.name.c_str(), AT_REMOVEDIR) != 0) complete = false;
    } else if (::unlinkat(folderFd, entry.name.c_str(), 0) != 0) {
      complete = false;
    }
  }
  return complete;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& content) {
  return platform::ReadRegularFile(path, content);
}

bool IsReadableRegularFile(const std::string& path) {
  const int fd = platform::OpenRegularFileForReading(path);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool WriteWholeFile(const std::string& path, const std::string& content) {
  return platform::WriteFileAtomically(path, content);
}

int ListFilesRecursive(const std::string& folder, std::vector<std::string>& list,
                       const std::vector<std::string>& skip) {
  std::string prefix = NormalizePath(folder, true);
  int fd = ::open(prefix.c_str(), kOpenFolderFlags);
  if (fd < 0) return -1;
  ListFilesAt(fd, prefix, list, skip);
  ::close(fd);
  return static_cast<int>(list.size());
}

platform::Result ListFilesFollowingLinks(const std::string& folder,
                                         std::vector<std::string>& list) {
  const std::string prefix = NormalizePath(folder, true);
  const int fd = ::open(prefix.c_str(), kOpenFolderFlags);
  if (fd < 0) {
    const int error = errno;
    const std::string name = NormalizePath(folder, false);
    struct stat link;
    if (error == ENOENT && ::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      return platform::Result::Failure(platform::kErrorFileNotFound,
                                       "dangling symbolic link " + name);
    }
    if (error == ENOENT || error == ENOTDIR) return platform::Result::Success();
    return platform::Result::Failure(platform::Win32ErrorFromErrno(error),
                                     "cannot read folder " + prefix);
  }
  struct stat st;
  std::vector<FolderId> path;
  if (::fstat(fd, &st) == 0) path.push_back({st.st_dev, st.st_ino});
  platform::Result result = ListFollowingLinksAt(fd, prefix, path, list);
  ::close(fd);
  return result;
}

int ListSubfolders(const std::string& folder, std::vector<std::string>& list) {
  list.clear();
  int fd = ::open(NormalizePath(folder, true).c_str(), kOpenFolderFlags);
  if (fd < 0) return -1;
  std::vector<FolderEntry> entries;
  ReadFolderEntries(fd, entries);
  ::close(fd);
  for (const FolderEntry& entry : entries)
    if (entry.isFolder) list.push_back(entry.name);
  return static_cast<int>(list.size());
}

bool CreateDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::string p = NormalizePath(path, true);
  // Each prefix ending at a separator is one folder of the chain; those that exist already
  // simply fail.
  for (size_t slash = p.find('/', 1); slash != std::string::npos; slash = p.find('/', slash + 1)) {
    std::string prefix = p.substr(0, slash + 1);
    if (prefix == "./") continue;
    ::mkdir(prefix.c_str(), 0777);
  }
  return true;
}

void DeleteFolderTree(const std::string& path) {
  // An empty path would name the root folder; nothing asks for that.
  std::string folder = NormalizePath(path, false);
  if (folder.empty()) return;
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) return;
  // A link named as the tree is removed itself; what it points to is not ours to delete.
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    if (::stat(folder.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) ::unlink(folder.c_str());
    return;
  }
  if (!S_ISDIR(st.st_mode)) return;
  int fd = ::open(folder.c_str(), kOpenFolderFlags | O_NOFOLLOW);
  if (fd < 0) return;
  bool emptied = EmptyFolderAt(fd);
  ::close(fd);
  if (emptied) ::rmdir(folder.c_str());
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t GetFileSize(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool RemoveFile(const std::string& path) {
  struct stat st;
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) return false;
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

std::unique_ptr<uint8_t[]> ReadHandleToBuffer(int fd, size_t n, size_t* count) {
  if (fd < 0) return nullptr;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[n + 1]);
  const bool whole = buffer && platform::ReadFully(fd, buffer.get(), static_cast<int64_t>(n)) ==
                                   static_cast<int64_t>(n);
  ::close(fd);
  if (!whole) return nullptr;
  if (count) *count = n;
  return buffer;
}

}  // namespace ktn
