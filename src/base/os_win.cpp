// SPDX-License-Identifier: Apache-2.0
// Windows versions of the operating-system helpers.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they build on.
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <shellapi.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#include "base/os.h"

namespace base {

// Carries out file, console, environment and time operations through the Win32 API while callers
// see POSIX-like results. Text is UTF-8 outside and UTF-16 at the system calls, so paths go in
// through WideFromUTF8, and system errors come out through errnoFromSystemError. Files are opened
// as Win32 handles, which gives control over sharing, access and security; descriptorOf then wraps
// them in C library descriptors that own the handle, and later calls borrow it back with handleOf.
// PrepareStandardStreams changes console modes and leaves their return to process exit, so it
// belongs before any coloured output.
std::string UTF8FromWide(std::wstring_view text) {
  if (text.empty()) return "";
  const auto length = static_cast<int>(std::min<size_t>(text.size(), INT_MAX));
  // The first call only measures and the second fills. Passing an explicit length keeps NUL
  // characters inside the text and leaves no terminator in the result.
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return "";
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), size, nullptr, nullptr);
  return out;
}

// The inverse of UTF8FromWide, with the same measure-then-fill pattern. Without a strict flag,
// malformed bytes become U+FFFD instead of failing the call, so an empty result from non-empty
// text means that the conversion itself failed.
std::wstring WideFromUTF8(std::string_view text) {
  if (text.empty()) return L"";
  const auto length = static_cast<int>(std::min<size_t>(text.size(), INT_MAX));
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (size <= 0) return L"";
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), size);
  return out;
}

namespace {

// The errno that the C library would give for a system error code.
int errnoFromSystemError(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    // Names that Windows cannot accept count as missing, since no file can exist under them.
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    // A file held open by another program looks like a refusal to callers, as errno has no closer
    // match in this scheme.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    default:
      // Codes without an entry still give a nonzero errno, so a failure cannot be mistaken for
      // success by helpers that return 0 when all went well.
      return EIO;
  }
}

// Must run straight after the call that failed, since another system call in between may overwrite
// the last error.
int lastErrno() { return errnoFromSystemError(GetLastError()); }

// Security for what we create: only the current user may open it, and nothing is inherited
// from the folder above. Without the user's identity the folder's own rules apply.
class PrivateSecurity {
 public:
  // Both variants are built on first use and live until the process ends, so the returned pointer
  // stays valid and callers must not free it. Null tells the creating call to use default
  // security.
  static SECURITY_ATTRIBUTES* For(bool directory) {
    static PrivateSecurity file(false);
    static PrivateSecurity folder(true);
    PrivateSecurity& chosen = directory ? folder : file;
    return chosen.descriptor_ != nullptr ? &chosen.attributes_ : nullptr;
  }

 private:
  explicit PrivateSecurity(bool directory) {
    const std::wstring sid = userSid();
    if (sid.empty()) return;
    // D:P starts an access list that is protected from inheritance, and FA grants full access to
    // the one SID. The folder form adds OICI, so that files and folders made inside it inherit the
    // same entry.
    const std::wstring sddl = (directory ? L"D:P(A;OICI;FA;;;" : L"D:P(A;;FA;;;") + sid + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor_, nullptr)) {
      descriptor_ = nullptr;
      return;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
  }

  static std::wstring userSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
    DWORD size = 0;
    // Asks for the needed size only: the call is expected to fail with no buffer, and a size still
    // 0 afterwards means there is nothing to fetch.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::wstring text;
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
      LPWSTR sid_text = nullptr;
      const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
      if (ConvertSidToStringSidW(user->User.Sid, &sid_text)) {
        text = sid_text;
        // The converted string belongs to the system's local heap, so it is copied first and then
        // freed here.
        LocalFree(sid_text);
      }
    }
    CloseHandle(token);
    return text;
  }

  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// Lets others read, write, rename or delete a file while we hold it open. Without the delete
