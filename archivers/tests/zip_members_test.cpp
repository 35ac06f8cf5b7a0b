// ZIP members written byte by byte (zip_bytes.h): those unzip and 7-Zip read (extra fields
// padded past their last field, bytes after the compressed stream, zstd) come out whole, the
// damage next to them is still refused, and a method no decoder here unpacks is 0x8003 naming
// it. The trees are read back from the disk. The Win32 DLL runs the same table.
#include <gtest/gtest.h>

#include <string>

#include "core/archiver.h"
#include "tests/test_support.h"
#include "tests/zip_bytes.h"

namespace archivers_test {
namespace {

TEST(ZipMembers, ReadAsUnzipAndSevenZipReadThemDamageStillRefused) {
  for (const zip_bytes::MemberCase& c : zip_bytes::MemberCases()) {
    SCOPED_TRACE(c.what);
    TempDir sandbox;
    WriteTextFile(sandbox / "x.zip", zip_bytes::CaseArchive(c));
    char message[512] = "";
    const int result = archiver_extract(archiver_format_named("zip"), (sandbox / "x.zip").c_str(),
                                        (sandbox / "out").c_str(), message, sizeof message);
    EXPECT_EQ(result, c.result) << message;
    EXPECT_NE(std::string(message).find(c.message), std::string::npos) << message;
    Tree expected = {{"before.txt", {'f', "before\n", 0}}, {"after.txt", {'f', "after\n", 0}}};
    if (c.result == ARCHIVER_OK) expected["m.txt"] = {'f', c.member.data, 0};
    EXPECT_EQ(Snapshot(sandbox / "out"), expected) << Describe(Snapshot(sandbox / "out"));
  }
}

}  // namespace
}  // namespace archivers_test
