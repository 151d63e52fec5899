// SPDX-License-Identifier: Apache-2.0
#include "ImageTestSupport.h"

#include "image/AtomicFileWriter.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <set>
#include <vector>
#include <sys/stat.h>
#ifndef _WIN32
#include <cstring>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace velm {
namespace {

namespace fs = std::filesystem;

// Sorted names make the comparison independent of directory order, and a leftover temporary file
// shows up as one name too many. Subfolders are listed by name but not entered.
std::set<std::string> FilesIn(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

#ifndef _WIN32
// Follows symbolic links, so a link reports its target's mode. The mask 07777 drops the file type
// but keeps the setgid bit that one of the permission cases sets.
mode_t ModeOf(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}
#endif

// A view, not a copy: the text has to outlive the span. A temporary string passed to Write lives
// until that call returns, which is long enough.
std::span<const std::uint8_t> Bytes(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class AtomicWrite : public ::testing::Test {
protected:
    test::TempDir dir;
    // Shared by all writes of one test. Tests that expect an empty text clear it before each call,
    // or the message of an earlier case would be compared.
    std::string error;

    bool Write(const fs::path& path, const std::string& text) { return AtomicFileWriter::Write(path, Bytes(text), error); }
};

#ifdef _WIN32
TEST_F(AtomicWrite, PosixOnlyBehaviour)
{
    GTEST_SKIP() << "POSIX only: permission bits, symbolic links written through, NAME_MAX in bytes and the "
                    "SIGTERM cleanup (fork, setrlimit) have no Windows counterpart";
}

TEST_F(AtomicWrite, NodesOtherThanRegularFilesAreRefused)
{
    GTEST_SKIP() << "POSIX only: FIFOs, device nodes, sockets and symbolic links to them cannot be made there";
}

// The old file holds nothing but the letter o, so a byte left over from it would fail the
// comparison. In the new contents the space after \x1a ends the escape; without it the d would be
// read as a third hex digit.
TEST_F(AtomicWrite, ReplacesAWholeFileAndLeavesNoTemporaryOne)
{
    test::WriteFile(dir / "out.bin", std::string(0x1000, 'o'));
    // Bytes that a text-mode write would change: LF, CR LF and Ctrl-Z.
    const std::string bytes = std::string("a\nb\r\nc\x1a d") + std::string(0x20000, '\n');
    ASSERT_TRUE(Write(dir / "out.bin", bytes)) << error;
    EXPECT_EQ(test::ReadText(dir / "out.bin"), bytes);
    ASSERT_TRUE(Write(dir / "new.hex", "x")) << error;
    EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"out.bin", "new.hex"}));
}
#else
TEST_F(AtomicWrite, ReplacingAFileKeepsItsPermissionBits)
{
    // The modes all leave the owner write permission, since a read-only target is refused. 02750
    // adds the setgid bit, which a copy of just the nine rwx bits would lose.
    for (mode_t mode : {0600, 0640, 0755, 0604, 02750}) {
        SCOPED_TRACE(mode);
        test::WriteFile(dir / "out.bin", std::string("old"));
        fs::permissions(dir / "out.bin", static_cast<fs::perms>(mode));
        // Confirms that the file system took the mode, as a chmod may drop the setgid bit without
        // an error. A mismatch after the write is then the write's doing.
        ASSERT_EQ(ModeOf(dir / "out.bin"), mode);
        ASSERT_TRUE(Write(dir / "out.bin", "new")) << error;
        EXPECT_EQ(test::ReadText(dir / "out.bin"), "new");
        EXPECT_EQ(ModeOf(dir / "out.bin"), mode);
    }
    // A new file gets what the umask leaves of 0666, as any created file does.
    const mode_t mask = ::umask(022);
    // The umask is fixed at 022 for this write so that the result does not depend on the
    // environment: 0666 without the 022 bits is 0644.
    ASSERT_TRUE(Write(dir / "fresh.bin", "x")) << error;
    ::umask(mask);
    EXPECT_EQ(ModeOf(dir / "fresh.bin"), 0644u);
    EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"out.bin", "fresh.bin"}));
}