// share, our own open descriptor would block a replacement or removal.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A C library descriptor over an open handle (closed on failure): the descriptor, or -1.
int descriptorOf(HANDLE handle, int flags) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) {
    // CloseHandle may change the last error, so it is kept across the cleanup.
    const DWORD saved = GetLastError();
    CloseHandle(handle);
    SetLastError(saved);
    errno = EMFILE;
  }
  return fd;
}

// Only borrows the handle, which still belongs to the descriptor; closing it here would leave the
// descriptor pointing at nothing.
HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool isConsole(HANDLE handle) {
  // Asking for the console mode succeeds only on a console handle, which sets it apart from files,
  // pipes and other character devices such as NUL.
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

// Bytes of a character that a console write split; kept until the rest arrives.
struct PendingText {
  std::mutex mutex;
  std::string bytes[3];  // for descriptors 0 to 2, the only ones that are consoles
};

PendingText& pendingText() {
  // Allocated and never destroyed, so output written while other static objects are being torn
  // down still finds it.
  static auto* pending = new PendingText();  // used until the very end
  return *pending;
}

// The length of the part of `text` that ends on a whole UTF-8 character (bytes that can never
// start one count as whole: the conversion shows them as U+FFFD).
size_t wholeCharacters(std::string_view text) {
  const size_t size = text.size();
  for (size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto b = static_cast<unsigned char>(text[size - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    size_t need = 1;
    if (b >= 0xC2 && b <= 0xDF) need = 2;
    if (b >= 0xE0 && b <= 0xEF) need = 3;
    if (b >= 0xF0 && b <= 0xF4) need = 4;
    return need > back ? size - back : size;
  }
  // Reached when the text is empty or its last bytes, up to three, are all continuation bytes. A
  // complete four-byte character ends this way, so nothing is held back.
  return size;
}

// Joins bytes left from the last write with the new ones, converts the whole characters and keeps
// the incomplete tail for next time.
int64_t writeConsole(int fd, HANDLE console, const char* data, size_t size) {
  std::string text;
  std::string* pending = nullptr;
  std::unique_lock<std::mutex> lock;
  if (fd >= 0 && fd <= 2) {
    PendingText& all = pendingText();
    // Held until the function returns, so that two threads writing to a console can neither mix
    // their split characters nor interleave the chunks of one write.
    lock = std::unique_lock<std::mutex>(all.mutex);
    pending = &all.bytes[fd];
    text = std::move(*pending);
    pending->clear();
  }
  text.append(data, size);
  // Without a slot for the descriptor there is nowhere to keep a tail, so all the text is
  // converted at once.
  const size_t whole = pending != nullptr ? wholeCharacters(text) : text.size();
  if (pending != nullptr) pending->assign(text, whole, std::string::npos);
  const std::wstring wide = WideFromUTF8(std::string_view(text).substr(0, whole));
  const wchar_t* rest = wide.data();
  size_t left = wide.size();
  while (left > 0) {
    DWORD written = 0;
    // Long text goes out in pieces of limited size, and the loop advances by what the console
    // reports as written, which may be less than asked.
    const auto chunk = static_cast<DWORD>(std::min<size_t>(left, 16384));
    if (!WriteConsoleW(console, rest, chunk, &written, nullptr) || written == 0) {
      errno = lastErrno();
      return -1;
    }
    rest += written;
    left -= written;
  }
  // Reports the caller's own byte count, including bytes now held back and excluding those left
  // from before, so a caller that loops on partial writes does not send them again.
  return static_cast<int64_t>(size);
}

}  // namespace

std::optional<std::string> GetEnv(const char* name) {
  const std::wstring wide_name = WideFromUTF8(name);
  std::wstring value(64, L'\0');
  for (;;) {
    // A result of 0 means either an empty value or a failure, and a successful call need not reset
    // the last error. Clearing it first keeps an old "not found" from turning an empty value into
    // an absent one.
    SetLastError(ERROR_SUCCESS);
    const DWORD got =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (got == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // On success the count excludes the terminator. With 64 places, a value of 63 characters fits;
    // one of 100 makes the call return 101, the buffer grows to 101, and the next call returns
    // 100. The loop also copes with a value that grows between two calls.
    if (got < value.size()) {
      value.resize(got);
      return UTF8FromWide(value);
    }
    value.resize(got);  // too small: `got` counts the terminator too
  }
}

void SetEnv(const char* name, const std::optional<std::string>& value) {
  const std::wstring wide_name = WideFromUTF8(name);
  // The C library keeps a copy of its own that getenv reads (other libraries ask it); an empty
  // value removes the variable there, so the system's block is set after it.
  const std::wstring wide_value = value ? WideFromUTF8(*value) : L"";
  (void)_wputenv_s(wide_name.c_str(), wide_value.c_str());
  // A null value deletes the variable, while an empty string leaves it set and empty. GetEnv reads
  // this block, so it can tell the two apart.
  SetEnvironmentVariableW(wide_name.c_str(), value ? wide_value.c_str() : nullptr);
}

bool IsTerminal(int fd) { return fd >= 0 && isConsole(handleOf(fd)); }

// An empty string means that no answer is available here, so the caller has to find the home
// folder in another way.
std::string UserHomeFromPasswordDatabase() { return ""; }

char PathSeparator() { return '\\'; }

std::vector<std::string> ProcessArguments(int argc, char** argv) {
  // The narrow arguments are in the legacy code page; the wide command line has every character.
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // Falls back to the narrow arguments, which may have lost characters but still let the program
  // run.
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(UTF8FromWide(wide[i]));
  // The array and its strings are a single block, so one call frees them all, and only after the
  // copies are made.
  LocalFree(wide);
  return args;
}

namespace {

// Index 0 is standard output and 1 is standard error. A null handle marks a stream whose mode was
// not changed and so must not be restored.
struct ConsoleModes {
  HANDLE handle[2] = {nullptr, nullptr};
  DWORD mode[2] = {0, 0};
};

ConsoleModes& savedConsoleModes() {
  static ConsoleModes modes;
  return modes;
}

void restoreConsoleModes() {
  ConsoleModes& saved = savedConsoleModes();
  for (int i = 0; i < 2; ++i) {
    if (saved.handle[i] != nullptr) SetConsoleMode(saved.handle[i], saved.mode[i]);
  }
}

}  // namespace

void PrepareStandardStreams() {
  // Line ends and every other byte reach files and pipes exactly as written.
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
  // A console shows colour sequences instead of printing them; its previous mode comes back at
  // exit, as the console is shared with the program that started us.
  ConsoleModes& saved = savedConsoleModes();
  bool changed = false;
  const DWORD which[2] = {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 2; ++i) {
    HANDLE handle = GetStdHandle(which[i]);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !GetConsoleMode(handle, &mode)) {
      continue;
    }
    const DWORD wanted = mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
    // When both streams share one console, the second already sees the new mode and is skipped.
    // The original mode is then saved once, and the later restore cannot put the changed mode
    // back.
    if (wanted != mode && SetConsoleMode(handle, wanted)) {
      saved.handle[i] = handle;
      saved.mode[i] = mode;
      changed = true;
    }
  }
  if (changed) std::atexit(restoreConsoleModes);
}

// Runs the exit handlers, among them the one that restores the console modes; a quicker way out
// would leave the user's console changed.
void ExitAfterUnbufferedOutput(int status) { std::exit(status); }

std::filesystem::path PathFromUTF8(std::string_view text) {
  return std::filesystem::path(WideFromUTF8(text));
}

std::string PathToUTF8(const std::filesystem::path& path) { return UTF8FromWide(path.native()); }

std::optional<std::string> ListedNameToUTF8(const std::filesystem::path& name) {
  const std::wstring& text = name.native();
  if (text.empty() || text == L"." || text == L"..") return std::nullopt;
  for (const wchar_t c : text) {
    // Refuses control characters and those Windows forbids in names. A separator or a colon would
    // make the name lead to another folder, drive or stream when it is joined to a path.
    if (c < 0x20 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos) {
      return std::nullopt;
    }
  }
  const auto length = static_cast<int>(std::min<size_t>(text.size(), INT_MAX));
  // Strict: a lone surrogate fails instead of becoming U+FFFD, which would name another file.
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, nullptr,
                                       0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string out(static_cast<size_t>(size), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, out.data(), size,
                          nullptr, nullptr) != size) {
    return std::nullopt;
  }
  return out;
}

bool IsFolderNotLink(const std::string& path) {
  // Attributes are read from the entry itself, so a junction or folder link shows the reparse flag
  // along with the directory flag and is turned down. A missing path gives false as well.
  const DWORD attributes = GetFileAttributesW(WideFromUTF8(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

int64_t WriteDescriptor(int fd, const char* data, size_t size) {
  HANDLE handle = handleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  // Consoles take UTF-16 directly, which shows all characters whatever the console's code page is.
  if (isConsole(handle)) return writeConsole(fd, handle, data, size);
  // One call moves at most INT_MAX bytes and may write fewer than asked, so callers have to go on
  // from the returned count.
  const auto chunk = static_cast<unsigned int>(std::min<size_t>(size, INT_MAX));
  return _write(fd, data, chunk);
}

int64_t ReadDescriptor(int fd, char* data, size_t size) {
  const auto chunk = static_cast<unsigned int>(std::min<size_t>(size, INT_MAX));
  return _read(fd, data, chunk);
}

// Returns the error number rather than -1, like the other helpers here that report only success or
// failure.
int CloseDescriptor(int fd) { return _close(fd) == 0 ? 0 : errno; }

int SyncDescriptor(int fd) {
  HANDLE handle = handleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  return FlushFileBuffers(handle) ? 0 : lastErrno();
}

bool IdentifyFile(int fd, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  HANDLE handle = handleOf(fd);
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return false;
  identity->device = info.dwVolumeSerialNumber;
  // Joins the two halves into one 64-bit number: high 1 and low 5 give 4294967301. It is unique
  // only within a volume, so device and file have to be compared together.
  identity->file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity->links = info.nNumberOfLinks;
  return true;
}

namespace {

// Appending access only: every write lands at the end, whoever else appends.
int openToAppend(const std::string& path, DWORD access, SECURITY_ATTRIBUTES* security,
                 DWORD disposition) {
  const std::wstring wide = WideFromUTF8(path);
  HANDLE handle = CreateFileW(wide.c_str(), access, kShareAll, security, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Opening a folder without backup semantics is denied just like a file without permission, so
    // the path is looked at again to name the folder as EISDIR.
    if (GetLastError() == ERROR_ACCESS_DENIED && KindOf(path) == PathKind::kDirectory) {
      errno = EISDIR;
    } else {
      errno = lastErrno();
    }
    return -1;
  }
  return descriptorOf(handle, _O_APPEND | _O_NOINHERIT);
}

}  // namespace

int OpenForAppend(const std::string& path) {
  // Creates the file when it is missing, private to the user. Read access is added to the append
  // right so that the descriptor can also be used for reading.
  return openToAppend(path, GENERIC_READ | FILE_APPEND_DATA, PrivateSecurity::For(false),
                      OPEN_ALWAYS);
}

int CreateExclusive(const std::string& path, bool private_to_user) {
  const std::wstring wide = WideFromUTF8(path);
  // CREATE_NEW fails if the name is taken, so success proves that this call made the file. With
  // the reparse flag, a link under that name is not followed to its target.
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                              private_to_user ? PrivateSecurity::For(false) : nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = lastErrno();
    return -1;
  }
  return descriptorOf(handle, _O_NOINHERIT);
}

std::FILE* CreateExclusiveStream(const std::string& path, bool private_to_user) {
  const int fd = CreateExclusive(path, private_to_user);
  if (fd < 0) return nullptr;
  std::FILE* stream = _fdopen(fd, "wb");
  if (stream == nullptr) {
    // The descriptor still belongs to us when no stream was made, so it is closed here, and errno
    // is kept because closing may change it. On success, closing the stream closes the descriptor.
    const int e = errno;
    _close(fd);
    errno = e;
  }
  return stream;
}

// On success the caller owns both the open descriptor and the file called `*name`; nothing here
// removes it later.
int CreateTemporaryIn(const std::string& dir, const std::string& prefix, std::string* name) {
  static std::mt19937_64 generator(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Sixteen hexadecimal digits for 64 bits, plus the terminator.
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(generator()));
    *name = PathToUTF8(PathFromUTF8(dir) / PathFromUTF8(prefix + suffix));
    const int fd = CreateExclusive(*name);
    // Only a name already in use is worth another try. Other errors, such as a missing folder,
    // would repeat, so they go back to the caller at once with errno set.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

int ReplaceWith(const std::string& from, const std::string& to) {
  const std::wstring wide_from = WideFromUTF8(from);
  const std::wstring wide_to = WideFromUTF8(to);
  // Write-through: the call returns once the move is on disk. A reader that opened the file
  // without allowing deletion (most programs do) blocks the replacement while it reads; such
  // reads are short, so the move is tried again for up to a second before it counts as refused.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return 0;
    }
    const DWORD code = GetLastError();
    const bool busy = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
                      code == ERROR_LOCK_VIOLATION;
    // A folder in the way is named as POSIX names it, not as a refusal.
    if (busy && KindOf(to) == PathKind::kDirectory) return EISDIR;
    // The first try is followed by up to 50 more, each after 20 ms, which makes the second named
    // above. Failures that waiting cannot cure return at once.
    if (!busy || attempt >= 50) return errnoFromSystemError(code);
    Sleep(20);
  }
}

// Does nothing here: ReplaceWith already asks for its move to be written through to the disk.
void SyncDirectory(const std::string& dir) { (void)dir; }

int RemoveFile(const std::string& path) {
  const std::wstring wide = WideFromUTF8(path);
  return DeleteFileW(wide.c_str()) ? 0 : lastErrno();
}

int MakePrivateDirectory(const std::string& path) {
  const std::wstring wide = WideFromUTF8(path);
  return CreateDirectoryW(wide.c_str(), PrivateSecurity::For(true)) ? 0 : lastErrno();
}

PathKind KindOf(const std::string& path, int* error_number) {
  // Cleared first, so that after a result other than kMissing the caller reads 0 and not a value
  // from an earlier call.
  if (error_number != nullptr) *error_number = 0;
  const std::wstring wide = WideFromUTF8(path);
  // Opened without access rights, folders included, so that links are followed to their end.
  HANDLE handle = CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (error_number != nullptr) *error_number = lastErrno();
    return PathKind::kMissing;
  }
  PathKind kind = PathKind::kOther;
  BY_HANDLE_FILE_INFORMATION info{};
  // Pipes, consoles and devices are not of the disk type and stay kOther, as does a file whose
  // details cannot be read.
  if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info)) {
    kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::kDirectory
                                                                   : PathKind::kRegular;
  }
  CloseHandle(handle);
  return kind;
}

