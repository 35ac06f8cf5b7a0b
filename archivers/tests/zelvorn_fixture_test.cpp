// Zelvorn, with the archiver libraries beside it, on every real fixture: the tree it
// extracts with -c is the one bsdtar extracts (in a folder of its own unless the archive
// brings one or holds a single file), and what fails is reported and stays inside its folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/test_support.h"

extern char **environ;

namespace archivers_test {
namespace {

struct ManifestRow {
  std::string file;
  std::string format;
  int bsdtar_extract_rc;
};

void PrintTo(const ManifestRow &row, std::ostream *out) { *out << row.file; }

std::vector<ManifestRow> ReadManifest() {
  std::ifstream manifest(FixturePath("MANIFEST.tsv"));
  std::vector<ManifestRow> rows;
  std::string line;
  std::getline(manifest, line);  // the header
  while (std::getline(manifest, line)) {
    std::vector<std::string> columns;
    std::istringstream fields(line);
    for (std::string column; std::getline(fields, column, '\t');) columns.push_back(column);
    if (columns.size() >= 6) rows.push_back({columns[0], columns[1], std::stoi(columns[5])});
  }
  // Without a manifest, one case that asks for it: it fails, or is skipped when the whole
  // folder of archives is absent.
  if (rows.empty()) rows.push_back({"MANIFEST.tsv", "", 0});
  return rows;
}

// Runs `program` with one argument and empty standard input; its standard output, and its
// exit status in `status`.
std::string RunWithArgument(const std::string &program, const std::string &argument, int *status) {
  int out[2];
  if (pipe(out) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char *argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>(argument.c_str()),
                  nullptr};
  pid_t child;
  int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, got);
  close(out[0]);
  *status = -1;
  int wait_status = 0;
  if (spawned == 0 && waitpid(child, &wait_status, 0) == child && WIFEXITED(wait_status)) {
    *status = WEXITSTATUS(wait_status);
  }
  return output;
}

// Where our result differs from bsdtar's on purpose: bsdtar makes links that lead out
// of the destination, and writes a member whose data lies in missing volumes as zeros.
bool ReportedInsteadOfBsdtar(const std::string &file) {
  return file == "zip_symlink_dotdot.zip" || file == "rar5_multivol_solid.part01.rar";
}

// Formats that are found at a fixed place at the start of the file, and on Linux the tar
// family and the self-extractors (a program first, then the archive).
bool Detected(const ManifestRow &row) {
  if (row.file == "zip_leading_junk.zip") return false;
  return row.format == "lzh" || row.format == "zip" || row.format == "cab" || row.format == "rar" ||
         row.format == "tar.gz" || row.format == "tar" || row.file == "gzip_not_tar.gz" ||
         row.file == "tbz_folders.tbz" || row.file == "rar4_sfx.exe";
}

// Where we extract what bsdtar cannot: a gzip stream that holds no tar becomes one file,
// and the first volume of a RAR set reads the volumes beside it.
bool ExtractedWhereBsdtarFails(const std::string &file) {
  return file == "gzip_not_tar.gz" || file == "rar4_multivol.part1.rar";
}

// The per-archive folder's name: without the last extension, or without .tar.gz whole.
std::string Stem(const std::string &file) {
  const std::string compound = ".tar.gz";
  if (file.size() > compound.size() &&
      file.compare(file.size() - compound.size(), compound.size(), compound) == 0) {
    return file.substr(0, file.size() - compound.size());
  }
  return file.substr(0, file.rfind('.'));
}

std::vector<std::string> BsdtarOptions(const std::string &format) {
  if (format == "lzh" || format == "zip" || format == "cab") {
    return {"--options", "hdrcharset=CP932"};
  }
  return {};
}

class ZelvornFixture : public testing::TestWithParam<ManifestRow> {};

TEST_P(ZelvornFixture, ExtractsLikeBsdtarOrReportsAFailure) {
  const ManifestRow &row = GetParam();
  const std::string zelvorn = std::string(ARCHIVERS_LIBRARY_DIR) + "/Zelvorn";
  if (!Exists(zelvorn)) GTEST_SKIP() << "Zelvorn is built with the whole project";
  TempDir sandbox;
  const std::string request = FixturePath(row.file) + " \"" + sandbox.path() + "/\" -c";
  int status = -1;
  const std::string output = RunWithArgument(zelvorn, request, &status);
  ASSERT_TRUE(status == 0 || status == 1) << status;
  const bool failed = status == 1;
  const std::string stem = Stem(row.file);
  const std::string folder = sandbox / stem;

  if (!Detected(row)) {
    EXPECT_TRUE(failed) << output;
    EXPECT_FALSE(Exists(folder));
    return;
  }
  if (ExtractedWhereBsdtarFails(row.file)) {
    EXPECT_FALSE(failed) << output;
    // One file: beside the folder -c would make, or in it when it has the folder's name.
    Tree all = Snapshot(sandbox.path());
    size_t files = 0;
    for (const auto &entry : all) files += entry.second.type == 'f';
    EXPECT_EQ(files, 1u) << Describe(all);
    return;
  }
  if (row.bsdtar_extract_rc != 0 || ReportedInsteadOfBsdtar(row.file)) {
    EXPECT_TRUE(failed) << output;
    // A failed request keeps everything in the folder -c made.
    for (const std::string &name : List(sandbox.path())) {
      EXPECT_EQ(name, stem) << "written outside the per-archive folder";
    }
    return;
  }
  ASSERT_FALSE(failed) << output;
  TempDir reference;
  ASSERT_EQ(RunBsdtar(FixturePath(row.file), reference.path(), BsdtarOptions(row.format)), 0);
  // -c's folder holds bsdtar's tree, unless that is a single file or already all in one folder
  // of the archive's stem: then it is bsdtar's tree as it is.
  const Tree theirs = Snapshot(reference.path());
  const std::vector<std::string> top = List(reference.path());
  const bool own_folder = top.size() == 1 && top[0] == stem && theirs.at(stem).type == 'd';
  const bool single_file =
      theirs.size() == 1 && theirs.begin()->second.type == 'f' && theirs.begin()->first != stem;
  Tree expected;
  if (own_folder || single_file) {
    expected = theirs;
  } else {
    expected[stem] = {'d', "", 0};
    for (const auto &[name, node] : theirs) expected[stem + "/" + name] = node;
  }
  EXPECT_EQ(Snapshot(sandbox.path()), expected)
      << "ours:\n"
      << Describe(Snapshot(sandbox.path())) << "expected:\n"
      << Describe(expected);
}

std::string RowName(const testing::TestParamInfo<ManifestRow> &info) {
  std::string name;
  for (char c : info.param.file) name += isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Manifest, ZelvornFixture, testing::ValuesIn(ReadManifest()), RowName);

}  // namespace
}  // namespace archivers_test