TEST_F(AtomicWrite, SymbolicLinksAreWrittenThrough)
{
    fs::create_directories(dir / "store" / "deep");
    test::WriteFile(dir / "store" / "deep" / "image.hex", std::string("old"));
    // A mode that differs from the usual 0644, so that the check after the loop can tell whether
    // it was kept.
    fs::permissions(dir / "store" / "deep" / "image.hex", static_cast<fs::perms>(0640));
    // A relative target is resolved from the folder of the link, not from the working directory of
    // the test.
    fs::create_symlink("store/deep/image.hex", dir / "relative.hex");
    fs::create_symlink(dir / "store" / "deep" / "image.hex", dir / "absolute.hex");
    fs::create_symlink("relative.hex", dir / "chain.hex");
    fs::create_symlink("deep/image.hex", dir / "store" / "inner.hex"); // relative to the link's own folder
    // The folder store exists but new.hex does not: the write has to create the target and leave
    // the link in place.
    fs::create_symlink("store/new.hex", dir / "dangling.hex");

    struct Case {
        fs::path link;
        fs::path target;
    };
    const Case cases[] = {
        {dir / "relative.hex", dir / "store" / "deep" / "image.hex"},
        {dir / "absolute.hex", dir / "store" / "deep" / "image.hex"},
        {dir / "chain.hex", dir / "store" / "deep" / "image.hex"},
        {dir / "store" / "inner.hex", dir / "store" / "deep" / "image.hex"},
        {dir / "dangling.hex", dir / "store" / "new.hex"},
    };
    // Numbers the texts. Four of the links lead to the same image.hex, so equal contents would let
    // a write that did nothing pass on what the case before it left there.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link.string());
        const std::string text = "contents " + std::to_string(n++);
        // The link's own text is kept for comparison: renaming a new file over the link would turn
        // it into a regular file, and writing a new link could change where it points.
        const fs::path before = fs::read_symlink(c.link);
        ASSERT_TRUE(Write(c.link, text)) << error;
        EXPECT_TRUE(fs::is_symlink(c.link));
        EXPECT_EQ(fs::read_symlink(c.link), before);
        EXPECT_EQ(test::ReadText(c.target), text);
    }
    // Still 0640 after four replacements through links, so the mode comes from the target and not
    // from the link.
    EXPECT_EQ(ModeOf(dir / "store" / "deep" / "image.hex"), 0640u);
    // Both folders that receive a target are listed, as a temporary file could be left beside the
    // target rather than beside the link.
    EXPECT_EQ(FilesIn(dir / "store" / "deep"), (std::set<std::string>{"image.hex"}));
    EXPECT_EQ(FilesIn(dir / "store"), (std::set<std::string>{"deep", "inner.hex", "new.hex"}));

    // Two links that point at each other never reach a file. The message names the path that was
    // passed in, not the hop at which resolving gave up.
    fs::create_symlink("loop-b.hex", dir / "loop-a.hex");
    fs::create_symlink("loop-a.hex", dir / "loop-b.hex");
    EXPECT_FALSE(Write(dir / "loop-a.hex", "x"));
    EXPECT_EQ(error, "Cannot create " + (dir / "loop-a.hex").string() + ": Too many levels of symbolic links.");
}