// Judges the entry itself, where KindOf judges what a link leads to: a link to a folder is kLink
// here and kDirectory there.
EntryKind KindOfEntry(const std::string& path, int* error_number) {
  if (error_number != nullptr) *error_number = 0;
  const std::wstring wide = WideFromUTF8(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (error_number != nullptr) *error_number = lastErrno();
    return EntryKind::kMissing;
  }
  // Tested before the directory flag, because a link to a folder carries both.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::kLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::kDirectory;
  // A device name (NUL, CON) has attributes too but is no file on a disk.
  HANDLE handle = CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // The attributes showed that the entry exists, so failing to open it gives kOther, not kMissing.
  if (handle == INVALID_HANDLE_VALUE) return EntryKind::kOther;
  const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  CloseHandle(handle);
  return disk ? EntryKind::kRegular : EntryKind::kOther;
}

int OpenExistingForAppend(const std::string& path) {
  // Does not create: a missing file fails with ENOENT, which is why no security is passed.
  return openToAppend(path, FILE_APPEND_DATA, nullptr, OPEN_EXISTING);
}

// Returns a descriptor that holds the lock, and closing it gives the lock up. The file itself
// stays on disk. On failure the result is -1, with ETIMEDOUT when someone else kept the lock for
// the whole time.
int LockFileExclusive(const std::string& path, int timeout_ms) {
  const std::wstring wide = WideFromUTF8(path);
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                              PrivateSecurity::For(false), OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = lastErrno();
    return -1;
  }
  // A steady clock, so that setting the system time neither shortens nor stretches the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    OVERLAPPED at{};
    // Locks the first byte only, which is enough because all who call this function ask for the
    // same byte; the range may lie beyond the end of an empty file. Failing at once leaves the
    // waiting to this loop, which can then keep its deadline.
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      return descriptorOf(handle, _O_NOINHERIT);
    }
    const DWORD code = GetLastError();
    if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
      CloseHandle(handle);
      errno = errnoFromSystemError(code);
      return -1;
    }
    // Checked after an attempt, so a timeout of 0 still tries once.
    if (std::chrono::steady_clock::now() >= deadline) {
      CloseHandle(handle);
      errno = ETIMEDOUT;
      return -1;
    }
    Sleep(20);
  }
}

