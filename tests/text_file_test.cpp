// TextFile against real files: missing, empty, CRLF, large, and unsizable
// ones; and against the C library failing at each call that matters.
#include "graphics/text_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// TextFile's calls of these reach the wrappers below: the test links with
// -Wl,--wrap for each (tests/CMakeLists.txt). Each fails once when armed;
// fopen and fclose also count the streams left open.
namespace {
// Each wrapper clears its own flag when it forces a failure, so a flag still set after a read
// means the read ended before reaching that call.
struct {
    const char* fopen_mode = nullptr; // the next fopen in this mode fails
    bool fseek = false;
    bool malloc = false;
    bool ferror = false;
    // Only the most recent block is kept, so any later malloc, from TextFile or not, replaces it.
    void* allocated = nullptr; // the last block handed out, until freed
} failing;
int open_files = 0; // streams fopen handed out that fclose has not taken back
} // namespace

extern "C" {
FILE* __real_fopen(const char* path, const char* mode);
int __real_fseek(FILE* file, long offset, int whence);
void* __real_malloc(size_t size);
void __real_free(void* block);
int __real_ferror(FILE* file);
int __real_fclose(FILE* file);

FILE* __wrap_fopen(const char* path, const char* mode)
{
    // Modes are compared as strings, so arming "rb" leaves an "rt" open alone; clearing first
    // makes only one open fail.
    if (failing.fopen_mode != nullptr && std::strcmp(mode, failing.fopen_mode) == 0) {
        failing.fopen_mode = nullptr;
        errno = EACCES;
        return nullptr;
    }
    FILE* const file = __real_fopen(path, mode);
    // Only streams actually handed out are counted, so fclose's decrement brings a balanced read
    // back to zero.
    open_files += file != nullptr ? 1 : 0;
    return file;
}

int __wrap_fseek(FILE* file, long offset, int whence)
{
    if (failing.fseek) {
        failing.fseek = false;
        errno = EINVAL;
        return -1;
    }
    return __real_fseek(file, offset, whence);
}

void* __wrap_malloc(size_t size)
{
    if (failing.malloc) {
        failing.malloc = false;
        errno = ENOMEM;
        return nullptr;
    }
    // Every allocation through this wrapper is recorded, which is what the buffer check after each
    // failing read inspects.
    return failing.allocated = __real_malloc(size);
}

void __wrap_free(void* block)
{
    // Freeing any other block, or nullptr, leaves the record as it was.
    if (block != nullptr && block == failing.allocated) {
        failing.allocated = nullptr;
    }
    __real_free(block);
}

int __wrap_ferror(FILE* file)
{
    // The forced result comes without calling the real ferror, so the stream's own error flag
    // stays untouched.
    if (failing.ferror) {
        failing.ferror = false;
        return 1;
    }
    return __real_ferror(file);
}

int __wrap_fclose(FILE* file)
{
    // The count drops on every call, whatever the real fclose then returns.
    --open_files;
    return __real_fclose(file);
}
}

namespace {

class TextFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather
        // than a string literal.
        char pattern[] = "/tmp/text_file_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override
    {
        // Whatever path a read took, every stream it opened is closed.
        EXPECT_EQ(open_files, 0) << "files left open";
        // Removes the whole folder, including the directory and the large truncated files some
        // tests make.
        std::system(("rm -rf " + folder).c_str());
    }

    std::string write(const char* name, const std::string& bytes)
    {
        const std::string path = folder + "/" + name;
        // Binary mode puts "\r\n" on disk unchanged; the temporary stream flushes and closes at
        // the end of this statement, before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::string folder;
};

TEST_F(TextFileTest, MissingFileHasNoText)
{
    const TextFile file((folder + "/missing.frag").c_str());
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(file.c_str(), nullptr);
}

TEST_F(TextFileTest, EmptyFileOpensAsEmptyText)
{
    const TextFile file(write("empty.frag", "").c_str());
    ASSERT_TRUE(file.is_open());
    EXPECT_STREQ(file.c_str(), "");
}

TEST_F(TextFileTest, TextArrivesWholeWithLineEndsAsTheyAre)
{
    // Each pass overwrites the same file; the first text checks that carriage returns survive the
    // read.
    for (const std::string text : {"void main() {}\r\n// two\r\n", "no line end", "a\nb\n"}) {
        const TextFile file(write("text.frag", text).c_str());
        ASSERT_TRUE(file.is_open());
        EXPECT_EQ(std::string(file.c_str()), text);
    }
}

TEST_F(TextFileTest, FileLargerThanOneReadArrivesWhole)
{
    std::string text;
    // Lines are added until the text passes 3 MiB plus 7 bytes.
    for (int line = 0; text.size() < 3 * 1024 * 1024 + 7; ++line) {
        text += "// line " + std::to_string(line) + "\n";
    }
    const TextFile file(write("large.frag", text).c_str());
    ASSERT_TRUE(file.is_open());
    EXPECT_EQ(std::string(file.c_str()), text);
}

TEST_F(TextFileTest, UnsizableFilesEndWithoutText)
{
    // A directory opens on Linux; sizes past 2 GiB do not fit the signed size.
    const std::string directory = folder + "/directory.frag";
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    const std::string huge = write("huge.frag", "");
    const std::string wraps = write("wraps.frag", "");
    // 2 GiB is 2^31, one past the largest 32-bit signed value; 4 GiB + 16 is 2^32 + 16, which
    // keeps only 16 in its low 32 bits.
    ASSERT_EQ(truncate(huge.c_str(), 2LL * 1024 * 1024 * 1024), 0);
    ASSERT_EQ(truncate(wraps.c_str(), 4LL * 1024 * 1024 * 1024 + 16), 0);
    for (const std::string& path : {directory, huge, wraps, std::string("/dev/null")}) {
        const TextFile file(path.c_str());
        EXPECT_FALSE(file.is_open()) << path;
        EXPECT_EQ(file.c_str(), nullptr) << path;
    }
}

TEST_F(TextFileTest, FailuresOfTheLibraryEndWithoutTextAndReleaseTheBuffer)
{
    const std::string path = write("text.frag", "void main() {}\n");
    // Each case arms one failure, listed in the order the read reaches those calls.
    const struct {
        const char* what;
        void (*arm)();
    } cases[] = {
        {"binary-mode open", [] { failing.fopen_mode = "rb"; }},
        {"seek to the end", [] { failing.fseek = true; }},
        {"text-mode open after the binary one", [] { failing.fopen_mode = "rt"; }},
        {"allocation", [] { failing.malloc = true; }},
        {"read", [] { failing.ferror = true; }},
    };
    for (const auto& failure : cases) {
        failure.arm();
        {
            const TextFile file(path.c_str());
            EXPECT_FALSE(file.is_open()) << failure.what;
            EXPECT_EQ(file.c_str(), nullptr) << failure.what;
        }
        EXPECT_EQ(failing.fopen_mode, nullptr) << failure.what << ": never reached";
        EXPECT_FALSE(failing.fseek || failing.malloc || failing.ferror)
            << failure.what << ": never reached";
        // The tracked block is cleared only when it is freed, so a value left here is the read's
        // buffer still held.
        EXPECT_EQ(failing.allocated, nullptr) << failure.what << ": buffer not released";
    }
    // With nothing armed, a last read shows the failures left no lasting state behind.
    const TextFile file(path.c_str());
    EXPECT_STREQ(file.c_str(), "void main() {}\n");
}

} // namespace