// What each kind of node is called in the refusal; the node stays as it was,
// and the check made before any bytes exist gives the same line as the write.
TEST_F(AtomicWrite, NodesOtherThanRegularFilesAreRefused)
{
    // Opening a FIFO for writing blocks while it has no reader, so a writer that opened it to find
    // out its type would hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    // A device node of the test's own where it may make one, so that a
    // mistake never replaces a real one; else /dev/null, which a user cannot.
    fs::path device = dir / "null";
    // Making a character device needs privileges, so an ordinary user falls back to /dev/null.
    // Root whose mknod fails gets an empty path instead, which leaves the device cases out below.
    if (::mknod(device.c_str(), S_IFCHR | 0644, ::makedev(1, 3)) != 0)
        device = ::geteuid() == 0 ? fs::path() : fs::path("/dev/null");
    // The socket serves just to leave a node in the file system: bind creates it, and closing the
    // descriptor does not remove it.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (dir / "socket").string();
    // sun_path is a short fixed array. The comparison is strict because the copy below takes one
    // byte more than the size, for the terminating NUL.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(sock);
    // Through a link the refusal names both the path that was given and the node it leads to; the
    // cases below expect the two wordings.
    fs::create_symlink("pipe", dir / "to-pipe.bin");
    fs::create_symlink("socket", dir / "to-socket.bin");
    fs::create_directory(dir / "folder");
    fs::create_symlink("folder", dir / "to-folder.bin");

    struct Case {
        fs::path path;
        // The part of the message after "Cannot write", the path and the colon, which the loop
        // puts in front.
        std::string cause;
    };
    std::vector<Case> cases = {
        {dir / "pipe", "it is a FIFO, not a regular file."},
        {dir / "to-pipe.bin", "it leads to " + (dir / "pipe").string() + ", a FIFO, not a regular file."},
        {dir / "socket", "it is a socket, not a regular file."},
        {dir / "to-socket.bin", "it leads to " + (dir / "socket").string() + ", a socket, not a regular file."},
        {dir / "to-folder.bin", "Is a directory."},
    };
    if (!device.empty()) {
        fs::create_symlink(device, dir / "to-device.bin");
        cases.push_back({dir / "to-device.bin",
                         "it leads to " + device.string() + ", a character device, not a regular file."});
        // True only for the node made in the test's own folder. /dev/null is tried through the
        // link alone.
        if (device.parent_path() == dir.path())
            cases.push_back({device, "it is a character device, not a regular file."});
    } else {
        // Reports the gap as a failure instead of passing silently; it does not end the test, so
        // the other kinds of node are still checked.
        ADD_FAILURE() << "no device node can be made here, and /dev/null is not risked as root";
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        // fs::status follows links, so for a link this is the type of the node behind it. A
        // regular file put in its place would change the type.
        const fs::file_type before = fs::status(c.path).type();
        const std::string line = "Cannot write " + c.path.string() + ": " + c.cause;
        EXPECT_FALSE(AtomicFileWriter::CanWrite(c.path, error));
        EXPECT_EQ(error, line);
        EXPECT_FALSE(Write(c.path, "new"));
        EXPECT_EQ(error, line);
        EXPECT_EQ(fs::status(c.path).type(), before);
    }
    // Temporary files are recognised here by their .part ending, since this folder also holds the
    // many nodes made above.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

// Regular files, links to them, new names and the places Write refuses
// alike: CanWrite answers as Write does and creates nothing.
TEST_F(AtomicWrite, CheckingAheadAnswersAsTheWriteWould)
{
    test::WriteFile(dir / "old.bin", std::string("old"));
    fs::create_symlink("old.bin", dir / "link.bin");
    // The folder the link leads into is made on the next line. The target itself stays absent, so
    // this case needs a new file in an existing folder.
    fs::create_symlink("store/new.bin", dir / "dangling.bin");
    fs::create_directory(dir / "store");
    test::WriteFile(dir / "locked.bin", std::string("keep"));
    fs::permissions(dir / "locked.bin", static_cast<fs::perms>(0444));
    // A regular file used as a parent folder in the last case, which gives "Not a directory" where
    // a missing folder gives "No such file or directory".
    test::WriteFile(dir / "plain", std::string("x"));
    struct Case {
        fs::path path;
        std::string error; // empty: writable
    };
    const Case cases[] = {
        {dir / "old.bin", ""},
        {dir / "link.bin", ""},
        {dir / "dangling.bin", ""},
        {dir / "fresh.bin", ""},
        {dir / "locked.bin", "Cannot write " + (dir / "locked.bin").string() + ": the file is read-only."},
        {dir / "missing" / "x.bin",
         "Cannot create " + (dir / "missing" / "x.bin").string() + ": No such file or directory."},
        {dir / "plain" / "x.bin", "Cannot create " + (dir / "plain" / "x.bin").string() + ": Not a directory."},
    };
    // All checks run before the first write. If the two alternated, the files made by Write would
    // hide one that CanWrite had created.
    const auto files = FilesIn(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        // The writable cases expect an empty text, so the message of an earlier refusal must not
        // remain.
        error.clear();
        EXPECT_EQ(AtomicFileWriter::CanWrite(c.path, error), c.error.empty());
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(FilesIn(dir.path()), files);
    // Looks behind the dangling link too: the check must not have created its target.
    EXPECT_TRUE(FilesIn(dir / "store").empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        error.clear();
        EXPECT_EQ(Write(c.path, "new"), c.error.empty());
        EXPECT_EQ(error, c.error);
    }
    // Both old.bin and link.bin were written, and both writes end in this file.
    EXPECT_EQ(test::ReadText(dir / "old.bin"), "new");
    EXPECT_EQ(test::ReadText(dir / "store" / "new.bin"), "new");
}

#endif

TEST_F(AtomicWrite, ReadOnlyTargetsAreRefusedBeforeAnythingIsCreated)
{
    fs::create_directory(dir / "sub");
    test::WriteFile(dir / "sub" / "locked.bin", std::string("keep"));
    fs::permissions(dir / "sub" / "locked.bin", static_cast<fs::perms>(0444));
#ifndef _WIN32
    // The refusal is expected to name the link, not locked.bin behind it.
    fs::create_symlink("locked.bin", dir / "sub" / "via-link.bin");
#endif
    fs::create_directory(dir / "sub" / "folder.bin");
    struct Case {
        fs::path path;
        std::string error;
    };
    const Case cases[] = {
        {dir / "sub" / "locked.bin", "Cannot write " + (dir / "sub" / "locked.bin").string() + ": the file is read-only."},
#ifndef _WIN32
        {dir / "sub" / "via-link.bin",
         "Cannot write " + (dir / "sub" / "via-link.bin").string() + ": the file is read-only."},
#endif
        {dir / "sub" / "folder.bin", "Cannot write " + (dir / "sub" / "folder.bin").string() + ": Is a directory."},
        {dir / "sub" / "missing" / "x.bin",
         "Cannot create " + (dir / "sub" / "missing" / "x.bin").string() + ": No such file or directory."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_FALSE(Write(c.path, "new"));
        EXPECT_EQ(error, c.error);
    }
    // A rename over the file would need write permission on the folder only, so the read-only mode
    // does not protect the contents by itself: the writer has to look at the mode.
    EXPECT_EQ(test::ReadText(dir / "sub" / "locked.bin"), "keep");
#ifdef _WIN32
    EXPECT_EQ(FilesIn(dir / "sub"), (std::set<std::string>{"locked.bin", "folder.bin"}));
#else
    EXPECT_EQ(ModeOf(dir / "sub" / "locked.bin"), 0444u);
    EXPECT_EQ(FilesIn(dir / "sub"), (std::set<std::string>{"locked.bin", "via-link.bin", "folder.bin"}));
#endif
}

#ifndef _WIN32

TEST_F(AtomicWrite, LongNamesKeepTheTemporaryNameWithinTheLimit)
{
    // Names of up to NAME_MAX bytes, ASCII and multi-byte UTF-8 (cut where a
    // character begins).
    std::string accented;
    // Each round adds one two-byte character. With a NAME_MAX of 255 the loop stops at 250 bytes,
    // so the name with its extension has 254.
    while (accented.size() + 2 <= NAME_MAX - 4)
        accented += "\xC3\xA9";
    // With a NAME_MAX of 255 the first name has exactly 255 bytes and leaves no room for a suffix;
    // the second has 239, so 16 more would still fit.
    const std::string names[] = {
        std::string(NAME_MAX - 4, 'a') + ".bin",
        std::string(NAME_MAX - 20, 'b') + ".hex",
        accented + ".bin",
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name.size());
        ASSERT_LE(name.size(), static_cast<std::size_t>(NAME_MAX));
        ASSERT_TRUE(Write(dir / name, "long")) << error;
        EXPECT_EQ(test::ReadText(dir / name), "long");
        ASSERT_TRUE(Write(dir / name, "again")) << error; // and when it replaces one
        EXPECT_EQ(test::ReadText(dir / name), "again");
    }
    // Exactly the names asked for: no temporary one is left, and no final name was shortened along
    // with it.
    EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>(std::begin(names), std::end(names))));
}

