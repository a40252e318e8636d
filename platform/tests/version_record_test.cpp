// Tests of version records: the build's notes read from files, loaded modules and the program; bad files refused.
#include "platform/version_record.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>

#include "testing/child_process.hpp"

namespace {

using orvek::VersionRecord;
using orvek::VersionRecordError;

// Checks that a version record reads the same by each route: from the running program, from an
// address or dlopen handle in a loaded module, and from a file. The platform library serves as the
// sample: its path is found through the address of read_version_record, and its bytes are cut or
// altered in memory to make bad input. The expected strings are those built into the test program
// and the library, so changing them there means changing them here. The last test builds its
// record by hand and needs no file.
std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The function's address lies in the module that contains it, so this finds the library actually
// loaded, wherever the build put it.
std::string platform_library_path() {
    return orvek::module_file_path_at(reinterpret_cast<const void*>(&orvek::read_version_record));
}

// The process id keeps test runs going on at the same time from sharing a file.
std::string temp_path(const char* what) { return "/tmp/orvek-vr-" + std::to_string(::getpid()) + "-" + what; }

TEST(VersionRecordTest, ProgramCarriesItsRecordWithoutTheDebugFlagOfADebugBuild) {
    auto r = orvek::program_version_record();
    ASSERT_TRUE(r.has_value()) << static_cast<int>(r.error());
    EXPECT_EQ(r->fileType, 1u);
    EXPECT_EQ(r->fileVersion, (std::array<uint16_t, 4>{1, 0, 0, 0}));
    EXPECT_FALSE(r->is_debug());  // only the explicit build option sets it
    ASSERT_EQ(r->translations.size(), 1u);
    // The key is the pair written as four lower-case hex digits each: 0x0409 and 0x04e4 give
    // "040904e4", the table name used in the queries below.
    EXPECT_EQ(VersionRecord::table_key(r->translations[0]), "040904e4");
    // The "-" stands in for a missing string, so absence fails the comparison instead of reading
    // an empty result.
    EXPECT_EQ(r->query_string("\\StringFileInfo\\040904e4\\ProductName").value_or("-"), "Orvek tests");
    EXPECT_EQ(r->query_string("\\StringFileInfo\\040904e4\\CompanyName").value_or("-"), "Orvek");
    EXPECT_EQ(r->query_string("\\StringFileInfo\\040904e4\\OriginalFilename").value_or("-"),
              "platform_version_record_test");
    // A table that is not in the record gives nothing; the lookup does not fall back to the one
    // table there is.
    EXPECT_FALSE(r->query_string("\\StringFileInfo\\040904b0\\ProductName").has_value());
    EXPECT_FALSE(r->query_string("\\StringFileInfo\\040904e4\\Nothing").has_value());
}

TEST(VersionRecordTest, LoadedLibraryRecordEqualsTheOneReadFromItsFile) {
    const std::string path = platform_library_path();
    // Makes sure the address led to the shared library and not to the test program, whose record
    // differs.
    ASSERT_NE(path.find("liborvek_platform.so"), std::string::npos) << path;
    auto inMemory = orvek::version_record_at(reinterpret_cast<const void*>(&orvek::read_version_record));
    auto fromFile = orvek::read_version_record(path);
    ASSERT_TRUE(inMemory.has_value());
    ASSERT_TRUE(fromFile.has_value()) << static_cast<int>(fromFile.error());
    EXPECT_EQ(fromFile->fileType, 2u);
    EXPECT_EQ(fromFile->string_value("040904e4", "ProductName").value_or("-"), "Orvek platform");
    EXPECT_EQ(fromFile->string_value("040904e4", "OriginalFilename").value_or("-"), "liborvek_platform.so");
    // Comparing the encoded bytes covers what the descriptor holds at once, without a check for
    // each field.
    EXPECT_EQ(orvek::encode_version_descriptor(*inMemory), orvek::encode_version_descriptor(*fromFile));
}

TEST(VersionRecordTest, DlopenHandleGivesTheModuleRecordAndPath) {
    // RTLD_NOLOAD gives a handle only if the library is already loaded, so the test looks at the
    // existing module. It still adds a reference, which dlclose gives back.
    void* h = ::dlopen(platform_library_path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    auto r = orvek::module_version_record(h);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->string_value("040904e4", "ProductName").value_or("-"), "Orvek platform");
    EXPECT_EQ(orvek::module_file_path(h), platform_library_path());
    ::dlclose(h);
    // A null handle means the program itself, and file_bytes is a function compiled into it, so
    // both calls must name the same file.
    EXPECT_EQ(orvek::module_file_path(nullptr), orvek::module_file_path_at(reinterpret_cast<const void*>(&file_bytes)));
}

// The child half of the next test: reads the record of the file named in the
// environment and prints it.
TEST(VersionRecordTest, ChildPrintsTheRecordOfAFile) {
    // In an ordinary run the variable is unset and the test skips; the next test sets it when it
    // starts this one as a child.
    const char* path = std::getenv("ORVEK_TEST_VERSION_FILE");
    if (path == nullptr) GTEST_SKIP() << "runs as the child of another test";
    auto r = orvek::read_version_record(path);
    ASSERT_TRUE(r.has_value());
    std::printf("RECORD|%s|%s|%s\n", VersionRecord::format(r->fileVersion).c_str(),
                std::string(r->string_value("040904e4", "ProductName").value_or("")).c_str(),
                std::string(r->string_value("040904e4", "FileDescription").value_or("")).c_str());
}

TEST(VersionRecordTest, AnotherProcessReadsTheRecordOfABuiltBinaryFromItsFile) {
    const std::string path = platform_library_path();
    auto child =
        orvek::testing::run_child("VersionRecordTest.ChildPrintsTheRecordOfAFile", {"ORVEK_TEST_VERSION_FILE=" + path});
    ASSERT_FALSE(child.timedOut);
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // The whole line is matched, up to its line end, so extra or missing fields fail too. The
    // surrounding test output is ignored.
    EXPECT_NE(child.output.find("RECORD|1.0.0.0|Orvek platform|Platform layer\n"), std::string::npos) << child.output;
}

TEST(VersionRecordTest, FilesThatAreNotElfOrAreCutShortAreRefused) {
    EXPECT_EQ(orvek::read_version_record("/nonexistent/orvek/file").error(), VersionRecordError::CannotOpen);
    // A directory exists but has no ELF content, so the answer is NotElf and not CannotOpen.
    EXPECT_EQ(orvek::read_version_record("/tmp").error(), VersionRecordError::NotElf);
    const std::string text = temp_path("text");
    { std::ofstream(text) << "#!/bin/sh\necho not a program\n"; }
    EXPECT_EQ(orvek::read_version_record(text).error(), VersionRecordError::NotElf);
    { std::ofstream(text, std::ios::trunc); }
    // The file is now empty, so not even the first magic byte can be read.
    EXPECT_EQ(orvek::read_version_record(text).error(), VersionRecordError::NotElf);
    ::unlink(text.c_str());

    // Every prefix of a real library up to its section table fails cleanly.
    const auto bytes = file_bytes(platform_library_path());
    ASSERT_GT(bytes.size(), 4096u);
    // The short lengths sit at the edges of a 64-bit ELF file: 3 is less than the 4-byte magic, 4
    // is the magic alone, 63 is one byte short of the file header and 64 is the header with
    // nothing behind it.
    for (size_t n : {size_t{3}, size_t{4}, size_t{20}, size_t{63}, size_t{64}, size_t{100}, size_t{1000},
                     bytes.size() / 2, bytes.size() - 1}) {
        auto r = orvek::read_version_record_image(bytes.data(), n);
        if (r) continue;  // a prefix may still hold the whole note through its program headers
        EXPECT_TRUE(r.error() == VersionRecordError::Truncated || r.error() == VersionRecordError::NotElf ||
                    r.error() == VersionRecordError::NoRecord)
            << n;
    }
    // The uncut bytes must parse, which shows that the refusals above come from the cutting.
    EXPECT_TRUE(orvek::read_version_record_image(bytes.data(), bytes.size()).has_value());
}

TEST(VersionRecordTest, ElfWithoutRecordAndDamagedRecordsAreTold) {
    auto bytes = file_bytes(platform_library_path());
    const char owner[] = "Orvek";
    // sizeof owner is 6, so the search includes the terminating zero and passes over longer
    // strings such as "Orvek platform".
    auto at = std::search(bytes.begin(), bytes.end(), owner, owner + sizeof owner);
    ASSERT_NE(at, bytes.end());
    // Damage the descriptor's magic (just after the owner): a malformed record.
    auto damaged = bytes;
    // ELF notes pad the owner name to a multiple of 4, so its 6 bytes take 8 and the descriptor
    // starts at offset 8. The offset is counted from bytes because the iterator does not belong to
    // the copy.
    damaged[static_cast<size_t>(at - bytes.begin()) + 8] ^= 0xFF;
    EXPECT_EQ(orvek::read_version_record_image(damaged.data(), damaged.size()).error(), VersionRecordError::Malformed);
    // Rename the owner: an ELF file without a record.
    auto none = bytes;
    // Changing one letter keeps the note's lengths and layout intact, so the note still reads well
    // but belongs to another owner. That is why the answer is NoRecord and not Malformed.
    none[static_cast<size_t>(at - bytes.begin())] = 'X';
    EXPECT_EQ(orvek::read_version_record_image(none.data(), none.size()).error(), VersionRecordError::NoRecord);
}

TEST(VersionRecordTest, DescriptorsRoundTripAndShortOnesAreMalformed) {
    VersionRecord r;
    r.fileVersion = {4, 0, 1, 2};
    r.productVersion = {4, 0, 0, 0};
    r.flagsMask = 0x3F;
    r.flags = orvek::kVersionFlagDebug;
    r.fileType = 2;
    r.translations = {{0x0409, 0xFDE9}, {0x0407, 0x04E4}};
    r.strings = {{"0409fde9", "CompanyName", "Acme Test"}, {"04070 4e4", "ProductName", ""}};
    const auto d = orvek::encode_version_descriptor(r);
    auto back = orvek::parse_version_descriptor(d.data(), d.size());
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->is_debug());
    EXPECT_EQ(VersionRecord::table_key(back->translations[0]), "0409fde9");
    EXPECT_EQ(back->query_string("\\StringFileInfo\\0409fde9\\CompanyName").value_or("-"), "Acme Test");
    // Encoding the parsed record again must give identical bytes, which also covers fields not
    // checked above, such as the versions and the flags mask.
    EXPECT_EQ(orvek::encode_version_descriptor(*back), d);
    // Tries each shorter length, from 0 to one byte less than the whole, so a cut at any point
    // must be refused and never yield a partial record.
    for (size_t n = 0; n < d.size(); ++n) {
        EXPECT_FALSE(orvek::parse_version_descriptor(d.data(), n).has_value()) << n;
    }
}

}  // namespace
