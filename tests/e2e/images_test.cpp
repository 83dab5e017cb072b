// qz kube images and qz op images end to end: the built qz against fake docker, with
// the versions read from a local blueprint folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/kit/fake_bin.h"
#include "tests/kit/sandbox.h"
#include "tests/kit/tar_writer.h"

namespace {

using testkit::FatalText;

// The blueprint override file holds the Deploy and Release repository names and tags plus the
// PostgreSQL and RabbitMQ tags. Some values are quoted in YAML and some are not, and the expected
// image names show both read as bare tags: '24.1.1' gives deploy-operator:24.1.1 and '1.24' gives
// cloudnative-pg:1.24.
constexpr const char* kVersions =
    "RepositoryNameDeploy: reg/dep\nImageTagDeploy: 24.1.0\nOperatorImageTagDeploy: '24.1.1'\n"
    "RepositoryNameRelease: reg/rel\nImageTagRelease: 25.1.0\nOperatorImageTagRelease: 25.1.1\n"
    "PostgresqlOperatorImageTag: '1.24'\nPostgresqlClusterImageTag: '16.4'\n"
    "RabbitmqOperatorImageTag: 2.9.0\nRabbitmqClusterImageTag: 3.13.7\n";

// The fake helm output has a warning line that mentions image: before the first separator, then
// two container images with z/app:1 ahead of a/db:2. The list tests expect a/db:2 printed first
// and the warning not counted as an image.
constexpr const char* kRendered =
    "Warning: image: skipped\n---\nspec:\n  containers:\n  - image: z/app:1\n  - image: a/db:2\n";

class ImagesCmd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests pass repo() to -l, so qz reads the blueprint versions from
    // repo/qz-op/override-defaults.yaml under the sandbox root.
    box.write("repo/qz-op/override-defaults.yaml", kVersions);
    box.useFakes(bin);
    // The single rule answers every docker run, whatever arguments follow run, with kRendered as
    // its standard output; JsonText turns the text into a JSON string so it can sit inside the
    // rule list.
    bin.rules(std::string(R"([{"prog":"docker","args":["run","**"],"stdout":)") + testkit::JsonText(kRendered) + "}]");
  }
  // Walks box.tmp recursively and keeps only the base names of regular files, so directories left
  // behind are not counted.
  std::vector<std::string> filesUnderTmp() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(box.tmp))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    return names;
  }
  std::string repo() { return (box.root / "repo").string(); }
  testkit::Sandbox box;
  testkit::FakeBin bin;
};

