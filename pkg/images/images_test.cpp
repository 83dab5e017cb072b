/*
 * Tests for the image listing and packaging code. The pure helpers (image key collection,
 * overlays, version rendering, parameter filling and package index reading) are checked on literal
 * inputs. The ImagesRun fixture runs listing and packing in-process against a fake docker and
 * inspects the recorded calls. TMPDIR points at a temporary folder for each test, so the working
 * files left behind can be counted, and it is restored afterwards.
 */
#include "pkg/images/images.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "blueprint-library/pkg/util/status.h"
#include "pkg/op/op_util.h"
#include "tests/kit/fake_bin.h"
#include "tests/kit/run.h"
#include "tests/kit/sandbox.h"
#include "tests/kit/tar_writer.h"

namespace images {
namespace {

// Decodes a YAML text into the value passed to the helpers as the versions map.
yaml::Value Versions(const std::string& text) {
  yaml::Value v;
  yaml::Decoder dec{std::string_view(text)};
  dec.DecodeWithPosition(v);
  return v;
}

// Holds the keys of both server types. ImageTagDeploy is unquoted, so it decodes as a float and
// renders as "24". OperatorImageTagDeploy is quoted so it stays a string, because
// resolveMissingParams throws on a numeric tag.
constexpr const char* kVersions =
    "RepositoryNameDeploy: reg/dep\nImageTagDeploy: 24.0\nOperatorImageTagDeploy: '24.1.0'\n"
    "RepositoryNameRelease: reg/rel\nImageTagRelease: 25.1.0\nOperatorImageTagRelease: 25.1.1\n"
    "PostgresqlOperatorImageTag: '1.24'\nPostgresqlClusterImageTag: '16.4'\n"
    "RabbitmqOperatorImageTag: 2.9.0\nRabbitmqClusterImageTag: 3.13.7\n";

TEST(FindImageKeys, CollectsSortedUniqueImagesOfEveryDocument) {
  // The line before the first "---" is dropped, so "not-this" never appears. The repeated z/one:1
  // collapses to one entry. An "image" key that holds a map is not collected itself, but the
  // "image" string nested inside it is, and so is one inside a list of lists.
  const std::string out =
      "WARNING: image: not-this\n---\n# Source: a\nkind: Deployment\nspec:\n  containers:\n"
      "  - image: z/one:1\n  - image: a/two:2\n  - image: z/one:1\n---\nimage:\n  repository: r\n"
      "  image: m/nested:3\n---\nlist:\n- - image: b/deep:4\n";
  EXPECT_EQ(findImageKeys(out), (std::vector<std::string>{"a/two:2", "b/deep:4", "m/nested:3", "z/one:1"}));
  // A text with no delimiter is kept whole, so its single image is still found.
  EXPECT_EQ(findImageKeys("image: only:1\n"), (std::vector<std::string>{"only:1"}));
  EXPECT_THROW(findImageKeys("---\nkey: [unclosed\n"), std::exception);
  // Only the text up to and including the first delimiter is removed; later delimiters stay.
  EXPECT_EQ(removeBeforeFirstDelimiter("a---b---c", "---"), "b---c");
  EXPECT_EQ(removeBeforeFirstDelimiter("abc", "---"), "abc");
}

TEST(Overlays, AreTheLiteralTexts) {
  EXPECT_EQ(crOverlay("release"),
            "---\nhooks:\n  genSelfSigned:\n    forceExecute: true\n  installReleaseRunner:\n    forceExecute: true\n");
  EXPECT_EQ(crOverlay("deploy"), "---\nhooks:\n  genSelfSigned:\n    forceExecute: true\n");
  EXPECT_EQ(allComponentsOverlay("release"),
            "---\nhooks:\n  genSelfSigned:\n    enabled: true\n    forceExecute: true\n  installReleaseRunner:\n"
            "    enabled: true\n    forceExecute: true\nvolumePermissions:\n  enabled: true\nhaproxy-ingress:\n"
            "  install: true\nnginx-ingress-controller:\n  install: true\npostgresql:\n  install: true\n"
            "  volumePermissions:\n    enabled: true\n");
  // The deploy overlay installs rabbitmq with volume permissions, while the exact release text
  // above has postgresql and no rabbitmq.
  EXPECT_NE(
      allComponentsOverlay("deploy").find("rabbitmq:\n  install: true\n  volumePermissions:\n    enabled: true\n"),
      std::string::npos);
  // An unknown type yields empty text from all three renderers, and so does an empty one or a
  // wrongly cased one.
  for (const char* t : {"qz-deploy", "", "Deploy"}) {
    EXPECT_EQ(allComponentsOverlay(t), "");
    EXPECT_EQ(crOverlay(t), "");
    EXPECT_EQ(renderVersions(Versions(kVersions), t), "");
  }
}

TEST(Templates, RenderVersionsAndAdditionalImages) {
  const auto v = Versions(kVersions);
  // For release, the repository is RepositoryNameRelease plus "/qz-release" with tag
  // ImageTagRelease, and the runner hook image uses "/qz-client" with OperatorImageTagRelease.
  EXPECT_EQ(renderVersions(v, "release"),
            "---\nimage:\n  repository: reg/rel/qz-release\n  tag: \"25.1.0\"\nhooks:\n  installReleaseRunner:\n"
            "    image:\n      repository: reg/rel/qz-client\n      tag: \"25.1.1\"\n");
  // A float prints as Go prints it.
  EXPECT_NE(renderVersions(v, "deploy").find("    repository: reg/dep/deploy-task-engine\n    tag: \"24\"\n"),
            std::string::npos);
  // Release adds only the two postgres images. Deploy adds four, the rabbitmq cluster image last.
  EXPECT_EQ(resolveAdditionalImages(v, "release"),
            (std::vector<std::string>{"ghcr.io/cloudnative-pg/cloudnative-pg:1.24",
                                      "ghcr.io/cloudnative-pg/postgresql:16.4"}));
  EXPECT_EQ(resolveAdditionalImages(v, "deploy").size(), 4u);
  EXPECT_EQ(resolveAdditionalImages(v, "deploy")[3], "docker.io/library/rabbitmq:3.13.7");
  // A missing key renders as the template language's "no value".
  EXPECT_EQ(resolveAdditionalImages(Versions("a: 1\n"), "release")[0],
            "ghcr.io/cloudnative-pg/cloudnative-pg:<no value>");
}

// The name is RepositoryName + "/" + server type + "-operator" and the version is
// OperatorImageTag. Trace: "qz-release" has no keys of its own, so it takes the deploy ones,
// giving reg/dep/qz-release-operator at 24.1.0.
TEST(ResolveMissingParams, FillsNameAndVersionByServerType) {
  const auto v = Versions(kVersions);
  struct Case {
    std::string serverType, name, version;
  } cases[] = {{"deploy", "reg/dep/deploy-operator", "24.1.0"},
               {"release", "reg/rel/release-operator", "25.1.1"},
               {"qz-release", "reg/dep/qz-release-operator", "24.1.0"}};
  for (const auto& c : cases) {
    ListImageParams p;
    p.ServerType = c.serverType;
    resolveMissingParams(p, v);
    EXPECT_EQ(p.ImageName, c.name) << c.serverType;
    EXPECT_EQ(p.Version, c.version) << c.serverType;
  }
  // Given values are kept even when the versions lack every needed key.
  ListImageParams given;
  given.ServerType = "deploy";
  given.ImageName = "mine";
  given.Version = "1";
  resolveMissingParams(given, Versions("x: 1\n"));
  EXPECT_EQ(given.ImageName, "mine");
  ListImageParams numeric;
  numeric.ServerType = "deploy";
  EXPECT_THROW(resolveMissingParams(numeric, Versions("OperatorImageTagDeploy: 24\n")), std::exception);
}

// Only an entry named exactly "index.json" counts. "./index.json" is reported as not found, and a
// gzip-compressed file fails at the tar header. A manifest without annotations decodes with an
// empty image name.
TEST(ExtractIndexJson, ReadsOnlyTopLevelIndexOfPlainTar) {
  testkit::TempDir dir;
  const std::string index =
      R"({"schemaVersion":2,"manifests":[{"annotations":{"io.containerd.image.name":"a/b:1"}},{"digest":"x"}]})";
  const std::string plain = testkit::TarBytes({{"blobs/sha256/x", '0', "data"}, {"index.json", '0', index}});
  const auto ok = dir.Write("ok.tar", plain);
  Index got = extractIndexJsonFromTarGz(ok.string());
  ASSERT_EQ(got.Manifests.size(), 2u);
  EXPECT_EQ(got.Manifests[0].Annotations.ImageName, "a/b:1");
  EXPECT_EQ(got.Manifests[1].Annotations.ImageName, "");

  auto message = [](const std::string& path) {
    try {
      extractIndexJsonFromTarGz(path);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  const auto dotted = dir.Write("dot.tar", testkit::TarBytes({{"./index.json", '0', index}}));
  EXPECT_EQ(message(dotted.string()), "index.json not found in tar.gz file " + dotted.string());
  const auto gz = dir.Write("gz.tar.gz", testkit::Gzip(plain));
  EXPECT_EQ(message(gz.string()).rfind("could not read tar header from file " + gz.string() + ": ", 0), 0u);
  const auto bad = dir.Write("bad.tar", testkit::TarBytes({{"index.json", '0', "{nope"}}));
  EXPECT_EQ(message(bad.string()).rfind("could not decode index.json from file " + bad.string() + ": ", 0), 0u);
  // A missing file's message ends with the system's open error.
  EXPECT_EQ(message((dir / "none.tar").string()), "could not open tar.gz file " + (dir / "none.tar").string() +
                                                      ": open " + (dir / "none.tar").string() +
                                                      ": no such file or directory");
}

// Runs the listing and packing in-process against fake docker.
class ImagesRun : public ::testing::Test {
 protected:
  // The versions file goes under LocalPath at qz-op/override-defaults.yaml, which is where the
  // listing reads it in these tests.
  void SetUp() override {
    repo.Write("qz-op/override-defaults.yaml", kVersions);
    const char* old = getenv("TMPDIR");
    if (old) savedTmp = old;
    setenv("TMPDIR", tmp.path().c_str(), 1);
    params.ServerType = "deploy";
    params.Registry = "docker.io";
    params.LocalPath = repo.path().string();
  }
  // TMPDIR is unset again if it was absent before. QuietMode is reset in case the code under test
  // turned it on.
  void TearDown() override {
    if (savedTmp)
      setenv("TMPDIR", savedTmp->c_str(), 1);
    else
      unsetenv("TMPDIR");
    bl::util::QuietMode = false;
  }
  // Collects only the bare file names, so callers match by prefix.
  std::vector<std::string> leftFiles() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path()))
      names.push_back(e.path().filename().string());
    return names;
  }
  testkit::TempDir repo, tmp;
  std::optional<std::string> savedTmp;
  testkit::FakeBin bin;
  ListImageParams params;
};

// The chart images come first and are sorted, so "docker.io/..." precedes "z/c:1". The operator
// image then appears again, since the parts of the list are not deduplicated against each other.
// "warn" before the first "---" is dropped.
TEST_F(ImagesRun, ListsChartOperatorAndAdditionalImagesAndKeepsOnlyHelmOutput) {
  bin.rules(
      R"([{"prog":"docker","args":["run","**"],"stdout":"warn\n---\nspec:\n  containers:\n  - image: z/c:1\n  - image: docker.io/reg/dep/deploy-operator:24.1.0\n"}])");
  testkit::FakeEnv env(bin);
  const auto list = ListImages("1.0.0", "false", "false", params);
  EXPECT_EQ(list, (std::vector<std::string>{
                      "docker.io/reg/dep/deploy-operator:24.1.0", "z/c:1", "docker.io/reg/dep/deploy-operator:24.1.0",
                      "ghcr.io/cloudnative-pg/cloudnative-pg:1.24", "ghcr.io/cloudnative-pg/postgresql:16.4",
                      "rabbitmqoperator/cluster-operator:2.9.0", "docker.io/library/rabbitmq:3.13.7"}));
  const auto calls = bin.calls("docker");
  ASSERT_EQ(calls.size(), 1u);
  const auto& a = calls[0].argv;
  // The 11 arguments are: docker run, two "-v" mounts, --entrypoint sh, the operator image, then
  // "-c" and the helm command.
  ASSERT_EQ(a.size(), 11u);
  EXPECT_EQ(a[2], "-v");
  EXPECT_NE(a[3].find(":/opt/helm/values1:ro"), std::string::npos);
  EXPECT_NE(a[5].find(":/opt/helm/values2:ro"), std::string::npos);
  EXPECT_EQ((std::vector<std::string>(a.begin() + 6, a.begin() + 9)),
            (std::vector<std::string>{"--entrypoint", "sh", "docker.io/reg/dep/deploy-operator:24.1.0"}));
  EXPECT_EQ(a[9], "-c");
  EXPECT_EQ(a[10].rfind("helm template ormivo /opt/helm/helm-charts/ormivo-deploy --release-name", 0), 0u);
  // Without a CR, values1 holds the all-images overlay and values2 the version images.
  EXPECT_NE(a[10].find("--kube-version=1.29.0 --values /opt/helm/values1/all-images-"), std::string::npos);
  EXPECT_NE(a[10].find(" --values /opt/helm/values2/version-images-"), std::string::npos);
  const auto left = leftFiles();
  // The working folder and the helm output in it remain after listing.
  ASSERT_EQ(left.size(), 2u);  // the working folder and the helm output in it
  EXPECT_TRUE(left[0].rfind("ormivo-", 0) == 0 || left[1].rfind("ormivo-", 0) == 0);
  EXPECT_TRUE(left[0].rfind("helm-out-", 0) == 0 || left[1].rfind("helm-out-", 0) == 0);
}

// With a CR there is a third mount. values1 now carries the version images, and values2 and
// values3 both carry files named all-images-.
TEST_F(ImagesRun, CrListingMountsVersionsSpecAndHooks) {
  bin.rules(R"([{"prog":"docker","args":["run","**"],"stdout":"---\nimage: x:1\n"}])");
  testkit::FakeEnv env(bin);
  const auto cr = repo.Write("cr.yaml", "kind: X\nspec:\n  a: 1\n");
  params.ServerType = "release";
  params.CustomResource = cr.string();
  const auto list = ListImages("1.0.0", "false", "false", params);
  EXPECT_EQ(list[1], "docker.io/reg/rel/release-operator:25.1.1");
  const auto a = bin.calls("docker").at(0).argv;
  EXPECT_NE(a[7].find(":/opt/helm/values3:ro"), std::string::npos);
  EXPECT_NE(a.back().find("--values /opt/helm/values1/version-images-"), std::string::npos);
  EXPECT_NE(a.back().find("--values /opt/helm/values2/all-images-"), std::string::npos);
  EXPECT_NE(a.back().find("--values /opt/helm/values3/all-images-"), std::string::npos);

  // A CR whose spec is null fails with this exact message.
  const auto noSpec = repo.Write("nospec.yaml", "kind: X\nspec: null\n");
  params.CustomResource = noSpec.string();
  try {
    ListImages("1.0.0", "false", "false", params);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "error getting spec section from input CR file");
  }
}