bool LocalTime(int64_t unix_seconds, std::tm* fields, int* offset_seconds) {
  const auto t = static_cast<__time64_t>(unix_seconds);
  if (_localtime64_s(fields, &t) != 0) return false;
  // The local fields read as UTC give the moment shifted by the zone's offset.
  std::tm copy = *fields;
  // For 1714566896 in a zone two hours east, the fields say 14:34:56. Read as UTC they give
  // 1714574096, and the difference is 7200. The conversion may adjust the fields it is given,
  // hence the copy.
  const __time64_t shifted = _mkgmtime64(&copy);
  if (shifted == -1) return false;
  *offset_seconds = static_cast<int>(shifted - t);
  return true;
}

bool UTCTime(int64_t unix_seconds, std::tm* fields) {
  const auto t = static_cast<__time64_t>(unix_seconds);
  return _gmtime64_s(fields, &t) == 0;
}

namespace {

// Fills the optional error number and builds the error together, so the two cannot disagree about
// a failure.
Error refusal(int* error_number, int reason, const std::string& text) {
  if (error_number != nullptr) *error_number = reason;
  return Error::New(text);
}

}  // namespace

// Returns a descriptor that the caller must close. The checks look at the opened handle, not the
// path, so they describe the very file that will be read even if the name is given to another one
// meanwhile.
Result<int> OpenRegularFile(const std::string& path, uint64_t max_bytes, int* error_number) {
  if (error_number != nullptr) *error_number = 0;
  const std::wstring wide = WideFromUTF8(path);
  // Folders open too (backup semantics), so that they are named as such; devices and pipes are
  // refused below before a byte is read, so nothing waits on them.
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const int e = lastErrno();
    return refusal(error_number, e, PathErrorText("open", path, e));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)) {
    CloseHandle(handle);
    return refusal(error_number, EINVAL, "read " + ShownPath(path) + ": not a regular file");
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(handle);
    return refusal(error_number, EISDIR, PathErrorText("read", path, EISDIR));
  }
  const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // A limit of 0 means none, and a size equal to the limit passes.
  if (max_bytes > 0 && size > max_bytes) {
    CloseHandle(handle);
    return refusal(error_number, EFBIG,
                   "read " + ShownPath(path) + ": larger than " + CapText(max_bytes));
  }
  const int fd = descriptorOf(handle, _O_RDONLY | _O_NOINHERIT);
  // The handle is not closed here, unlike in the refusals above, because descriptorOf has already
  // done so.
  if (fd < 0) return refusal(error_number, EMFILE, PathErrorText("open", path, EMFILE));
  return fd;
}

}  // namespace base
