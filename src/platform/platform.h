#pragma once

// Everything the tool needs to know about the operating system. Plain C++
// with no Qt types, so that each OS file can be built and tested on its own.
// Paths and every other text (names, why a call failed) cross this interface
// as UTF-8 whatever the system's code page, and are decoded above it in one
// place (platformText in core/environment.h); only the two conversions below
// deal in the local 8-bit encoding.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

/// The platform's path separator, used wherever a fixed path piece is joined.
char separator();

/// Full path of the running executable.
std::string executablePath();

/// The program-files folder, or "" when the system cannot give it.
std::string programFilesFolder();

/// The local Firebird server's installation root as the system records it
/// (with or without a trailing separator), or "" when none is registered.
std::string firebirdRoot();

/// Makes the folder the process's current directory; false when it cannot.
bool setCurrentDirectory(const std::string& path);

/// The process's current directory.
std::string currentDirectory();

/// File name of the Firebird client library ("fbclient.dll", "libfbclient.so.2").
std::string clientLibraryFileName();

/// Folder below a Firebird root that holds the client library ("bin", "lib").
std::string clientLibraryFolder();

/// Extra configuration text for an attach to the local service manager that
/// makes it go through the local server ("" where the plain name already does).
std::string localServiceConfig();

/// Converts text in the local 8-bit encoding to UTF-8, and back.
std::string local8BitToUtf8(const std::string& text);
std::string utf8ToLocal8Bit(const std::string& text);

/// Line ending of a text file written anew.
std::string lineEnding();

/// How an exchange of two files' names went.
enum class Exchange { Done, Unsupported, Failed };

/// Swaps the names of two existing files in one step, so that neither name
/// is ever missing. Unsupported where the system or the file system cannot.
Exchange exchangeFiles(const std::string& first, const std::string& second);

/// How an attempt to create a file anew went.
enum class NewFile { Created, Exists, Failed };

/// Creates the file path with contents, only where no name path exists at
/// all: a link, even one that leads nowhere, counts as existing and is never
/// followed. why, when given, receives the system's reason for a failure.
NewFile createNew(const std::string& path, const std::string& contents, std::string* why = nullptr);

/// What a name in a folder holds, the name itself (a link is not followed).
enum class FileKind { Missing, Regular, Link, Folder, Other };

/// Facts about the name itself, as lstat gives them.
struct FileFacts {
  FileKind kind = FileKind::Missing;
  /// Names the file has (hard links); 1 for a file of one name.
  unsigned long long links = 0;
  /// The owner's user name, its number where it has no name, "" where the
  /// system keeps no owner the tool can compare.
  std::string owner;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  /// Bytes, for a regular file.
  unsigned long long size = 0;
};

/// The facts of the name path; kind Missing when there is nothing under it
/// or it cannot be read.
FileFacts fileFacts(const std::string& path);

/// The account the local Firebird server runs as, named as FileFacts names
/// owners: the owner of the files it creates ("" where files carry no owner
/// the tool can compare).
std::string serverAccount();

/// Has `report` called with a short UTF-8 description of a fatal fault (bad memory
/// access, abort, illegal instruction, arithmetic fault) before the process
/// ends the way it would have without it.
void onFatalFault(void (*report)(const char* description));

/// The calling thread's stack as a crash report shows it: a heading, then one
/// entry a frame, most recent call last, from the caller's own frame on with
/// the `skip` frames nearest it left out. Each entry gives at least the
/// address and the module, and the function and source line where the system
/// can tell them. Built apart, in basekeep_stacktrace, which only the window
/// programs link.
std::string stackTrace(std::size_t skip);

/// Lets a write to a pipe whose reader has gone fail instead of ending the
/// process, so that a run whose output nobody reads any more still ends
/// cleanly (where the system ends processes for that at all).
void ignoreBrokenPipe();

/// True when the two paths (UTF-8) name the same file or folder, by the
/// file system's own rule: letter case counts wherever the file system counts it.
bool sameFile(const std::string& a, const std::string& b);

/// The longest path, in bytes, that the local file functions take.
std::size_t longestPath();

/// A file or folder that someone other than root and the user running this
/// process may change or replace.
struct ForeignWritable {
  std::string path;   ///< UTF-8
  std::string owner;  ///< user name, or the number where it has none
  unsigned mode = 0;  ///< permission bits, as ls shows them in octal
};

