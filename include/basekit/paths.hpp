// Basekit's file-system helpers: path texts, directory trees, replacing files, sizes, free space,
// sorted listings, and the installation directories from ORVEK and PROCTYPE.
//
// Paths use '/' inside the library; drive letters ("C:/x") are still recognised
// in the texts. Linux differences, each kept small:
//   - ORVEK unset means "/opt/orvek"; the temporary directory falls back to
//     TMPDIR, then "/tmp" (a directory that exists), not "C:/tmp";
//   - a drive letter names no other current directory: "X:rel" is relative to
//     the current directory;
//   - there is no text mode: SetTxtMode and SetBinMode change nothing;
//   - tree walks (copy, removal, sizes) never follow symbolic links: a link is
//     copied as a link, removed as an entry, and counts 0 in sizes;
//   - results that were fixed buffers are per-thread texts without a length limit.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

#include "basekit/export.hpp"

namespace basekit {

// --- Path texts ----------------------------------------------------------------

/// 1 when the path starts with '\' or '/', or is longer than 2 characters and starts "X:\" or "X:/".
BASEKIT_API int IsAbsPath(const char* path);
/// Every '\' becomes '/', in place; returns its argument (NULL gives NULL).
BASEKIT_API char* UnixPath(char* text);
/// A new copy (free with _strfree) in which every '/' becomes '\'; NULL when memory is short.
BASEKIT_API char* NativePath(const char* text);
/// A new absolute copy with '/' separators (free with _strfree): an absolute path
/// unchanged, anything else after the current directory and "/". NULL for NULL or
/// when the current directory cannot be read.
BASEKIT_API char* AbsPath(const char* path);
/// Removes empty, "." and ".." components in place and returns the buffer.
/// A ".." that has nothing to remove is kept in a relative path ("../../x" stays)
/// and dropped at the root ("/../x" gives "/x").
BASEKIT_API char* ReducePath(char* path);
/// The part before the last '/' (else '\', else ':'); "." without one; "/" when it is
/// the first character. A per-thread text that the thread's next call overwrites.
BASEKIT_API const char* DirName(const char* path);
/// A new copy of the part after the last '/' (else '\') without its extension.
BASEKIT_API char* BaseName(const char* path);

// --- Directories and files ----------------------------------------------------------

/// Creates every missing directory up to the last '/'; 0, or -1 with errno
/// (ENOTDIR when a component is not a directory).
BASEKIT_API int CreatePath(const char* path);
/// Copies a directory tree (files overwritten, links as links); -1 with
/// "ERROR: Can't find files.\n" when the source is empty or cannot be listed,
/// -1 when the target lies inside the source or any entry could not be copied.
BASEKIT_API int CopyDir(const char* from, const char* to);
/// Deletes a directory tree (links removed, never followed); -1 for an empty name,
/// an unlistable directory ("ERROR: Can't find files.\n") or when anything stayed.
BASEKIT_API int UnlinkDir(const char* directory);
/// Moves a file, atomically replacing an existing regular file; -1 when the target
/// exists and is not a regular file, or the move fails (the target is then intact).
BASEKIT_API int Rename(const char* from, const char* to);
/// Every entry, "." and ".." included, sorted by unsigned bytes, as strsave copies in
/// an array allocated under "GetSortedFilesInDir"; the count, or -1.
BASEKIT_API int GetSortedFilesInDir(const char* directory, char*** out);
/// Frees what GetSortedFilesInDir gave.
BASEKIT_API void FreeSortedFiles(char** names, int count);
/// The real access check for the effective user (0 or -1 with errno); unlike the
/// original, which always granted.
BASEKIT_API int eaccess(const char* path, int mode);
/// Sets a file's length; the system call's result.
BASEKIT_API int ftruncate(int fd, int64_t length);
/// Put n streams into text or untranslated mode: no such modes here, so nothing
/// changes; the number of NULL streams is returned (0 when n is below 1).
BASEKIT_API int SetTxtMode(int n, ...);
BASEKIT_API int SetBinMode(int n, ...);

// --- Sizes and space -------------------------------------------------------------

/// The status's size rounded up to a multiple of 1024.
BASEKIT_API int64_t fssize(const struct stat* status);
/// Total size of a file or tree (each file rounded up to 1024, hard links once,
/// directories counted too), only files whose path satisfies the expression
/// when one is given (MultiFileMatch). 64-bit, unlike the original.
BASEKIT_API int64_t FileSize(const char* path, const char* expression);
/// FileSize / 1024, with the rest stored in remainder when asked.
BASEKIT_API int64_t KBFileSize(const char* path, const char* expression, int* remainder);
/// Regular files met by the last size walk, and entries it could not read.
BASEKIT_API int FileSizeNoFiles();
BASEKIT_API int FileSizeNonReadable();
/// Free bytes available on the file system of the path (its nearest existing
/// folder); -1 when the system query fails. 64-bit, unlike the original.
BASEKIT_API int64_t fsspace(const char* path);

// --- Environment ------------------------------------------------------------------
// Each directory is computed once per process.

/// ORVEK with '\' turned into '/', or "/opt/orvek".
BASEKIT_API const char* GetOrvekDir();
/// PROCTYPE with '\' turned into '/', or "default".
BASEKIT_API const char* GetVeltrixProcType();
/// "<ORVEK>/Veltrix/Proc".
BASEKIT_API const char* GetVeltrixProcDir();
/// "<ORVEK>/Veltrix/Proc/Template/<proc type>".
BASEKIT_API const char* GetVeltrixUserDir();
/// "<ORVEK>/Veltrix/Proc/QRLScript/<proc type>".
BASEKIT_API const char* GetQRLscriptsDir();
/// "<ORVEK>/Shared/Data".
BASEKIT_API const char* GetLibDir();
/// Bits: 1 no ORVEK directory; else 2 no "Shared"; else 4 no "Shared/Programs" plus 8 no "Shared/Data".
BASEKIT_API int CheckEnv();
/// One line for each of the bits 1, 2, 4, 8, 16 that is set.
BASEKIT_API void PrintEnvErr(FILE* stream, int bits);
/// The named variable when set, else TEMP, else TMPDIR, else "/tmp"; values as they are.
BASEKIT_API const char* GetTmpDir(const char* variable);

}  // namespace basekit
