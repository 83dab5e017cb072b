/*
 * Tests the archive module's zip side against archives built in a temporary folder by
 * testkit::ZipBytes. Reader is checked for entry order, kinds, permissions and streamed data.
 * WalkPaths is checked for normalized, sorted paths with implied folders, and SafeJoin for
 * refusing names that leave the root. Extract is checked for default and kept modes, refusal of
 * hostile names and of planted symlinks, entry and byte limits, and input that is not a zip.
 */
#include "platform/archive/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>

#include "tests/fakes/zip_builder.h"
#include "tests/kit/run.h"

namespace platform::archive {
namespace {

using testkit::ZipEntry;
using Kind = ZipEntry::Kind;

std::filesystem::path WriteZip(const testkit::TempDir& dir, const std::vector<ZipEntry>& entries) {
  return dir.Write("in.zip", testkit::ZipBytes(entries));
}

// Keeps only the permission bits (07777), so file-type bits never reach the comparison. lstat
// reports a link itself, not its target; if the call fails, st stays zeroed and the result is 0.
mode_t ModeOf(const std::filesystem::path& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(Archive, ReadsEntriesInArchiveOrderWithData) {
  // The locale is set before reading an entry whose name holds non-ASCII bytes, which must come
  // back byte for byte in names.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  testkit::TempDir dir;
  auto zip = WriteZip(dir, {{"b.txt", "bee", Kind::File, 0640},
                            {"dir/", "", Kind::Folder, 0755},
                            {"d\xc3\xa9j\xc3\xa0/x", "x", Kind::File, 0600},
                            {"ln", "b.txt", Kind::Link, 0777}});
  Reader r(zip);
  std::vector<std::string> names;
  // Next yields entries until it returns nothing. Read is called only for b.txt, so the data of
  // the other entries is left unread between calls to Next.
  while (auto e = r.Next()) {
    names.push_back(e->name);
    if (e->name == "b.txt") {
      std::string data;
      r.Read([&](std::string_view p) { data.append(p); });
      EXPECT_EQ("bee", data);
      EXPECT_EQ(0640u, e->perm);
    }
    if (e->name == "dir/") {
      EXPECT_TRUE(e->folder);
    }
    if (e->name == "ln") {
      EXPECT_TRUE(e->link);
    }
  }
  // The expected order is the order of the entries in the archive, not name order.
  EXPECT_EQ((std::vector<std::string>{"b.txt", "dir/", "d\xc3\xa9j\xc3\xa0/x", "ln"}), names);
}

TEST(Archive, WalkPathsImpliesFoldersInNameOrder) {
  testkit::TempDir dir;
  auto zip = WriteZip(dir, {{"z/b.yaml", "1"},
                            {"index.yaml", "2"},
                            {"a/", "", Kind::Folder},
                            {"z/a/c.yaml", "3"},
                            {"../up.yaml", "4"},
                            {"/abs/x", "5"}});
  // A leading "../" or "/" is stripped. Folders implied by z/b.yaml and z/a/c.yaml appear once
  // each, "a/" loses its slash, and the whole list is sorted by name.
  EXPECT_EQ(
      (std::vector<std::string>{"a", "abs", "abs/x", "index.yaml", "up.yaml", "z", "z/a", "z/a/c.yaml", "z/b.yaml"}),
      WalkPaths(zip));
}

TEST(Archive, SafeJoinRefusesAbsoluteAndEscapingNames) {
  std::filesystem::path root = "/t";
  // "." and ".." are resolved inside the name before joining: a/./x/../b becomes a/b under /t.
  EXPECT_EQ(std::filesystem::path("/t/a/b"), SafeJoin(root, "a/./x/../b"));
  // The empty name is refused along with absolute and escaping ones, and each error reads as the
  // name followed by ": illegal file path".
  for (const char* bad : {"/etc/passwd", "../x", "a/../../x", ""}) {
    SCOPED_TRACE(bad);
    try {
      SafeJoin(root, bad);
      ADD_FAILURE() << "no error";
    } catch (const ArchiveError& e) {
      EXPECT_EQ(std::string(bad) + ": illegal file path", e.what());
    }
  }
}

TEST(Archive, ExtractWritesFilesAndFoldersWithDefaultModes) {
  testkit::TempDir dir;
  auto zip = WriteZip(dir, {{"f/", "", Kind::Folder, 0700},
                            {"f/g/h.txt", "deep", Kind::File, 0777},
                            {"top", "t"},
                            {"ln", "/etc/passwd", Kind::Link}});
  auto out = dir.path() / "out";
  std::filesystem::create_directory(out);
  std::vector<std::string> seen;
  // With umask 022, the 0777 file and the 0700 folder from the archive come out as 0644 and 0755.
  // Without keepModes, the recorded modes are not applied.
  mode_t old = umask(022);
  Extract(zip, out, {.onEntry = [&](const Entry& e) { seen.push_back(e.name); }});
  umask(old);
  EXPECT_EQ((std::vector<std::string>{"f/", "f/g/h.txt", "top", "ln"}), seen);
  EXPECT_EQ("deep", testkit::ReadFile(out / "f/g/h.txt"));
  EXPECT_EQ(0644u, ModeOf(out / "f/g/h.txt"));
  EXPECT_EQ(0755u, ModeOf(out / "f"));
  // The link entry is written as a regular file whose contents are the target text, not as a
  // symlink.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(out / "ln")));
  EXPECT_EQ("/etc/passwd", testkit::ReadFile(out / "ln"));
}

TEST(Archive, ExtractKeepsMaskedModesWhenAsked) {
  testkit::TempDir dir;
  auto zip = WriteZip(dir, {{"run.sh", "x", Kind::File, 04755}, {"d/", "", Kind::Folder, 0750}});
  auto out = dir.path() / "out";
  std::filesystem::create_directory(out);
  // With keepModes, 04755 comes out as 0755, so the setuid bit is dropped, and the folder's 0750
  // is kept.
  Extract(zip, out, {.keepModes = true});
  EXPECT_EQ(0755u, ModeOf(out / "run.sh"));
  EXPECT_EQ(0750u, ModeOf(out / "d"));
}

TEST(Archive, HostileEntriesRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::string name;
  } cases[] = {{"../escape.txt"}, {"/abs.txt"}, {"ok/../../escape.txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    // A valid entry comes first, so the hostile one is met only after extraction has begun.
    auto zip = WriteZip(dir, {{"first.txt", "1"}, {c.name, "evil"}});
    auto out = dir.path() / "a" / "out";
    std::filesystem::create_directories(out);
    try {
      Extract(zip, out);
      ADD_FAILURE() << "no error";
    } catch (const ArchiveError& e) {
      EXPECT_EQ(c.name + ": illegal file path", e.what());
    }
    // first.txt is already on disk when the error arrives. The checks that matter are that nothing
    // landed beside out or at the temp root.
    EXPECT_TRUE(std::filesystem::exists(out / "first.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a" / "escape.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "escape.txt"));
  }
}

TEST(Archive, PlantedLinksAreNeverFollowed) {
  testkit::TempDir dir;
  auto outside = dir.path() / "outside";
  std::filesystem::create_directory(outside);
  auto out = dir.path() / "out";
  std::filesystem::create_directory(out);
  // out/sub points to a folder outside out, and out/file.txt points to a not-yet-existing file
  // there. Extracting through either must throw and leave outside empty.
  std::filesystem::create_directory_symlink(outside, out / "sub");
  std::filesystem::create_symlink(outside / "file.txt", out / "file.txt");

  auto viaFolder = WriteZip(dir, {{"sub/x.txt", "evil"}});
  EXPECT_THROW(Extract(viaFolder, out), ArchiveError);
  auto viaFile = WriteZip(dir, {{"file.txt", "evil"}});
  EXPECT_THROW(Extract(viaFile, out), ArchiveError);
  EXPECT_TRUE(std::filesystem::is_empty(outside));
}

TEST(Archive, CapsOnEntriesAndBytes) {
  testkit::TempDir dir;
  // The three entries carry 5 + 5 + 1 = 11 bytes. maxEntries 2 and maxBytes 8 are exceeded, while
  // 3 and 11 pass, so a limit equal to the total is allowed.
  auto zip = WriteZip(dir, {{"a", "12345"}, {"b", "67890"}, {"c", "x"}});
  auto out = dir.path() / "out";
  std::filesystem::create_directory(out);
  EXPECT_THROW(Extract(zip, out, {.limits = {.maxEntries = 2}}), ArchiveError);
  EXPECT_THROW(Extract(zip, out, {.limits = {.maxBytes = 8}}), ArchiveError);
  EXPECT_NO_THROW(Extract(zip, out, {.limits = {.maxEntries = 3, .maxBytes = 11}}));
}

TEST(Archive, NotAnArchive) {
  testkit::TempDir dir;
  auto file = dir.Write("x.zip", "plain text");
  // Plain text must throw ArchiveError, either from the constructor or from the first Next.
  EXPECT_THROW(Reader r(file); r.Next(), ArchiveError);
}

}  // namespace
}  // namespace platform::archive