/// The first file, folder or link on the way to path, every link followed,
/// that someone other than root or this process's user could change or
/// replace; nothing when nobody else could. Code is loaded only from paths
/// that give nothing here (where the system keeps such facts at all).
std::optional<ForeignWritable> changeableByOthers(const std::string& path);

/// The file in which an administrator keeps the credentials the tool logs in
/// with.
std::string credentialsFile();

/// A file of secrets as read, or why it was not.
struct SecretFile {
  enum class State { Missing, Read, Refused };
  State state = State::Missing;
  std::string text;     ///< the contents, when read
  std::string problem;  ///< why it was refused, naming what is wrong with it
};

/// Reads a small file of secrets without following a link, and only when it
/// is a regular file that nobody but its owner may write and others may not
/// read, owned by root (or by this process's user, where ownUserMayOwn).
SecretFile readSecretFile(const std::string& path, bool ownUserMayOwn);

/// How a lock file went when asked for.
struct LockAttempt {
  enum class State { Held, Busy, Refused };
  State state = State::Refused;
  std::intptr_t handle = -1;  ///< the open lock file, while held
  std::string problem;        ///< why it was refused
};

/// Opens the lock file at path, creating it readable by all where missing,
/// and takes the system's lock on it without waiting: shared or exclusive.
/// A link, or anything but a regular file with one name, is refused and
/// left alone. The lock ends with the process, however it ends.
LockAttempt tryLockFile(const std::string& path, bool exclusive);

/// The lock file name of the database folder folder (UTF-8). Where the
/// system keeps a folder of locks for all users (Windows: "Basekeep\locks"
/// in the program-data folder, made by the installer), the file is there,
/// named after the folder's canonical path, so that a run that only reads
/// the databases needs no right to create files beside them; elsewhere, and
/// where that folder is missing, it is name in folder itself.
std::string databaseFolderLockFile(const std::string& folder, const std::string& name);

/// Records who holds a lock in its file, where the holder may write it.
void describeLockHolder(std::intptr_t handle, const std::string& text);

/// Lets go of a held lock.
void unlockFile(std::intptr_t handle);

/// Reads what the holder of a lock file recorded, without following a link.
std::string lockHolder(const std::string& path);

/// Flushes a file's contents to the disk; the file is opened for reading
/// only, not through a link. Returns why it failed, or "".
std::string syncFile(const std::string& path);

/// Flushes a folder's entries (names made, renamed or removed) to the disk,
/// where the system can. Returns why it failed, or "".
std::string syncFolder(const std::string& path);

/// How an append to a record that several operators share went.
enum class Append { Done, Refused, Failed };

/// Appends contents to the file path in one write and flushes it to the
/// disk before Done. A missing file is created, readable by all and
/// writable by its group. The name is never followed: a link, a pipe, a
/// folder or a file with a second name is Refused and left as it is. why,
/// when given, receives the reason for anything but Done.
Append appendToFile(const std::string& path, const std::string& contents, std::string* why = nullptr);

/// A small file as read by readSmallFile, or why it was not.
struct SmallFile {
  enum class State { Missing, Read, Refused };
  State state = State::Missing;
  std::string text;     ///< the contents read, when Read
  bool cut = false;     ///< the file was longer: text is its last limit bytes
  std::string problem;  ///< why it was refused or could not be read
};

/// Reads at most the last limit bytes of the file path, never through a
/// link, and only from a regular file of one name.
SmallFile readSmallFile(const std::string& path, std::size_t limit);

/// Puts contents under path whole: writes them into the new file temporary
/// (made where nothing, not even a link, is under that name, and readable by
/// all), flushes it, renames it over path and flushes the folder, so that a
/// reader finds the old file or the new one, never a part. What is under
/// temporary already is left alone; the file this call made is removed when
/// a later step fails. Returns why it failed, or "".
std::string replaceWhole(const std::string& temporary, const std::string& path, const std::string& contents);

/// The name of the user the process runs as.
std::string currentUserName();

/// How a rewrite of a file went.
enum class Rewrite { Done, Refused, Unsupported };

