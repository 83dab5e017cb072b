/*
 * Collects the diagnostics of a check into the run folder and packs them.
 * genericResourceWithPrefix and events list resource names through kubectl-backed resources and
 * pass each one to saveResource, which writes the describe text, the YAML and, for pods, a log,
 * each file name prefixed. zipCollectedFiles then walks the run folder in sorted order and
 * deflates each regular file into a ZIP in the working directory. DoZip runs it only when ZipFiles
 * is set and reports the outcome.
 */
#include "pkg/op/diagnostics.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "blueprint-library/pkg/util/status.h"
#include "platform/archive/zip_writer.h"
#include "platform/fs/fs.h"

namespace op {

using bl::util::HighlightColor;

// A failed describe or YAML save ends the run. A failed pod log only replaces the "Saved" message
// with a "Skiped" one, so the log is the one file allowed to be missing.
void saveResource(const CheckContext& ctx, const bl::k8s::Resource& resource, const std::string& prefix) {
  const std::string target = resource.Target();
  bl::util::Verbose("Saving resource for %s to the directory %s\n", target, ctx.runFolder);
  try {
    resource.SaveDescribeFile(ctx.runFolder + "/" + prefix + resource.Filename(".desc.txt"));
  } catch (const std::exception& e) {
    throw RunEnd(platform::gofmt::Sprintf("Cannot save resource's %s description file: %s\n", target, e.what()));
  }
  try {
    resource.SaveYamlFile(ctx.runFolder + "/" + prefix + resource.Filename(".yaml"));
  } catch (const std::exception& e) {
    throw RunEnd(platform::gofmt::Sprintf("Cannot save resource's %s yaml file: %s\n", target, e.what()));
  }
  if (resource.Type == "pod") {
    try {
      resource.SaveLogFile(ctx.runFolder + "/" + prefix + resource.Filename(".log"), ctx.params.LogSinceTime);
    } catch (const std::exception& e) {
      bl::util::Verbose("Failed saving resource data %s: %s\n", target, e.what());
      bl::util::Info("Skiped saving resource data for %s\n", target);
      return;
    }
  }
  bl::util::Info("Saved resource data for %s\n", target);
}

void genericResourceWithPrefix(const CheckContext& ctx, const std::string& kind,
                               const std::vector<std::string>& patterns, const std::string& prefix) {
  // The empty name makes this a lister for the whole kind; each match is then saved as its own
  // named resource.
  const auto lister = bl::k8s::CreateResource(ctx.Namespace, kind, "");
  for (const auto& pattern : patterns) {
    std::vector<std::string> names;
    try {
      // A listing error for one pattern is reported, and the remaining patterns are still tried.
      names = lister.GetFilteredResources({pattern}, true);
    } catch (const bl::k8s::Error& e) {
      bl::util::Error("Cannot get resource: %s\n", e.what());
      continue;
    }
    for (const auto& name : names) saveResource(ctx, bl::k8s::CreateResource(ctx.Namespace, kind, name), prefix);
  }
}

void events(const CheckContext& ctx, const std::string& prefix) {
  std::vector<std::string> names;
  try {
    // Sorting by creation time puts the newest events last, and ignore-not-found keeps a namespace
    // without events from failing.
    names = bl::k8s::CreateResource(ctx.Namespace, "events", "")
                .GetResourcesWithCustomAttrs({"--sort-by=metadata.creationTimestamp", "--ignore-not-found=true"});
  } catch (const bl::k8s::Error& e) {
    bl::util::Error("Cannot get events: %s\n", e.what());
    return;
  }
  // Keeps only the last ten names. With 25 names, from is 15 and names[15] through names[24] are
  // saved; with 7 names, from is 0 and all are saved. The comparison keeps the unsigned
  // subtraction from wrapping.
  const std::size_t from = names.size() > 10 ? names.size() - 10 : 0;
  for (std::size_t i = from; i < names.size(); ++i)
    saveResource(ctx, bl::k8s::CreateResource(ctx.Namespace, "events", names[i]), prefix);
}

namespace {

// Files below the folder in lexical order, each folder's entries before the next
// sibling; links are not followed.
void walkFiles(const std::filesystem::path& folder, const std::filesystem::path& rel,
               const std::function<void(const std::filesystem::path&, const std::filesystem::path&)>& file) {
  std::vector<std::filesystem::directory_entry> entries;
  // Directory iteration order is unspecified, so the entries are gathered and sorted by file name
  // to give the archive a stable order.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) entries.push_back(entry);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const auto& entry : entries) {
    const auto name = rel / entry.path().filename();
    // Symlinks are skipped both as folders and as files, so a link neither pulls outside files
    // into the archive nor sends the walk into a loop.
    if (entry.is_directory() && !entry.is_symlink()) {
      walkFiles(entry.path(), name, file);
    } else if (entry.is_regular_file() && !entry.is_symlink()) {
      file(entry.path(), name);
    }
  }
}

}  // namespace

std::pair<std::string, std::string> zipCollectedFiles(const CheckContext& ctx) {
  // The name joins namespace, short server name and generation stamp, as
  // "NS-SRV-operator-check-STAMP.zip". It is a relative path, so the ZIP is created in the working
  // directory.
  const std::string zipName = platform::gofmt::Sprintf("%s-%s-operator-check-%s.zip", ctx.Namespace,
                                                       ctx.ShortServerName, ctx.GenerationDateTime);
  // The run folder holds the answers, CR files and secret dumps: the ZIP is private.
  platform::fs::Fd fd(::open(zipName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  // If the open fails, the errno text becomes the error and no archive is written.
  if (!fd) return {zipName, platform::fs::ErrnoText(errno)};
  std::string error;
  {
    // The block makes the writer and sink go out of scope before returning, after Close and Flush
    // have run.
    platform::archive::FdSink out(fd.get(), zipName);
    platform::archive::ZipWriter zip(out.sink());
    try {
      // Entry names are paths relative to the run folder, built up through the walk's rel
      // argument.
      walkFiles(ctx.runFolder, {}, [&](const std::filesystem::path& path, const std::filesystem::path& rel) {
        platform::archive::ZipHeader header;
        header.name = rel.string();
        header.method = platform::archive::Method::Deflate;
        zip.CreateHeader(header);
        platform::archive::CopyFile(zip, path);
      });
    } catch (const std::exception& e) {
      // A failure during the walk still falls through to the close, so the entries added so far
      // are finished into an archive.
      error = e.what();
    }
    try {
      zip.Close();
      out.Flush();
    } catch (const std::exception& e) {
      // The first error wins: a close or flush failure is reported only when the walk succeeded.
      if (error.empty()) error = e.what();
    }
  }
  return {zipName, error};
}

void DoZip(const CheckContext& ctx) {
  // Without ZipFiles, nothing is written or printed.
  if (!ctx.params.ZipFiles) return;
  const auto [name, error] = zipCollectedFiles(ctx);
  if (!error.empty()) {
    bl::util::Error("Cannot save zip file %s: %s\n", name, error);
    return;
  }
  bl::util::Info("Saved all collected files to the zip file: %s\n", HighlightColor(name));
}

}  // namespace op
