/*
 * The `wrapper` command writes three files in the current folder, each rendered from a template
 * filled with a WrapperConfig of version, download base URL and settings file name: a batch
 * launcher qzw.bat, a bash launcher qzw and the settings file .nuvemtra/wrapper.conf. The
 * launchers read CLI_BASE_URL and CLI_VERSION from that settings file, download the pinned binary
 * once into a per-version folder under a per-user location and run it with all arguments. The
 * scripts are written before the settings file, and any failure ends the command as fatal.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "blueprint-library/pkg/util/status.h"
#include "cmd/qz/cmd/build_settings.h"
#include "cmd/qz/cmd/root.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/tmpl/tmpl.h"

namespace cmd {

namespace {

// Two KEY="value" lines with no newline at the end; the bash reader's || [ -n "${name}" ] keeps
// such a last line, and both readers strip the quotes.
constexpr const char* kConfigTemplate = "CLI_BASE_URL=\"{{.CliBaseUrl}}\"\nCLI_VERSION=\"{{.CliVersion}}\"";

// The batch script keeps CR LF line ends: labels and jumps misbehave without them.
constexpr const char* kBatTemplate =
    "@echo off\r\n"
    "@REM Runs the qz version pinned in .nuvemtra\\{{.WrapperConfigName}}, downloading it once.\r\n"
    "if \"%OS%\"==\"Windows_NT\" setlocal\r\n"
    "\r\n"
    "set \"QZW_DIR=%~dp0\"\r\n"
    "for /F \"usebackq tokens=1,* delims==\" %%A in (\"%QZW_DIR%.nuvemtra\\{{.WrapperConfigName}}\") do set "
    "\"%%A=%%~B\"\r\n"
    "\r\n"
    "set \"WRAPPER_HOME=%LOCALAPPDATA%\\.nuvemtra\\wrapper\\%CLI_VERSION%\"\r\n"
    "if not exist \"%WRAPPER_HOME%\" mkdir \"%WRAPPER_HOME%\"\r\n"
    "if exist \"%WRAPPER_HOME%\\qz.exe\" goto run\r\n"
    "\r\n"
    "echo Downloading QZ binary v%CLI_VERSION%\r\n"
    "set \"DOWNLOAD_URL=%CLI_BASE_URL%/%CLI_VERSION%/windows-amd64/qz.exe\"\r\n"
    "set \"DOWNLOAD_FILE=%WRAPPER_HOME%\\qz.exe.%RANDOM%\"\r\n"
    "powershell -NoProfile -NonInteractive -Command \"$ErrorActionPreference='Stop'; "
    "$ProgressPreference='SilentlyContinue'; Invoke-WebRequest -UseBasicParsing -Uri $env:DOWNLOAD_URL "
    "-OutFile $env:DOWNLOAD_FILE\"\r\n"
    "if errorlevel 1 exit /b %ERRORLEVEL%\r\n"
    "move /y \"%DOWNLOAD_FILE%\" \"%WRAPPER_HOME%\\qz.exe\" >nul\r\n"
    "if errorlevel 1 exit /b %ERRORLEVEL%\r\n"
    "\r\n"
    ":run\r\n"
    "\"%WRAPPER_HOME%\\qz.exe\" %*\r\n"
    "exit /b %ERRORLEVEL%\r\n";

// The configuration is read as data, never run: only its two settings are taken.
constexpr const char* kShTemplate = R"qzw(#!/usr/bin/env bash
# Runs the qz version pinned in .nuvemtra/{{.WrapperConfigName}}, downloading it once.

QZW_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
QZW_CONFIG="${QZW_DIR}/.nuvemtra/{{.WrapperConfigName}}"

if [ ! -r "${QZW_CONFIG}" ]; then
  echo "Could not read .nuvemtra/{{.WrapperConfigName}}"
  exit 1
fi
CLI_BASE_URL=""
CLI_VERSION=""
while IFS='=' read -r name value || [ -n "${name}" ]; do
  value="${value%$'\r'}"
  value="${value#\"}"
  value="${value%\"}"
  case "${name}" in
    CLI_BASE_URL) CLI_BASE_URL="${value}" ;;
    CLI_VERSION) CLI_VERSION="${value}" ;;
  esac
done < "${QZW_CONFIG}"

WRAPPER_HOME="${HOME}/.nuvemtra/wrapper/${CLI_VERSION}"

case "$(uname -s)" in
  Darwin*) BINARY_TYPE="darwin-amd64" ;;
  Linux*) BINARY_TYPE="linux-amd64" ;;
  *)
    echo "Unsupported OS $(uname -s)"
    exit 1
    ;;
esac

if [ ! -d "${WRAPPER_HOME}" ]; then
  if ! mkdir -p "${WRAPPER_HOME}"; then
    echo "Could not create wrapper home at: ${WRAPPER_HOME}"
    exit 1
  fi
fi

BINARY="${WRAPPER_HOME}/qz"
if [ ! -f "${BINARY}" ]; then
  echo "Downloading qz binary to ${BINARY}"
  DOWNLOAD_URL="${CLI_BASE_URL}/${CLI_VERSION}/${BINARY_TYPE}/qz"
  DOWNLOAD_FILE="${BINARY}.$$"
  if ! curl --silent --show-error --location --fail --output "${DOWNLOAD_FILE}" "${DOWNLOAD_URL}"; then
    rm -f "${DOWNLOAD_FILE}"
    echo "Could not download qz binary from: ${DOWNLOAD_URL}"
    exit 1
  fi
  if ! chmod +x "${DOWNLOAD_FILE}"; then
    echo "Could not make qz binary executable"
    exit 1
  fi
  if ! mv "${DOWNLOAD_FILE}" "${BINARY}"; then
    echo "Could not move qz binary to home folder"
    exit 1
  fi
fi

exec "${BINARY}" "$@"
)qzw";

// Field names match the template placeholders {{.CliVersion}}, {{.CliBaseUrl}} and
// {{.WrapperConfigName}}.
struct WrapperConfig {
  std::string CliVersion;
  std::string CliBaseUrl;
  std::string WrapperConfigName;
};

}  // namespace
}  // namespace cmd

// Lists WrapperConfig's three fields for the record machinery, under the type name
// cmd.WrapperConfig.
template <>
struct yaml::Record<cmd::WrapperConfig> {
  using T = cmd::WrapperConfig;
  static constexpr std::string_view name = "cmd.WrapperConfig";
  static constexpr auto fields = std::make_tuple(YAML_FIELD(T, CliVersion, "-"), YAML_FIELD(T, CliBaseUrl, "-"),
                                                 YAML_FIELD(T, WrapperConfigName, "-"));
};

namespace cmd {

void writeTemplateFile(const std::string& path, const std::string& templateText, const std::string& version,
                       const std::string& baseUrl, const std::string& configName) {
  auto tmpl = platform::tmpl::Template::Parse(path, templateText);
  // Existing files are truncated and overwritten; the process umask further limits the mode 0666.
  platform::fs::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) throw platform::fs::Error::Path("open", path, errno);
  std::string text;
  std::exception_ptr failure;
  try {
    tmpl.Execute(text, platform::tmpl::RecordView(WrapperConfig{version, baseUrl, configName}));
  } catch (const platform::tmpl::ExecError&) {
    failure = std::current_exception();
  }
  // What was rendered before a failure is written, as a streaming fill would leave it.
  platform::fs::WriteAll(fd.get(), text, path);
  if (failure) std::rethrow_exception(failure);
}

void writeWrapperScripts(const std::string& version, const std::string& baseUrl, const std::string& configName) {
  writeTemplateFile("qzw.bat", kBatTemplate, version, baseUrl, configName);
  writeTemplateFile("qzw", kShTemplate, version, baseUrl, configName);
}

void writeConfigFile(const std::string& version, const std::string& baseUrl, const std::string& configName) {
  ::mkdir(".nuvemtra", 0777);
  // With the name wrapper.conf this is .nuvemtra/wrapper.conf, the path both scripts read.
  writeTemplateFile(".nuvemtra/" + configName, kConfigTemplate, version, baseUrl, configName);
}

void writeFiles(const std::string& version, const std::string& baseUrl, const std::string& configName) {
  writeWrapperScripts(version, baseUrl, configName);
  writeConfigFile(version, baseUrl, configName);
}

void AddWrapperCommand(platform::cli::Command& root) {
  auto cmd = std::make_unique<platform::cli::Command>("wrapper", "Generate QZ wrapper",
                                                      "Generate QZ wrapper files and configuration");
  cmd->run = [](platform::cli::Command&, const std::vector<std::string>&) {
    bl::util::Verbose("Generating wrapper files... ");
    try {
      // The settings file name passed here is the one templated into both scripts, so they read
      // the file written next to them.
      writeFiles(CliVersion, CliDownloadUrl, "wrapper.conf");
    } catch (const std::exception& e) {
      // The leading newline ends the Generating line that verbose output left open.
      bl::util::Fatal("\nError creating wrapper files: %s\n", e.what());
    }
    bl::util::Verbose("done.\n");
  };
  root.AddCommand(std::move(cmd));
}

}  // namespace cmd
