#pragma once

// Everything the tool needs to know about the operating system. Plain C++
// with no Qt types, so that each OS file can be built and tested on its own.
// Paths cross this interface as UTF-8 whatever the system's code page; only
// the two conversions below deal in the local 8-bit encoding.

#include <cstddef>
#include <functional>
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

/// Has `report` called with a short UTF-8 description of a fatal fault (bad memory
/// access, abort, illegal instruction, arithmetic fault) before the process
/// ends the way it would have without it.
void onFatalFault(void (*report)(const char* description));

/// Lets a write to a pipe whose reader has gone fail instead of ending the
/// process, so that a run whose output nobody reads any more still ends
/// cleanly (where the system ends processes for that at all).
void ignoreBrokenPipe();

/// True when the two paths (UTF-8) name the same file or folder, by the
/// file system's own rule: letter case counts wherever the file system counts it.
bool sameFile(const std::string& a, const std::string& b);

/// The longest path, in bytes, that the local file functions take.
std::size_t longestPath();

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
Rewrite rewriteFile(const std::string& path, const std::function<std::string(const std::string&)>& change);

}  // namespace platform