// A child process writes a file bigger than its file-size limit allows; the
// kernel then signals it (SIGXFSZ) in the middle of the write, while the
// temporary file exists. Its handler raises SIGTERM, whose handler does what
// a front end's does: remove the temporary file and exit.
void OnTerm(int)
{
    // This runs inside a signal handler, where few functions may be called. _exit ends the child
    // without running exit handlers or flushing the streams copied from the parent, and status 7
    // shows that this path was taken.
    AtomicFileWriter::RemovePendingTempFile();
    ::_exit(7);
}

// SIGTERM is not blocked while this handler runs, so OnTerm runs nested inside raise and the
// interrupted write is never resumed.
void OnFileSize(int) { ::raise(SIGTERM); }

TEST_F(AtomicWrite, TemporaryFileIsRemovedOnSigterm)
{
    test::WriteFile(dir / "old.bin", std::string("old contents"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGTERM, OnTerm);
        std::signal(SIGXFSZ, OnFileSize);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // Only the soft limit is lowered. 0x1000 bytes are allowed and 0x10000 are written, so the
        // limit is passed with most of the contents still to come.
        limit.rlim_cur = 0x1000;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string unused;
        const std::string big(0x10000, 'x');
        AtomicFileWriter::Write(dir / "old.bin", Bytes(big), unused);
        ::_exit(1); // the signal did not come
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False if a signal killed the child, as the default action of SIGXFSZ or SIGTERM would; the
    // exit status has a meaning only after this check.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"old.bin"}));
    // The target keeps its old contents until the new file is complete, so an interrupted write
    // leaves it whole.
    EXPECT_EQ(test::ReadText(dir / "old.bin"), "old contents");
}

#endif

TEST_F(AtomicWrite, RemovingPendingFilesLeavesFinishedOnesAlone)
{
    ASSERT_TRUE(Write(dir / "done.bin", "done")) << error;
    // After a successful write nothing may be pending any more, or this call would delete a file
    // that is already in place.
    AtomicFileWriter::RemovePendingTempFile();
    EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"done.bin"}));
    // A write that fails before it has a temporary file must leave nothing pending either; the
    // cleanup after it finds nothing to remove.
    EXPECT_FALSE(Write(dir / "missing" / "x.bin", "x"));
    AtomicFileWriter::RemovePendingTempFile();
    EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"done.bin"}));
}

} // namespace
} // namespace velm