// The pulls run in list order: a:1 succeeds and the operator pull fails. Nothing further is
// attempted after the failure, so the recorded docker lines end with that pull. The first recorded
// line, the run call, is compared with itself.
TEST_F(ImagesRun, PackStopsAtTheFirstFailedPull) {
  bin.rules(R"([{"prog":"docker","args":["run","**"],"stdout":"---\nimage: a:1\n"},
                {"prog":"docker","args":["pull","docker.io/reg/dep/deploy-operator:24.1.0"],"exit":1,"stderr":"denied"}])");
  testkit::FakeEnv env(bin);
  try {
    PackImagesFromList("out.tar", "1.0.0", "false", "false", params);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("could not pull Docker image docker.io/reg/dep/deploy-operator:24.1.0: ", 0),
              0u);
  }
  EXPECT_EQ(bin.lines("docker"), (std::vector<std::string>{bin.lines("docker")[0], "pull a:1",
                                                           "pull docker.io/reg/dep/deploy-operator:24.1.0"}));
}

// A registry that looks like an option is rejected before any docker call is made.
TEST_F(ImagesRun, OptionLikeRegistryNeverReachesDocker) {
  testkit::FakeEnv env(bin);
  params.Registry = "--privileged";
  EXPECT_THROW(ListImages("1.0.0", "false", "false", params), std::exception);
  EXPECT_TRUE(bin.calls("docker").empty());
}

// Both flags are "true" and the environment is offline, so the error names a path in the local
// Maven repository, showing the snapshot lookup was taken. The working directory is moved to a
// temporary folder for the call and restored at the end.
TEST(GetHttpRepoOperator, SnapshotBeatsNightlyAndReleaseIsHttp) {
  testkit::TempDir dir;
  testkit::OfflineEnv offline;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  try {
    op::GetHttpRepoOperator("1.2.3", "true", "true");
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("/.m2/repository/com/nuvemtra/qz/qz-op-blueprints/"), std::string::npos)
        << e.what();
  }
  // With both flags "false", the release repository comes back with provider "http".
  auto release = op::GetHttpRepoOperator("1.2.3", "false", "false");
  EXPECT_EQ(release->GetProvider(), "http");
  EXPECT_EQ(release->GetName(), "qz-op-blueprint");
  std::filesystem::current_path(cwd);
}

}  // namespace
}  // namespace images
