/*
 * Tests the folder and archive helpers by building ZIP and gzip-compressed tar archives in memory,
 * writing them into a fresh temporary folder per test, and checking the unpacked tree, file modes
 * and exact error texts. ZipBytes and the testkit tar writers make the archives. Error and Tree
 * turn outcomes into strings and sorted path lists that EXPECT_EQ can compare. The Archives
 * fixture hands each test its own folder through path(). Each hostile case checks the error and
 * also checks that nothing appeared outside the destination.
 */
#include "pkg/op/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/archive/zip_writer.h"
#include "tests/kit/run.h"
#include "tests/kit/tar_writer.h"

namespace op {
namespace {

namespace sfs = std::filesystem;
using testkit::TarEntry;

// One entry of a test ZIP; mode carries the Unix file-type bits with the permissions, so 040755
// marks a folder, 0100644 a regular file and 0120777 a symbolic link.
struct ZipItem {
  ZipItem(std::string n, std::string d, mode_t m = 0100644) : name(std::move(n)), data(std::move(d)), mode(m) {}
  std::string name;
  std::string data;
  mode_t mode = 0100644;
};

// Everything the writer emits is appended to one string; each item gets its header before its
// data, and Close is called only after the last entry so the returned bytes hold the finished
// archive.
std::string ZipBytes(const std::vector<ZipItem>& items) {
  std::string out;
  platform::archive::ZipWriter w([&](std::string_view b) { out.append(b); });
  for (const auto& i : items) {
    platform::archive::ZipHeader h;
    h.name = i.name;
    h.mode = i.mode;
    w.CreateHeader(h);
    w.Write(i.data);
  }
  w.Close();
  return out;
}

// Only std::exception-derived throws are caught; success is reported as the literal "no error" so
// both outcomes compare as strings.
std::string Error(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Every path below the folder, relative, in order.
std::vector<std::string> Tree(const sfs::path& root) {
  std::vector<std::string> out;
  // A missing root yields an empty list instead of an iterator exception, so tests can assert that
  // a destination was never created.
  if (!sfs::exists(root)) return out;
  for (const auto& e : sfs::recursive_directory_iterator(root)) out.push_back(sfs::relative(e.path(), root).string());
  // Sorting removes the dependence on directory iteration order, which the filesystem does not
  // fix.
  std::sort(out.begin(), out.end());
  return out;
}

class Archives : public ::testing::Test {
 protected:
  testkit::TempDir dir;
  // Strings rather than paths, because the functions under test take std::string.
  std::string path(const std::string& rel) const { return (dir.path() / rel).string(); }
};

// The tar holds a folder entry, a file with mode 0600, and an entry with type '\0', which is read
// as a regular file like '0'.
TEST_F(Archives, ChartArchivesAreUnpackedBesideThemselvesAndSearched) {
  dir.Write("chart.tgz", testkit::Gzip(testkit::TarBytes({{"ormivo/", '5', ""},
                                                          {"ormivo/Chart.yaml", '0', "name: runner\n", 0600},
                                                          {"ormivo/templates/a.yaml", '\0', "a"}})));
  // The archive is unpacked into chart.tgz.unpacked; Chart.yaml is not at its top, so the search
  // descends into the first subfolder, ormivo.
  EXPECT_EQ(path("chart.tgz.unpacked/ormivo"), searchForDirWithFile(path("chart.tgz"), "Chart.yaml"));
  EXPECT_EQ("name: runner\n", testkit::ReadFile(path("chart.tgz.unpacked/ormivo/Chart.yaml")));
  // The entry's own mode 0600 survives extraction.
  EXPECT_EQ(sfs::perms(0600), sfs::status(path("chart.tgz.unpacked/ormivo/Chart.yaml")).permissions());
  // A second extraction overwrites the first.
  EXPECT_EQ(path("chart.tgz.unpacked/ormivo"), searchForDirWithFile(path("chart.tgz"), "Chart.yaml"));

  // top/sub has no entry of its own; the tree below shows it is created for top/sub/x anyway.
  dir.Write("chart.zip",
            ZipBytes({{"top/", "", 040755}, {"top/Chart.yaml", "name: z\n"}, {"top/sub/x", "x", 0100600}}));
  EXPECT_EQ(path("chart.zip.unpacked/top"), searchForDirWithFile(path("chart.zip"), "Chart.yaml"));
  EXPECT_EQ(std::vector<std::string>({"top", "top/Chart.yaml", "top/sub", "top/sub/x"}),
            Tree(path("chart.zip.unpacked")));

  // A folder that holds the file is the answer at once, whatever its subfolders.
  EXPECT_EQ(path("chart.zip.unpacked/top"), searchForDirWithFile(path("chart.zip.unpacked/top"), "Chart.yaml"));
  // Only the first subfolder is followed.
  dir.Write("tree/a/deep/none.txt", "");
  dir.Write("tree/b/Chart.yaml", "");
  EXPECT_EQ("no such file Chart.yaml under directory " + path("tree/a/deep"),
            Error([&] { searchForDirWithFile(path("tree"), "Chart.yaml"); }));
  // A path that does not exist fails with the system's stat message.
  EXPECT_EQ("stat " + path("nothing") + ": no such file or directory",
            Error([&] { searchForDirWithFile(path("nothing"), "Chart.yaml"); }));
}

// ".ZIP" does not end exactly in ".zip", so the ZIP bytes go to the tar.gz reader, which cannot
// open them as gzip.
TEST_F(Archives, OnlyALowerCaseZipEndingSelectsZip) {
  dir.Write("chart.ZIP", ZipBytes({{"Chart.yaml", "x"}}));
  EXPECT_EQ("ExtractTarGz: NewReader failed", Error([&] { extract(path("chart.ZIP"), path("out")); }));
  dir.Write("empty.tgz", "");
  EXPECT_EQ("ExtractTarGz: NewReader failed", Error([&] { extract(path("empty.tgz"), path("out")); }));
  // Cutting the gzip stream after 40 bytes fails later, with an error containing "unexpected EOF"
  // instead of the NewReader failure; only that fragment is checked.
  dir.Write("trunc.tgz", testkit::Gzip(testkit::TarBytes({{"a", '0', std::string(5000, 'a')}})).substr(0, 40));
  const std::string truncated = Error([&] { extract(path("trunc.tgz"), path("out")); });
  EXPECT_NE(std::string::npos, truncated.find("unexpected EOF")) << truncated;
}

// Links, a pax global header and paths that climb out are all refused. Each expected text writes
// OUT for the destination's parent, box, since its absolute path is known only at run time.
TEST_F(Archives, TarEntriesOtherThanFilesAndFoldersAreRefused) {
  struct Case {
    std::vector<TarEntry> entries;
    std::string error;
  } cases[] = {
      {{{"link", '2', "", 0777, "", "/etc/passwd"}}, "ExtractTarGz: uknown type: 32 in link"},
      {{{"pax_global_header", 'g', testkit::PaxRecord("comment", "x")}},
       "ExtractTarGz: uknown type: 67 in pax_global_header"},
      {{{"hard", '1', "", 0644, "", "a"}}, "ExtractTarGz: uknown type: 31 in hard"},
      {{{"../x", '0', "up"}}, "OUT/x: illegal file path"},
      {{{"a/../../x", '5', ""}}, "OUT/x: illegal file path"},
  };
  // Each case unpacks into box/out. Afterwards box must hold only the empty "out", which shows
  // that the refusal came before any entry was written. box is then removed so the next case
  // starts clean.
  for (auto& c : cases) {
    dir.Write("t.tgz", testkit::Gzip(testkit::TarBytes(c.entries)));
    const std::string out = path("box/out");
    std::string want = c.error;
    if (const auto at = want.find("OUT"); at != std::string::npos) want.replace(at, 3, path("box"));
    EXPECT_EQ(want, Error([&] { gunzipTar(path("t.tgz"), out); }));
    EXPECT_EQ(std::vector<std::string>{"out"}, Tree(path("box")));
    sfs::remove_all(path("box"));
  }
  // The destination itself ("./") is a folder entry like any other.
  dir.Write("t.tgz", testkit::Gzip(testkit::TarBytes({{"./", '5', ""}, {"./f", '0', "f"}})));
  EXPECT_EQ("no error", Error([&] { gunzipTar(path("t.tgz"), path("dot")); }));
  EXPECT_EQ(std::vector<std::string>{"f"}, Tree(path("dot")));
  // 1024 bytes of 'x' decompress fine but do not parse as a tar header.
  dir.Write("t.tgz", testkit::Gzip(std::string(1024, 'x')));
  EXPECT_EQ("ExtractTarGz: Next() failed: archive/tar: invalid tar header",
            Error([&] { gunzipTar(path("t.tgz"), path("junk")); }));
}

TEST_F(Archives, HostileZipEntriesWriteNothingOutside) {
  struct Case {
    std::vector<ZipItem> items;
    std::string error;
  } cases[] = {
      {{{"../evil", "x"}}, "OUT/evil: illegal file path"},
      {{{"./", "", 040755}}, "OUT/out: illegal file path"},
      {{{"a/../../../evil", "x"}}, "OUT/../evil: illegal file path"},
  };
  // Unlike tar, a ZIP folder entry "./" naming the destination itself is refused.
  for (auto& c : cases) {
    dir.Write("h.zip", ZipBytes(c.items));
    std::string want = c.error;
    want.replace(want.find("OUT"), 3, path("box"));
    // For "a/../../../evil" the reported path is cleaned up to dir/evil, so the expected text is
    // rebuilt from dir.path() rather than from the OUT replacement.
    if (want.find("/../") != std::string::npos) want = (dir.path() / "evil").string() + ": illegal file path";
    EXPECT_EQ(want, Error([&] { unzip(path("h.zip"), path("box/out")); }));
    // Neither the temporary folder nor box may gain an "evil" file, whatever the error text.
    EXPECT_FALSE(sfs::exists(path("evil")));
    EXPECT_FALSE(sfs::exists(path("box/evil")));
  }
  // A link entry becomes a plain file holding its target.
  dir.Write("ln.zip", ZipBytes({{"ln", "/etc/passwd", 0120777}}));
  EXPECT_EQ("no error", Error([&] { unzip(path("ln.zip"), path("links")); }));
  EXPECT_FALSE(sfs::is_symlink(path("links/ln")));
  EXPECT_EQ("/etc/passwd", testkit::ReadFile(path("links/ln")));
  // A link already in the destination is never written through.
  sfs::create_directories(path("safe/out"));
  sfs::create_directories(path("victim"));
  // safe/out/sub is a link to victim that already exists in the destination; writing sub/f through
  // it must fail.
  sfs::create_directory_symlink(path("victim"), path("safe/out/sub"));
  dir.Write("l.zip", ZipBytes({{"sub/f", "x"}}));
  EXPECT_NE("no error", Error([&] { unzip(path("l.zip"), path("safe/out")); }));
  sfs::create_symlink(path("victim/file"), path("safe/out/file"));
  dir.Write("l.zip", ZipBytes({{"file", "x"}}));
  // The exact message is the system's ELOOP text for opening the link at safe/out/file.
  EXPECT_EQ("open " + path("safe/out/file") + ": too many levels of symbolic links",
            Error([&] { unzip(path("l.zip"), path("safe/out")); }));
  dir.Write("l.tgz", testkit::Gzip(testkit::TarBytes({{"sub/f", '0', "x"}})));
  EXPECT_NE("no error", Error([&] { gunzipTar(path("l.tgz"), path("safe/out")); }));
  // None of the three attempts, two ZIP and one tar, put anything into victim.
  EXPECT_TRUE(Tree(path("victim")).empty());
  // Caps end the extraction with a clear error.
  dir.Write("big.tgz", testkit::Gzip(testkit::TarBytes({{"a", '0', std::string(3000, 'a')}})));
  // Limits {10, 1000}: the 3000 content bytes pass the 1000-byte cap, and the error names the
  // archive, not the entry.
  EXPECT_EQ(path("big.tgz") + ": more than 1000 bytes of content", Error([&] {
              gunzipTar(path("big.tgz"), path("capped"), {10, 1000});
            }));
  // Three empty entries pass the entry cap of 2 while the byte cap is never reached.
  dir.Write("many.tgz", testkit::Gzip(testkit::TarBytes({{"a", '0', ""}, {"b", '0', ""}, {"c", '0', ""}})));
  EXPECT_EQ(path("many.tgz") + ": more than 2 entries", Error([&] {
              gunzipTar(path("many.tgz"), path("capped"), {2, 1000});
            }));
}

TEST_F(Archives, CopyDirGuardsAndModes) {
  dir.Write("src/a.txt", "a");
  dir.Write("src/sub/b.txt", "b");
  copyDir(path("src"), path("dst"));
  EXPECT_EQ(std::vector<std::string>({"a.txt", "sub", "sub/b.txt"}), Tree(path("dst")));
  // The copy gets 0600 files and 0700 folders whatever the source modes are.
  EXPECT_EQ(sfs::perms(0600), sfs::status(path("dst/sub/b.txt")).permissions());
  EXPECT_EQ(sfs::perms(0700), sfs::status(path("dst/sub")).permissions());
  // An existing destination is not merged into; creating it fails with the system's mkdir message.
  EXPECT_EQ("mkdir " + path("dst") + ": file exists", Error([&] { copyDir(path("src"), path("dst")); }));
  // The refused destinations include src2, a sibling whose path begins with the source's; the last
  // check confirms it was never created.
  EXPECT_EQ("Cannot copy a folder into the folder itself!", Error([&] { copyDir(path("src"), path("src2")); }));
  EXPECT_EQ("Cannot copy a folder into the folder itself!", Error([&] { copyDir(path("src"), path("src/in")); }));
  // The message names only the source's last component, a.txt.
  EXPECT_EQ("Source a.txt is not a directory!", Error([&] { copyDir(path("src/a.txt"), path("other")); }));
  EXPECT_EQ("open " + path("none") + ": no such file or directory", Error([&] { copyDir(path("none"), path("x")); }));
  EXPECT_FALSE(sfs::exists(path("src2")));
}

}  // namespace
}  // namespace op
