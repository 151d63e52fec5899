// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace velm {

// Writes whole files so that a reader never sees a half-written one: the bytes
// go to a fresh file beside the target, are flushed to disk, and only then
// take the target's name. On failure the target is untouched, no temporary
// file stays behind, and error holds one line naming the path and the cause.
//
// Replacing a file keeps its permission bits. A symbolic link is written
// through, as editors do: the file it names is replaced and the link stays.
// Only a regular file is ever replaced: a target (or a link's end) that is a
// directory, a FIFO, a device or a socket is refused, naming what it is, and
// so is one without write permission or in a folder that is missing or takes
// no new files, all before anything is created. The temporary name stays
// within the file system's name limit however long the target's name is.
//
// On Windows the move replaces the target in one step and is on the disk when
// it returns (MoveFileExW with MOVEFILE_REPLACE_EXISTING and
// MOVEFILE_WRITE_THROUGH); a file with the read-only attribute is refused; a
// symbolic link is replaced itself, not written through.
class AtomicFileWriter {
public:
    static bool Write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::string& error);

    // The refusals of Write that need no bytes, made now: a front end asks
    // before it reads a chip for minutes, so that a path that cannot be
    // written costs nothing. False with the line Write would give.
    static bool CanWrite(const std::filesystem::path& path, std::string& error);

    // Removes the temporary files of the writes now in progress. Meant for a
    // SIGINT or SIGTERM handler that then ends the process: it is
    // async-signal-safe (it only reads paths kept in static storage and calls
    // unlink). The front ends install such handlers; the core installs none.
    // A temporary path longer than PATH_MAX (1023 UTF-16 units on Windows),
    // or more writes at once than there are slots (8), are written without
    // this protection.
    static void RemovePendingTempFile();
};

} // namespace velm