TEST_F(ImagesCmd, ListInBothTreesRunsTheOperatorImageAndPrintsTheLists) {
  for (const std::string tree : {"kube", "op"}) {
    // The same arguments are run under both command trees, and each run renders once, so two
    // docker calls are expected after the loop.
    auto r = box.qz({tree, "images", "list", "-s", "qz-deploy", "-l", repo()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // After the two rendered images comes the operator image, built as docker.io/ +
    // RepositoryNameDeploy + /deploy-operator: + OperatorImageTagDeploy, which gives
    // docker.io/reg/dep/deploy-operator:24.1.1.
    EXPECT_NE(r.out.find("a/db:2\nz/app:1\ndocker.io/reg/dep/deploy-operator:24.1.1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ghcr.io/cloudnative-pg/cloudnative-pg:1.24\nghcr.io/cloudnative-pg/postgresql:16.4\n"
                         "rabbitmqoperator/cluster-operator:2.9.0\ndocker.io/library/rabbitmq:3.13.7\n"),
              std::string::npos);
  }
  const auto calls = bin.calls("docker");
  ASSERT_EQ(calls.size(), 2u);
  // The recorded argv starts after the program name. Indexes 3 and 5 hold the two -v mount values,
  // which contain sandbox paths, so only the fixed words around them are compared.
  const auto& a = calls[0].argv;
  ASSERT_EQ(a.size(), 11u);
  EXPECT_EQ(a[0] + " " + a[1] + " " + a[2] + " " + a[4], "run --rm -v -v");
  EXPECT_EQ(a[6] + " " + a[7] + " " + a[8] + " " + a[9], "--entrypoint sh docker.io/reg/dep/deploy-operator:24.1.1 -c");
  // The -c script runs helm template with release name ormivo against the chart path inside the
  // operator image.
  EXPECT_NE(a[10].find("helm template ormivo /opt/helm/helm-charts/ormivo-deploy "), std::string::npos);
  // Only the two helm outputs stay.
  const auto left = filesUnderTmp();
  ASSERT_EQ(left.size(), 2u);
  // rfind with start position 0 matches only at the front, so this asserts that every name begins
  // with helm-out-.
  for (const auto& name : left) EXPECT_EQ(name.rfind("helm-out-", 0), 0u);
}

TEST_F(ImagesCmd, ListRefusesMissingOrUnknownServerTypesAndReportsFailures) {
  const std::string usage =
      "Could not list all Docker images: use value for --server-type release or deploy, use --help for details\n";
  // An empty value, the capitalised Deploy and release-runner are each refused here with the same
  // usage text, and none of them gets as far as docker.
  for (const std::string type : {"", "Deploy", "release-runner"}) {
    auto r = box.qz({"kube", "images", "list", "-s", type, "-l", repo()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, FatalText(usage)) << type;
  }
  EXPECT_TRUE(bin.calls("docker").empty());

  // A CR whose spec is null makes qz fail while reading the spec section, after the server type
  // has been accepted.
  box.write("cr.yaml", "kind: X\nspec: ~\n");
  auto r = box.qz({"kube", "images", "list", "-s", "release", "-l", repo(), "-c", (box.root / "cr.yaml").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, FatalText("Could not list all Docker images: error getting spec section from input CR file\n"));

  // The value after -r is -x, and it is refused for its leading character before any docker call
  // is made.
  r = box.qz({"op", "images", "list", "-s", "deploy", "-l", repo(), "-r", "-x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("must not begin with"), std::string::npos) << r.err;
  EXPECT_TRUE(bin.calls("docker").empty());
}

TEST_F(ImagesCmd, PackPullsInListOrderThenSaves) {
  auto r = box.qz({"kube", "images", "pack", "-s", "release", "-l", repo(), "-p", "out.tar"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = bin.lines("docker");
  // A release package lists five images: the two rendered ones, the release operator built from
  // the Release keys and the two PostgreSQL images. The two RabbitMQ images that the deploy list
  // showed are not part of it.
  const std::vector<std::string> images = {"a/db:2", "z/app:1", "docker.io/reg/rel/release-operator:25.1.1",
                                           "ghcr.io/cloudnative-pg/cloudnative-pg:1.24",
                                           "ghcr.io/cloudnative-pg/postgresql:16.4"};
  ASSERT_EQ(lines.size(), 7u);
  std::string save = "image save -o out.tar";
  for (std::size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(lines[i + 1], "pull " + images[i]);
    save += " " + images[i];
  }
  EXPECT_EQ(lines[6], save);
  // The counter gives the position in the list of five, so the release operator, third in the
  // list, shows [3/5].
  EXPECT_NE(r.out.find("Pulling Docker image [3/5]: \x1b[1;36mdocker.io/reg/rel/release-operator:25.1.1\x1b[0m\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("Packed Docker images in file \x1b[1;36mout.tar\x1b[0m\n"), std::string::npos);

  r = box.qz({"kube", "images", "pack", "-s", "deploy", "-l", repo()});
  // Without -p, pack fails before docker runs. The log still holds only the seven lines from the
  // first pack.
  EXPECT_EQ(r.err, FatalText("Could not list all Docker images: use value for --output-package-file filename for "
                             "output package file\n"));
  r = box.qz({"kube", "images", "pack", "-p", "x.tar"});
  // Without -s, the message lacks the help hint that the list command adds.
  EXPECT_EQ(r.err, FatalText("Could not list all Docker images: use value for --server-type release or deploy\n"));

  // qz-release goes on unchanged: no chart, Deploy names.
  bin.rules(std::string(R"([{"prog":"docker","args":["run","**"],"stdout":)") + testkit::JsonText(kRendered) +
            R"(},{"prog":"docker","args":["pull","z/app:1"],"exit":1,"stderr":"denied"}])");
  // The replaced rules keep the render answer and make the pull of z/app:1 exit 1 with denied on
  // stderr.
  r = box.qz({"op", "images", "pack", "-s", "qz-release", "-l", repo(), "-p", "out2.tar"});
  EXPECT_EQ(r.status, 1);
  // The check is a prefix at position 0. The error text starts with the two colour escapes and
  // then the pull failure for z/app:1.
  EXPECT_EQ(r.err.find("\x1b[1;33m\x1b[1;31mError while packing Docker images: could not pull Docker image z/app:1: "),
            0u)
      << r.err;
  const auto after = bin.lines("docker");
  // Index 7 is the first docker call of this pack, because the two failed packs made no calls. The
  // doubled space shows that no chart path was passed.
  EXPECT_NE(after[7].find("helm template ormivo  --release-name"), std::string::npos) << after[7];
  // The operator name comes from the server type qz-release, while the repository and the tag come
  // from the Deploy keys.
  EXPECT_NE(after[7].find("docker.io/reg/dep/qz-release-operator:24.1.1"), std::string::npos);
  // The failed pull is the last docker call, so no save follows it; a/db:2, which comes first in
  // the list, was pulled before it.
  EXPECT_EQ(after.back(), "pull z/app:1");
}

TEST_F(ImagesCmd, UnpackListsThePackageThenLoadsIt) {
  // The second manifest has no name annotation and is listed as an empty coloured entry.
  const std::string index = R"({"manifests":[{"annotations":{"io.containerd.image.name":"a/db:2"}},{}]})";
  // Each entry is a name, the tar type flag '0' for a regular file, and the content. blobs/x sits
  // before index.json, so the reader has to go past other members to find the index.
  const std::string tar = testkit::TarBytes({{"blobs/x", '0', "x"}, {"index.json", '0', index}});
  const auto plain = box.write("cwd/images.tar", tar);
  auto r = box.qz({"kube", "images", "unpack", "-u", plain.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Files to unpack:\n\t\x1b[1;36ma/db:2\x1b[0m\n\t\x1b[1;36m\x1b[0m\n\x1b[1;32m\nUnpacking images\n\x1b[0m"
            "Unpacked Docker images from \x1b[1;36m" +
                plain.string() + "\x1b[0m\n");
  // Unpack renders nothing: the only docker call is load with the original file path.
  EXPECT_EQ(bin.lines("docker"), (std::vector<std::string>{"load -i " + plain.string()}));

  const auto gz = box.write("cwd/images.tar.gz", testkit::Gzip(tar));
  // A gzipped copy of the tar, and a tar whose index is stored as ./index.json, are both refused
  // while qz lists the package.
  const auto dotted = box.write("cwd/dot.tar", testkit::TarBytes({{"./index.json", '0', index}}));
  r = box.qz({"op", "images", "unpack", "-u", gz.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error while unpacking Docker images: could not unpack Docker images from " + gz.string() +
                       ": could not list images from file: could not read tar header from file " + gz.string()),
            std::string::npos)
      << r.err;
  r = box.qz({"kube", "images", "unpack", "-u", dotted.string()});
  EXPECT_EQ(
      r.err,
      FatalText("Error while unpacking Docker images: could not unpack Docker images from " + dotted.string() +
                ": could not list images from file: index.json not found in tar.gz file " + dotted.string() + "\n"));
  // Neither refused package reached docker, so the log still holds only the first load.
  EXPECT_EQ(bin.lines("docker").size(), 1u);
}

TEST_F(ImagesCmd, ImageNamesFromAPackageReachTheTerminalPrintable) {
  const std::string index =
      R"({"manifests":[{"annotations":{"io.containerd.image.name":"\u001b]0;owned\u0007a/db:2"}}]})";
  const auto plain = box.write("cwd/images.tar", testkit::TarBytes({{"index.json", '0', index}}));
  auto r = box.qz({"kube", "images", "unpack", "-u", plain.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Files to unpack:\n\t\x1b[1;36m\\u001b]0;owned\\u0007a/db:2\x1b[0m\n", 0), 0u) << r.out;
}

}  // namespace
