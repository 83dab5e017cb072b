#include <clocale>

int main(int argc, char** argv) {
  // libarchive converts entry names through the locale; in "C" non-ASCII names read back as null.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  (void)argc;
  (void)argv;
  return 0;
}