/// Gives the file at path (UTF-8) the bytes that change makes of its content
/// ("" for a file not there yet), never through a link: a link, a folder, a
/// pipe or any other file that is not a plain one in its place, a file with a
/// second name, one without its owner's write bit and one this process may
/// not write are refused. An existing file is replaced by a new one that takes
/// its owner, group and mode first, so that a crash leaves one whole version
/// and a file a group shares stays shared whoever saves it; where the folder
/// takes no new file, or the new one cannot take owner and group, the file is
/// rewritten in place. Unsupported where the system has no calls for this.
/// At most limit + 1 bytes of the existing file are read and handed to
/// change, so that a file others made larger than its kind can be is told
/// by its size without being read whole.
Rewrite rewriteFile(const std::string& path, const std::function<std::string(const std::string&)>& change,
                    std::size_t limit);

/// SHA-256 of bytes fed in pieces, from the system's own tuned code.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void add(const char* data, std::size_t size);
  /// The digest as 64 lower-case hex digits; nothing may be added after it.
  std::string hex();

 private:
  void* state_;
};

/// A folder opened once; from then on the run reads, makes, renames and
/// removes the files in it by their bare names through this handle, so that
/// the folder it checked is the folder it changes, whatever happens to the
/// way to it meanwhile. On Linux the path is followed once, links included
/// (whether others may change the way is for a writer to check first); on
/// Windows a reparse point as its last part is refused, since names there are
/// looked up by path. A name with a separator, "." or ".." is refused.
class Folder {
 public:
  explicit Folder(const std::string& path);
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  /// Whether the folder is open.
  bool ok() const { return handle_ != invalid; }
  /// Why it could not be opened.
  const std::string& why() const { return why_; }
  /// The path it was opened by (UTF-8), for messages and for the server,
  /// which opens files by their paths.
  const std::string& path() const { return path_; }
  /// The path of name in this folder.
  std::string pathOf(const std::string& name) const;
  /// The facts of name itself (a link is not followed).
  FileFacts facts(const std::string& name) const;
  /// Removes the file under name (never a folder). True when it is gone,
  /// or was not there.
  bool remove(const std::string& name, std::string* why = nullptr) const;
  /// Gives the file from the name to. With replace, whatever file to holds
  /// goes; without, only where no name to exists at all (a link counts).
  bool rename(const std::string& from, const std::string& to, bool replace, std::string* why = nullptr) const;
  /// Swaps the names of two files in one step, as exchangeFiles does.
  Exchange exchange(const std::string& first, const std::string& second) const;
  /// Creates the file name with contents, as createNew does.
  NewFile createNew(const std::string& name, const std::string& contents, std::string* why = nullptr) const;
  /// Flushes the folder's entries to the disk, where the system can;
  /// returns why it failed, or "".
  std::string sync() const;
  /// Flushes the contents of the file name (opened for reading only, never
  /// through a link, without waiting on a pipe); returns why not, or "".
  std::string syncFile(const std::string& name) const;
  /// The system's handle, for the platform's own calls.
  std::intptr_t handle() const { return handle_; }

 private:
  static constexpr std::intptr_t invalid = -1;
  std::intptr_t handle_ = invalid;
  std::string path_;
  std::string why_;
};

/// A folder of the running user's alone, made under a new name in a folder
/// others may write, and held by its handle while a run works in it: others
/// may rename it or put something else under its name, yet path() still
/// leads to this folder. remove() (and the destructor) takes it away with
/// all it holds, never through a link.
class OwnFolder {
 public:
  /// Makes the folder name in parent, where no name name exists at all.
  OwnFolder(const Folder& parent, const std::string& name);
  ~OwnFolder();
  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;

  bool ok() const { return handle_ != invalid; }
  const std::string& why() const { return why_; }
  /// The path by which this process and the programs it starts reach the
  /// folder while it is held: on Linux through this process's descriptor of
  /// it, so that what others do to its name leads nobody elsewhere.
  const std::string& path() const { return path_; }
  /// Removes everything in the folder, then the folder, where its name
  /// still leads to it; returns why not, or "".
  std::string remove();

 private:
  static constexpr std::intptr_t invalid = -1;
  std::intptr_t handle_ = invalid;
  std::intptr_t parent_ = invalid;
  std::string name_;
  std::string path_;
  std::string why_;
};

