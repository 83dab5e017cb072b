#include <clocale>
#include <exception>
#include <string>
#include <vector>

#include "blueprint-library/pkg/util/status.h"
#include "cmd/qz/cmd/root.h"
#include "pkg/auth/auth.h"
#include "platform/fs/fs.h"

namespace {

// Runs once when main ends, also after an unexpected failure; Fatal never gets here.
void preExit() {
  static bool done = false;
  if (done) return;
  done = true;
  cmd::Logout();
}

}  // namespace

int main(int argc, char** argv) {
  // libarchive converts entry names through the locale; in "C" non-ASCII names read back as null.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  // An interrupted run leaves none of its temporary files (artifact ZIPs, downloads,
  // documents holding secrets) behind.
  platform::fs::RemoveTemporariesOnSignals();
  cmd::Logout = auth::Logout;
  try {
    cmd::BuildCommandTree();
    cmd::Execute(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const bl::util::RunEnd& e) {
    bl::util::EndRun(e);
  } catch (const std::exception& e) {
    preExit();
    bl::util::WriteOut(2, std::string(e.what()) + "\n");
    return 2;
  }
  preExit();
  return 0;
}
