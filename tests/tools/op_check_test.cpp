// The check as the command layer runs it: the built op_driver against fake
// kubectl and helm; what it lists, saves and packs is what is checked.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/kit/fake_bin.h"
#include "tests/kit/sandbox.h"

namespace testkit {
namespace {

// Each test gets its own FakeBin and Sandbox, and SetUp hands the fakes to the sandbox before any
// driver run, so every kubectl or helm call in a test is answered by the rules given to bin.
class OpCheck : public ::testing::Test {
 protected:
  FakeBin bin;
  Sandbox box{OP_DRIVER};
  void SetUp() override { box.useFakes(bin); }
  // Resolves the sandbox working folder to a canonical path, because the run folder and the ZIP
  // are looked for under it by absolute path.
  std::string wd() const { return std::filesystem::canonical(box.cwd).string(); }
};

// The CRD listing starts with an empty line and names two CRDs, and the test expects only the
// second as CrdName. The CR JSON has a metadata.uid, a status block and spec keys out of order,
// and the expected CR file below has no uid and no status, with the spec keys sorted (b:1, a:2
// becomes a: 2, b: 1).
const char* kRules = R"([
  {"prog": "kubectl", "args": ["get", "crd", "-n", "prod", "**"],
   "stdout": "\nother.example\nqzrs.ormivo-s.nuvemtra.com\n"},
  {"prog": "kubectl", "args": ["get", "qzrs.ormivo-s.nuvemtra.com", "-n", "prod", "**"], "stdout": "\nc\n"},
  {"prog": "kubectl", "args": ["get", "qzrs.ormivo-s.nuvemtra.com", "c", "-n", "prod", "-o", "json"],
   "stdout": "{\"metadata\":{\"name\":\"c\",\"uid\":\"u\"},\"spec\":{\"b\":1,\"a\":2},\"status\":{\"ok\":true}}"},
  {"prog": "kubectl", "args": ["get", "pod", "-n", "prod", "**"], "stdout": "\nc-0\n"},
  {"prog": "kubectl", "stdout": "data\n"}])";

TEST_F(OpCheck, CollectsMakesTheCrFileAndPacksTheRunFolder) {
  bin.rules(kRules);
  const std::vector<std::string> answers = {"Namespace=prod", "ServerType=ozm-release", "ShortServerName=s",
                                            "GenerationDateTime=T", "K8sSetup=Plain"};
  // The second element is the collection switch: it is "0" here and becomes "1" for the second
  // run, which skips collection.
  std::vector<std::string> args = {"check", "0", "0", "1"};
  args.insert(args.end(), answers.begin(), answers.end());
  auto r = box.run(OP_DRIVER, args);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos,
            r.out.find("CrdName=qzrs.ormivo-s.nuvemtra.com\nCrName=c\nUpgradeType=operatorToOperator\n"))
      << r.out;
  // The run folder is built from the answers as
  // ormivo/ServerType/Namespace/GenerationDateTime/kubernetes, here
  // ormivo/ozm-release/prod/T/kubernetes.
  const std::string runFolder = wd() + "/ormivo/ozm-release/prod/T/kubernetes";
  std::ifstream in(runFolder + "/ozm-release_cr.yaml");
  std::stringstream cr;
  cr << in.rdbuf();
  EXPECT_EQ("metadata:\n  name: c\nspec:\n  a: 2\n  b: 1\n", cr.str());

  // The cluster files carry no separator after the set-up and "kube".
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(runFolder)) files.push_back(e.path().filename().string());
  // The names are sorted so they can be compared with the ZIP entry order, and because
  // "Plainconfig_" is expected to sort first.
  std::sort(files.begin(), files.end());
  EXPECT_TRUE(files.front().starts_with("Plainconfig_")) << files.front();
  bool version = false, podLog = false;
  for (const auto& f : files) {
    version = version || f.starts_with("kubeversion_");
    podLog = podLog || (f.starts_with("pod_c-0_") && f.ends_with(".log"));
  }
  EXPECT_TRUE(version);
  EXPECT_TRUE(podLog);

  // The ZIP: private, file entries only, deflated, no times, no attributes.
  const std::string zip = wd() + "/prod-s-operator-check-T.zip";
  struct stat st {};
  ASSERT_EQ(0, ::stat(zip.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  std::ifstream zin(zip, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(zin)), std::istreambuf_iterator<char>());
  // A ZIP local file header has a 30-byte fixed part. Offset 8 holds the low byte of the
  // compression method (8 is deflate), and offsets 10 to 13 hold the modification time and date,
  // which must be zero.
  ASSERT_GT(bytes.size(), 30u);
  EXPECT_EQ(8, bytes[8]);                                // method
  EXPECT_EQ(std::string(4, '\0'), bytes.substr(10, 4));  // time and date
  // libarchive reads back every entry name, and the list must equal the sorted folder listing
  // exactly. So the archive holds one entry per file, in sorted name order, with no directory
  // entries.
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  ASSERT_EQ(ARCHIVE_OK, archive_read_open_filename(a, zip.c_str(), 10240));
  archive_entry* e = nullptr;
  std::vector<std::string> entries;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) entries.push_back(archive_entry_pathname(e));
  archive_read_free(a);
  EXPECT_EQ(files, entries);

  // A second run leaves the CR file alone and sets no keys; skipping collection
  // leaves only the cluster files beside it.
  std::filesystem::remove_all(wd() + "/ormivo");
  // The sandbox writes relative to its root, so the kept CR file is placed under the working
  // folder's path relative to that root.
  box.write(std::filesystem::relative(box.cwd, box.root) / "ormivo/ozm-release/prod/T/kubernetes/ozm-release_cr.yaml",
            "kept: 1\n");
  args[1] = "1";
  r = box.run(OP_DRIVER, args);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("CrdName=\nCrName=\nUpgradeType=\n")) << r.out;
  files.clear();
  for (const auto& f : std::filesystem::directory_iterator(runFolder)) files.push_back(f.path().filename().string());
  // After the collection-skipping run only three names remain in the run folder, and the kept CR
  // file is one of them.
  EXPECT_EQ(3u, files.size());
  std::ifstream kept(runFolder + "/ozm-release_cr.yaml");
  std::stringstream keptText;
  keptText << kept.rdbuf();
  EXPECT_EQ("kept: 1\n", keptText.str());
}

}  // namespace
}  // namespace testkit