/// Removes the folder name in folder, with all it holds, only when it is a
/// folder (not a link to one) that the running user owns; a link in it goes
/// as a link. True when it went; false, with why set only where it was the
/// user's own and something stayed, otherwise.
bool removeOwnFolder(const Folder& folder, const std::string& name, std::string* why = nullptr);

/// Mode of a file the tool leaves in a shared folder for the other operators
/// and the server to read: readable by all, written by its maker only.
constexpr unsigned sharedFileMode = 0644;

/// A file made anew for writing in pieces: only where no name path exists at
/// all (a link counts as one and is never followed), as createNew makes it.
/// It gets mode and its folder's group, whatever the umask and the maker's
/// own group (where the system keeps such facts).
class NewFileWriter {
 public:
  explicit NewFileWriter(const std::string& path, unsigned mode = sharedFileMode);
  /// The file name in folder.
  NewFileWriter(const Folder& folder, const std::string& name, unsigned mode = sharedFileMode);
  /// Closes the file; it stays on the disk.
  ~NewFileWriter();
  NewFileWriter(const NewFileWriter&) = delete;
  NewFileWriter& operator=(const NewFileWriter&) = delete;

  /// Whether the file was made, and it still takes writes.
  bool ok() const { return handle_ != invalid; }
  /// Why the last call failed.
  const std::string& why() const { return why_; }
  /// The facts of the file as made, to know it again by.
  const FileFacts& facts() const { return facts_; }
  bool write(const char* data, std::size_t size);
  /// Puts what was written on the disk and closes the file.
  bool finish();

 private:
  static constexpr std::intptr_t invalid = -1;
  std::intptr_t handle_ = invalid;
  std::string why_;
  FileFacts facts_;
};

/// A file opened once for reading, and known by that handle from then on:
/// never through a link, and never waiting on a pipe or a device. Anything
/// but a regular file of one name is refused, and so is one larger than cap
/// bytes (0: any size). Whatever the run reads of the file afterwards (a
/// header, a digest, a copy) comes through this handle, so that a name
/// swapped after the check changes nothing.
class ReadHandle {
 public:
  explicit ReadHandle(const std::string& path, unsigned long long cap = 0);
  /// The file name in folder.
  ReadHandle(const Folder& folder, const std::string& name, unsigned long long cap = 0);
  ~ReadHandle();
  ReadHandle(const ReadHandle&) = delete;
  ReadHandle& operator=(const ReadHandle&) = delete;

  /// Whether the file is open and may be read.
  bool ok() const { return handle_ != invalid; }
  /// Nothing at all was under the name.
  bool missing() const { return missing_; }
  /// Why it was refused, or why the last read failed.
  const std::string& why() const { return why_; }
  /// The facts of the file as opened (its size among them).
  const FileFacts& facts() const { return facts_; }
  /// Reads up to size bytes from where the last read ended: the count, 0 at
  /// the end, -1 when the read failed.
  long long read(char* data, std::size_t size);

 private:
  static constexpr std::intptr_t invalid = -1;
  std::intptr_t handle_ = invalid;
  bool missing_ = false;
  std::string why_;
  FileFacts facts_;
};

/// Gives the file from the name to, only where no name to exists at all (a
/// link counts as one): never replaces anything. why, when given, receives
/// the reason for a failure.
bool renameNew(const std::string& from, const std::string& to, std::string* why = nullptr);

/// The home folder that the password database gives the superuser, when this
/// process runs as the superuser ("/root" where the database names none);
/// "" for anyone else, and on systems where no such rule applies. Root's own
/// files go there whatever HOME and XDG_DATA_HOME say, which under
/// "sudo -E" are the caller's.
std::string superuserHome();

/// Makes the folder path for this process's user alone (0700) where it is
/// missing, or takes the one there, never through a link as its last part:
/// only a folder this user owns, which is left open to nobody else. Returns
/// why not, or "".
std::string makeOwnFolder(const std::string& path);

/// Opens the file path to write, at its end when append, else emptied;
/// made for this process's user alone (0600) where missing. Only in a
/// folder of this user that nobody else may write, never through a link as
/// its last part, without blocking, and only a regular file of one name this
/// user owns, which is left open to nobody else. Returns a descriptor of the
/// C library for the caller to take over, or -1 and why.
int openOwnFile(const std::string& path, bool append, std::string* why);

}  // namespace platform
